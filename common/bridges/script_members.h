// Named members of script objects: a new Tabrix object filled member by member, and reading one
// member of any script object by name. Header-only helpers of the components that hand small
// records to the skin (progress, hot games, tips, drag events) and read the skin's records.
#pragma once

#include <windows.h>
#include <dispex.h>

#include <string>

#include "com_ptr.h"
#include "script_data_loader.h"
#include "variant_holders.h"

namespace qorvin {

// Sets member `name` of `object` to a copy of `value`, creating the member.
inline HRESULT PutScriptMember(IDispatchEx* object, const wchar_t* name, const VARIANT& value) noexcept {
  if (!object) return E_POINTER;
  BSTR key = SysAllocString(name);
  if (!key) return E_OUTOFMEMORY;
  DISPID id = 0;
  HRESULT hr = object->GetDispID(key, fdexNameEnsure | fdexNameCaseSensitive, &id);
  SysFreeString(key);
  if (FAILED(hr)) return hr;
  DISPID put = DISPID_PROPERTYPUT;
  VARIANT copy = value;  // InvokeEx copies what it keeps
  DISPPARAMS params = {&copy, &put, 1, 1};
  return object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

inline HRESULT PutScriptInt(IDispatchEx* object, const wchar_t* name, LONG value) noexcept {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return PutScriptMember(object, name, v);
}

inline HRESULT PutScriptText(IDispatchEx* object, const wchar_t* name, const std::wstring& text) noexcept {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!V_BSTR(&v)) return E_OUTOFMEMORY;
  const HRESULT hr = PutScriptMember(object, name, v);
  VariantClear(&v);
  return hr;
}

// Reads member `name` of `object` into *value (VT_EMPTY when the object has no such member).
inline HRESULT GetScriptMember(IDispatch* object, const wchar_t* name, VARIANT* value) noexcept {
  VariantClear(value);
  if (!object) return E_POINTER;
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return S_FALSE;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  const HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  if (FAILED(hr)) VariantClear(value);
  return SUCCEEDED(hr) ? S_OK : S_FALSE;
}

// The member as text: a string as it is, a number in decimal, anything else "".
inline std::wstring GetScriptText(IDispatch* object, const wchar_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::wstring out;
  if (GetScriptMember(object, name, &v) == S_OK) {
    if (V_VT(&v) != VT_BSTR) (void)VariantChangeType(&v, &v, 0, VT_BSTR);
    if (V_VT(&v) == VT_BSTR && V_BSTR(&v)) out.assign(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
  }
  VariantClear(&v);
  return out;
}

}  // namespace qorvin
