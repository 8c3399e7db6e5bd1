// ITabrixImpl: the whole behaviour of a Tabrix object, shared by the plain class and the data
// centre. Members are VARIANTs keyed by DISPID, kept in ascending DISPID order; names made by
// this object get DISPIDs from -10000 downwards; numbers written through property puts move
// the length mark, as array indices do. The COM identity (IUnknown) is left to the classes
// that derive from it.
//
// Threading: apartment-threaded; an object is only used on its apartment's thread, so nothing
// here is locked.
#pragma once

#include <windows.h>
#include <dispex.h>
#include <oaidl.h>

#include <map>
#include <string_view>

#include "member_names.h"
#include "tabrix.h"
#include "variant_holders.h"

namespace tabrix {

class ITabrixImpl : public ITabrix {
 public:
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

  // IDispatchEx
  HRESULT STDMETHODCALLTYPE GetDispID(BSTR name, DWORD grfdex, DISPID* id) override;
  HRESULT STDMETHODCALLTYPE InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception,
                                     IServiceProvider* caller) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByName(BSTR name, DWORD grfdex) override;
  HRESULT STDMETHODCALLTYPE DeleteMemberByDispID(DISPID id) override;
  HRESULT STDMETHODCALLTYPE GetMemberProperties(DISPID id, DWORD fetch, DWORD* properties) override;
  HRESULT STDMETHODCALLTYPE GetMemberName(DISPID id, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetNextDispID(DWORD grfdex, DISPID id, DISPID* next) override;
  HRESULT STDMETHODCALLTYPE GetNameSpaceParent(IUnknown** parent) override;

  // ITabrix
  HRESULT STDMETHODCALLTYPE get_IsTabrix(VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE get_length(LONG* result) override;
  HRESULT STDMETHODCALLTYPE get_Count(LONG* result) override;
  HRESULT STDMETHODCALLTYPE Item(VARIANT key, VARIANT* value) override;
  HRESULT STDMETHODCALLTYPE _NewEnum(IUnknown** enumerator) override;
  HRESULT STDMETHODCALLTYPE Add(LONG index, VARIANT value, VARIANT_BOOL* result) override;
  HRESULT STDMETHODCALLTYPE Remove(LONG index) override;
  HRESULT STDMETHODCALLTYPE New(IDispatch** result) override;
  HRESULT STDMETHODCALLTYPE Clone(IDispatch** result) override;
  HRESULT STDMETHODCALLTYPE Copy(IDispatch** result) override;
  HRESULT STDMETHODCALLTYPE get_DataCenter(IDispatch** result) override;

 protected:
  ITabrixImpl() = default;
  virtual ~ITabrixImpl() = default;
  ITabrixImpl(const ITabrixImpl&) = delete;
  ITabrixImpl& operator=(const ITabrixImpl&) = delete;

 private:
  // Looks a name up without creating it: type library (any case), data names, this object's
  // names, canonical decimal number. DISP_E_UNKNOWNNAME when it is none of those.
  HRESULT ResolveName(std::wstring_view name, DISPID* id) const noexcept;
  // GetDispID's rule, for names given with their length. Throws std::bad_alloc when a name
  // must be created and memory runs out.
  HRESULT FindOrCreateName(std::wstring_view name, DWORD grfdex, DISPID* id);

  HRESULT InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO* exception, UINT* argError, IServiceProvider* caller);
  HRESULT InvokeTypeLib(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError);
  HRESULT CallStoredFunction(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* argError, IServiceProvider* caller);
  HRESULT Construct(DISPPARAMS* params, VARIANT* result);

  // Stores a copy of `value` under `id` (a value passed by reference is stored by value).
  HRESULT Store(DISPID id, const VARIANT& value);
  void RaiseLengthMark(DISPID id) noexcept;
  void RecountLengthMark() noexcept;

  std::map<DISPID, qorvin::unique_variant> values_;
  NameTable names_;
  DISPID nextNameId_ = -10000;
  LONG lengthMark_ = 0;
};

}  // namespace tabrix
