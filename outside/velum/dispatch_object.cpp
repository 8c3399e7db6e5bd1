// The late-bound IDispatch base of the engine's script objects; see dispatch_object.h.
#include "dispatch_object.h"

#include <new>

#include "result_macros.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {

const VARIANT& Deref(const VARIANT& value) noexcept {
  // Only one level of VT_BYREF | VT_VARIANT is followed. Other by-reference types are returned
  // unchanged and left to the conversions.
  if (V_VT(&value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&value)) return *V_VARIANTREF(&value);
  return value;
}

VARIANT MakeEmpty() noexcept {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// A shared VT_EMPTY answer for missing arguments. It has static lifetime, so references to it
// never dangle.
const VARIANT kEmpty = MakeEmpty();

}  // namespace

// For a property put, rgvarg[0] holds the value under the one named DISPID_PROPERTYPUT and is left
// out of count_. Example: a put with cArgs 2 leaves count 1. Otherwise named arguments, which sit
// at the front of rgvarg, are not counted.
ScriptArgs::ScriptArgs(const DISPPARAMS* params, WORD flags) noexcept : params_(params) {
  if (!params) return;
  count_ = params->cArgs;
  if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && params->cNamedArgs == 1 &&
      params->rgdispidNamedArgs && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT &&
      params->cArgs >= 1) {
    put_ = &params->rgvarg[0];
    count_ = params->cArgs - 1;
  } else {
    count_ = params->cArgs - params->cNamedArgs;
  }
}

const VARIANT& ScriptArgs::at(UINT index) const noexcept {
  if (index >= count_) return kEmpty;
  // DISPPARAMS stores arguments last to first. With three arguments, index 0 reads rgvarg[2].
  return Deref(params_->rgvarg[params_->cArgs - 1 - index]);
}

const VARIANT& ScriptArgs::PutValue() const noexcept { return put_ ? Deref(*put_) : kEmpty; }

// The BSTR is copied by SysStringLen, so embedded nulls survive, and a null BSTR becomes "". Empty
// and null are refused rather than read as "". VARIANT_ALPHABOOL turns a boolean into words
// instead of "-1" or "0".
HRESULT ScriptArgs::TextOf(const VARIANT& value, std::wstring* out) noexcept try {
  if (V_VT(&value) == VT_BSTR) {
    BSTR b = V_BSTR(&value);
    out->assign(b ? b : L"", b ? SysStringLen(b) : 0);
    return S_OK;
  }
  if (V_VT(&value) == VT_EMPTY || V_VT(&value) == VT_NULL) return DISP_E_TYPEMISMATCH;
  VARIANT text;
  VariantInit(&text);
  if (FAILED(VariantChangeType(&text, const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR))) return DISP_E_TYPEMISMATCH;
  out->assign(V_BSTR(&text) ? V_BSTR(&text) : L"", SysStringLen(V_BSTR(&text)));
  VariantClear(&text);
  return S_OK;
}
CATCH_RETURN()

HRESULT ScriptArgs::IntOf(const VARIANT& value, LONG* out) noexcept {
  if (V_VT(&value) == VT_I4) {
    *out = V_I4(&value);
    return S_OK;
  }
  if (V_VT(&value) == VT_EMPTY || V_VT(&value) == VT_NULL) return DISP_E_TYPEMISMATCH;
  VARIANT number;
  VariantInit(&number);
  // A value that will not convert, or that is out of range for a 32-bit integer, fails here.
  if (FAILED(VariantChangeType(&number, const_cast<VARIANT*>(&value), 0, VT_I4))) return DISP_E_TYPEMISMATCH;
  *out = V_I4(&number);
  return S_OK;
}

// `out` is cleared first so it is never left stale. On success the caller owns one new reference.
// A VT_UNKNOWN is asked for IDispatch; the null forms succeed with nullptr only when allowNull is
// set.
HRESULT ScriptArgs::ObjectOf(const VARIANT& value, IDispatch** out, bool allowNull) noexcept {
  *out = nullptr;
  if (V_VT(&value) == VT_DISPATCH && V_DISPATCH(&value)) {
    *out = V_DISPATCH(&value);
    (*out)->AddRef();
    return S_OK;
  }
  if (V_VT(&value) == VT_UNKNOWN && V_UNKNOWN(&value)) {
    return SUCCEEDED(V_UNKNOWN(&value)->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out)))
               ? S_OK
               : DISP_E_TYPEMISMATCH;
  }
  const bool isNull = V_VT(&value) == VT_EMPTY || V_VT(&value) == VT_NULL ||
                      (V_VT(&value) == VT_DISPATCH && !V_DISPATCH(&value));
  return isNull && allowNull ? S_OK : DISP_E_TYPEMISMATCH;
}

HRESULT ScriptArgs::Text(UINT index, std::wstring* out) const noexcept { return TextOf(at(index), out); }
HRESULT ScriptArgs::Int(UINT index, LONG* out) const noexcept { return IntOf(at(index), out); }
HRESULT ScriptArgs::Object(UINT index, IDispatch** out, bool allowNull) const noexcept {
  return ObjectOf(at(index), out, allowNull);
}

DispatchObject::DispatchObject(const DispatchMember* members, size_t count) noexcept
    : members_(members), count_(count) {
  // Each live object holds the module count, released in the destructor.
  ModuleAddRef();
}

DispatchObject::~DispatchObject() { ModuleRelease(); }

STDMETHODIMP DispatchObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (iid != IID_IUnknown && iid != IID_IDispatch) return E_NOINTERFACE;
  *out = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) DispatchObject::AddRef() { return ++refs_; }

STDMETHODIMP_(ULONG) DispatchObject::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP DispatchObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

STDMETHODIMP DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// Names match case-insensitively. Only names[0], the member, is looked up; any further names,
// which would be argument names, answer DISPID_UNKNOWN. Found ids are still filled in even when
// the result is DISP_E_UNKNOWNNAME.
STDMETHODIMP DispatchObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    if (i > 0) {  // no named arguments
      hr = DISP_E_UNKNOWNNAME;
      continue;
    }
    for (size_t m = 0; m < count_; ++m) {
      if (names[i] && _wcsicmp(names[i], members_[m].name) == 0) {
        ids[i] = members_[m].id;
        break;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

STDMETHODIMP DispatchObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                    VARIANT* result, EXCEPINFO*, UINT*) try {
  // Members that set nothing return VT_EMPTY. A null params is replaced with an empty argument
  // list, so ScriptArgs always has something to read.
  if (result) VariantInit(result);
  const DISPPARAMS none = {nullptr, nullptr, 0, 0};
  const ScriptArgs args(params ? params : &none, flags);
  return InvokeMember(id, args, result);
}
// Exceptions thrown by members or result helpers are turned into HRESULTs here rather than
// escaping across COM.
CATCH_RETURN()

void SetResultText(VARIANT* result, const std::wstring& text) {
  if (!result) return;
  VariantClear(result);
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // The throw is caught by Invoke's CATCH_RETURN.
  if (!b) throw std::bad_alloc();
  V_VT(result) = VT_BSTR;
  V_BSTR(result) = b;
}

void SetResultInt(VARIANT* result, LONG value) {
  if (!result) return;
  VariantClear(result);
  V_VT(result) = VT_I4;
  V_I4(result) = value;
}

void SetResultBool(VARIANT* result, bool value) {
  if (!result) return;
  VariantClear(result);
  V_VT(result) = VT_BOOL;
  V_BOOL(result) = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetResultObject(VARIANT* result, IDispatch* object) {
  if (!result) return;
  VariantClear(result);
  if (!object) {
    // VT_NULL is the script's null.
    V_VT(result) = VT_NULL;
    return;
  }
  object->AddRef();
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = object;
}

}  // namespace qorvin::velum
