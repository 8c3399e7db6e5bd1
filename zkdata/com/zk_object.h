// CZkData, the COM object of zkdata.dll: a thin shell over one shared handle to a value node.
// IZkData, IZkData2, IZkData3 and IDispatch share the first v-table; IZkSelfCoding has its own
// (a nested object with its own IDispatch). Aggregation is supported: the IUnknown methods of
// both v-tables go to the controlling unknown, the object's own lifetime to an inner unknown.
// Single-threaded like the tree it shows; only the module's lock count is interlocked.
#pragma once

#include <windows.h>

#include "zk_data.h"
#include "zkdata.h"

namespace zk::com {

// The module's count of live objects and server locks (DllCanUnloadNow answers from it).
void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
LONG ModuleLockCount() noexcept;
// The module's instance handle, set at process attach; the type library is read from it.
void SetModuleInstance(HINSTANCE instance) noexcept;
// Releases the cached type information (at unload).
void ReleaseTypeInfo() noexcept;

class CZkData final : public IZkData3 {
 public:
  // A new object on a new NONE node, aggregated when outer is not null (riid must then be
  // IID_IUnknown). *out receives one reference.
  static HRESULT Create(IUnknown* outer, REFIID riid, void** out) noexcept;
  // A new object that shares node with the tree it belongs to. *out receives one reference.
  static HRESULT CreateOnNode(const zk::encoding::zk_handle& node, IZkData** out) noexcept;
  // The object behind an IZkData pointer when it is a CZkData of this module, else null (no
  // reference is added: the caller's pointer keeps it alive).
  static CZkData* FromInterface(IZkData* p) noexcept;

  zk::encoding::zk_data& node() const noexcept { return *node_; }

  // IUnknown (delegates to the controlling unknown).
  STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // IDispatch, on the type information of IZkData.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excep, UINT* arg_err) override;

  // IZkData, in v-table order.
  STDMETHODIMP get_Value(VARIANT* out) override;
  STDMETHODIMP put_Value(VARIANT value) override;
  STDMETHODIMP putref_Value(VARIANT value) override;
  STDMETHODIMP get_Type(ULONG* out) override;
  STDMETHODIMP put_Type(ULONG type) override;
  STDMETHODIMP get_Size(ULONG* out) override;
  STDMETHODIMP IsEqual(VARIANT other, BOOL* equal) override;
  STDMETHODIMP Clear() override;
  STDMETHODIMP get_Map(BSTR key, VARIANT* out) override;
  STDMETHODIMP put_Map(BSTR key, VARIANT value) override;
  STDMETHODIMP putref_Map(BSTR key, VARIANT value) override;
  STDMETHODIMP MapInsert(ULONG index, BSTR key, VARIANT value) override;
  STDMETHODIMP MapErase(BSTR key) override;
  STDMETHODIMP MapGetKey(ULONG index, BSTR* key) override;
  STDMETHODIMP MapGetItem(ULONG index, BSTR* key, VARIANT* out) override;
  STDMETHODIMP MapIsKeyExist(BSTR key, BOOL* exists) override;
  STDMETHODIMP get_List(ULONG index, VARIANT* out) override;
  STDMETHODIMP put_List(ULONG index, VARIANT value) override;
  STDMETHODIMP putref_List(ULONG index, VARIANT value) override;
  STDMETHODIMP get_ListItemType(VARIANT* out) override;
  STDMETHODIMP put_ListItemType(VARIANT value) override;
  STDMETHODIMP putref_ListItemType(VARIANT value) override;
  STDMETHODIMP ListInsert(ULONG index, VARIANT value) override;
  STDMETHODIMP ListErase(ULONG index) override;
  STDMETHODIMP get_Format(ULONG* out) override;
  STDMETHODIMP put_Format(ULONG format) override;
  STDMETHODIMP get_Flag(ULONG mask, BOOL* out) override;
  STDMETHODIMP put_Flag(ULONG mask, BOOL value) override;
  STDMETHODIMP CppGetInt(ULONGLONG* out) override;
  STDMETHODIMP CppSetInt(ULONGLONG value) override;
  STDMETHODIMP CppGetBuffer(BYTE** buffer, ULONG* size) override;
  STDMETHODIMP CppSetBuffer(BYTE* buffer, ULONG size) override;
  STDMETHODIMP CppGetText(BSTR* text) override;
  STDMETHODIMP CppSetText(LPWSTR text) override;
  STDMETHODIMP CppIsEqualBuffer(BYTE* buffer, ULONG size) override;
  STDMETHODIMP CppIsEqualText(LPWSTR text) override;
  STDMETHODIMP CppGetMapItem(LPSTR key, VARIANT* out) override;
  STDMETHODIMP CppSetMapItem(LPSTR key, VARIANT value) override;
  STDMETHODIMP CppIsMapKeyExist(LPSTR key) override;
  STDMETHODIMP CppEncode(BYTE* buffer, ULONG* size) override;
  STDMETHODIMP CppDecode(BYTE* buffer, ULONG* size) override;
  // IZkData2
  STDMETHODIMP CppSetTextA(LPSTR text) override;
  // IZkData3
  STDMETHODIMP get_SubType(ULONG* out) override;
  STDMETHODIMP put_SubType(ULONG sub) override;
  STDMETHODIMP ReservedOp1(ULONG a) override;
  STDMETHODIMP ReservedOp2(ULONG a, ULONG b) override;

 private:
  // The object's own IUnknown: the only place its reference count changes.
  class InnerUnknown final : public IUnknown {
   public:
    explicit InnerUnknown(CZkData* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

   private:
    CZkData* owner_;
  };

  // IZkSelfCoding on its own v-table, so that its IDispatch can answer from its own type
  // information.
  class SelfCoding final : public IZkSelfCoding {
   public:
    explicit SelfCoding(CZkData* owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetTypeInfoCount(UINT* count) override;
    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* excep, UINT* arg_err) override;
    STDMETHODIMP Encode(SAFEARRAY** data) override;
    STDMETHODIMP Decode(BYTE* buffer, ULONG size, ULONG* used) override;
    STDMETHODIMP Decode2(SAFEARRAY* data, ULONG* used) override;

   private:
    CZkData* owner_;
  };

  CZkData(IUnknown* outer, zk::encoding::zk_handle node) noexcept;
  ~CZkData();
  CZkData(const CZkData&) = delete;
  CZkData& operator=(const CZkData&) = delete;

  HRESULT InnerQueryInterface(REFIID riid, void** out) noexcept;
  // The value put of every setter (Value, Map, List, ListItemType, MapInsert, ...).
  static HRESULT PutValue(zk::encoding::zk_data& target, const VARIANT& value);
  static HRESULT Equals(const zk::encoding::zk_data& node, const VARIANT& value, bool* equal);
  // Hands out a new object on child as VT_DISPATCH.
  static HRESULT ChildVariant(const zk::encoding::zk_handle& child, VARIANT* out) noexcept;
  HRESULT MapItem(const std::string& key, VARIANT* out);
  HRESULT SetMapItem(const std::string& key, const VARIANT& value);
  // The list element for index, grown as needed, or a spare node for huge indexes; null for an
  // index too far past the end (the list is then unchanged). Throws std::bad_alloc, leaving
  // the list as it was.
  zk::encoding::zk_handle ListSlot(ULONG index);

  LONG refs_ = 1;
  IUnknown* outer_;  // controlling unknown: the aggregating object or inner_
  InnerUnknown inner_;
  SelfCoding self_coding_;
  zk::encoding::zk_handle node_;
};

}  // namespace zk::com
