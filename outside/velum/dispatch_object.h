// A small late-bound IDispatch for the objects the engine hands to skin scripts (the host object
// and the window's controls). Each object names its members in a fixed table; scripts bind by
// name through GetIDsOfNames and call through Invoke, with no type information. ScriptArgs reads
// the positional arguments in the order the script wrote them.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <string>

namespace qorvin::velum {

struct DispatchMember {
  const wchar_t* name;
  DISPID id;
};

// View of an Invoke call's positional arguments (DISPPARAMS keeps them last to first). The value
// of a property put is not among them: see PutValue().
class ScriptArgs {
 public:
  ScriptArgs(const DISPPARAMS* params, WORD flags) noexcept;

  UINT count() const noexcept { return count_; }
  // Argument `index` (0 = the first the script wrote), VT_BYREF resolved; VT_EMPTY when the
  // script left it out.
  const VARIANT& at(UINT index) const noexcept;
  bool IsPut() const noexcept { return put_ != nullptr; }
  const VARIANT& PutValue() const noexcept;

  // Conversions in the script's own rules; they fail with DISP_E_TYPEMISMATCH.
  HRESULT Text(UINT index, std::wstring* out) const noexcept;
  HRESULT Int(UINT index, LONG* out) const noexcept;
  // A script object or function (VT_DISPATCH); null or undefined give nullptr when `allowNull`.
  HRESULT Object(UINT index, IDispatch** out, bool allowNull) const noexcept;

  static HRESULT TextOf(const VARIANT& value, std::wstring* out) noexcept;
  static HRESULT IntOf(const VARIANT& value, LONG* out) noexcept;
  static HRESULT ObjectOf(const VARIANT& value, IDispatch** out, bool allowNull) noexcept;

 private:
  const DISPPARAMS* params_;
  UINT count_ = 0;
  const VARIANT* put_ = nullptr;
};

class DispatchObject : public IDispatch {
 public:
  DispatchObject(const DispatchMember* members, size_t count) noexcept;
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  // IDispatch
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

 protected:
  virtual ~DispatchObject();
  // Runs member `id`; `result` may be null. Unknown member: DISP_E_MEMBERNOTFOUND. Runs on the
  // UI thread and may throw (Invoke is the firewall).
  virtual HRESULT InvokeMember(DISPID id, const ScriptArgs& args, VARIANT* result) = 0;

 private:
  std::atomic<ULONG> refs_{1};
  const DispatchMember* members_;
  size_t count_;
};

// Result helpers for InvokeMember.
void SetResultText(VARIANT* result, const std::wstring& text);
void SetResultInt(VARIANT* result, LONG value);
void SetResultBool(VARIANT* result, bool value);
// Takes a new reference on `object`; null gives the script's null.
void SetResultObject(VARIANT* result, IDispatch* object);

}  // namespace qorvin::velum
