// Calling a component's `call` with its own HRESULT; see component_call.h.
#include "component_call.h"

#include "com_ptr.h"
#include "result_macros.h"
#include "variant_holders.h"

namespace qorvin::velum {

namespace {

// Owns the TYPEATTR that GetTypeAttr hands out and returns it with ReleaseTypeAttr when the holder
// leaves scope. A failed GetTypeAttr leaves attr null, so every user checks attr first. Copying is
// deleted so the attribute is released only once.
struct TypeAttrHolder {
  ITypeInfo* info;
  TYPEATTR* attr = nullptr;
  explicit TypeAttrHolder(ITypeInfo* i) : info(i) {
    if (FAILED(info->GetTypeAttr(&attr))) attr = nullptr;
  }
  ~TypeAttrHolder() {
    if (attr) info->ReleaseTypeAttr(attr);
  }
  TypeAttrHolder(const TypeAttrHolder&) = delete;
  TypeAttrHolder& operator=(const TypeAttrHolder&) = delete;
};

// Starts empty; the caller fills desc through GetFuncDesc. The destructor releases it, so a loop
// iteration that continues past a non-matching function still frees that function's description.
struct FuncDescHolder {
  ITypeInfo* info;
  FUNCDESC* desc = nullptr;
  explicit FuncDescHolder(ITypeInfo* i) : info(i) {}
  ~FuncDescHolder() {
    if (desc) info->ReleaseFuncDesc(desc);
  }
  FuncDescHolder(const FuncDescHolder&) = delete;
  FuncDescHolder& operator=(const FuncDescHolder&) = delete;
};

bool IsType(const ELEMDESC& element, VARTYPE vt) { return element.tdesc.vt == vt; }

// Matches a parameter declared as VARIANT*: a VT_PTR whose pointed-to type is VT_VARIANT. The
// lptdesc check guards a VT_PTR that carries no target description.
bool IsVariantPointer(const ELEMDESC& element) {
  return element.tdesc.vt == VT_PTR && element.tdesc.lptdesc && element.tdesc.lptdesc->vt == VT_VARIANT;
}

// The v-table interface behind the component's dual dispatch interface, and the slot offset
// of its `call(BSTR, VARIANT, VARIANT, VARIANT*)` method. Fails when there is none of that shape.
HRESULT FindDualCall(IDispatch* component, com_ptr<IUnknown>* target, ULONG_PTR* slotOffset, CALLCONV* convention) {
  com_ptr<ITypeInfo> info;
  RETURN_IF_FAILED(component->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));
  RETURN_HR_IF_NULL(E_NOINTERFACE, info.get());
  {
    TypeAttrHolder attr(info.get());
    RETURN_HR_IF(E_NOINTERFACE, !attr.attr);
    // A dispatch type info has a v-table only when it is dual. GetRefTypeOfImplType with index -1
    // is the documented way to reach the interface half of a dual pair, and info is switched to
    // that half.
    if (attr.attr->typekind == TKIND_DISPATCH) {
      RETURN_HR_IF(E_NOINTERFACE, !(attr.attr->wTypeFlags & TYPEFLAG_FDUAL));
      HREFTYPE ref = 0;
      com_ptr<ITypeInfo> vtableInfo;
      RETURN_IF_FAILED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref));
      RETURN_IF_FAILED(info->GetRefTypeInfo(ref, vtableInfo.put()));
      info = vtableInfo;
    } else {
      RETURN_HR_IF(E_NOINTERFACE, attr.attr->typekind != TKIND_INTERFACE);
    }
  }
  // Reads the attributes of whichever interface info now holds, on either branch. Both branches
  // must end at a TKIND_INTERFACE whose functions carry v-table offsets.
  TypeAttrHolder attr(info.get());
  RETURN_HR_IF(E_NOINTERFACE, !attr.attr || attr.attr->typekind != TKIND_INTERFACE);
  wchar_t name[] = L"call";
  LPOLESTR names[] = {name};
  MEMBERID member = MEMBERID_NIL;
  // A type without a `call` member fails here, and that failure is returned as it stands.
  RETURN_IF_FAILED(info->GetIDsOfNames(names, 1, &member));
  for (UINT i = 0; i < attr.attr->cFuncs; ++i) {
    FuncDescHolder func(info.get());
    if (FAILED(info->GetFuncDesc(i, &func.desc)) || !func.desc) continue;
    const FUNCDESC& f = *func.desc;
    // Property accessors can share the member id, so only a plain method (INVOKE_FUNC) is
    // considered.
    if (f.memid != member || f.invkind != INVOKE_FUNC) continue;
    // Requires exactly HRESULT call(BSTR, VARIANT, VARIANT, VARIANT*), pure virtual, so that oVft
    // is a real slot and the argument types built in CallComponent fit it.
    const bool shaped = f.cParams == 4 && f.funckind == FUNC_PUREVIRTUAL && IsType(f.elemdescFunc, VT_HRESULT) &&
                        IsType(f.lprgelemdescParam[0], VT_BSTR) && IsType(f.lprgelemdescParam[1], VT_VARIANT) &&
                        IsType(f.lprgelemdescParam[2], VT_VARIANT) && IsVariantPointer(f.lprgelemdescParam[3]);
    // The first method named `call` decides the outcome: a wrong signature gives E_NOINTERFACE at
    // once, and no later function is searched.
    RETURN_HR_IF(E_NOINTERFACE, !shaped);
    *slotOffset = static_cast<ULONG_PTR>(f.oVft);
    *convention = f.callconv;
    // Asking for the interface's own GUID returns the pointer whose v-table holds the slot at
    // oVft.
    return component->QueryInterface(attr.attr->guid, target->put_void());
  }
  return E_NOINTERFACE;
}

VARIANT MissingParameter() {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_ERROR;
  V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
  return v;
}

}  // namespace

// On failure returns, *methodResult keeps the E_POINTER set first, unless a later branch
// overwrites it. Parameters past the second are never read.
HRESULT CallComponent(IDispatch* component, const std::wstring& method, const VARIANT* params, UINT count,
                      VARIANT* result, HRESULT* methodResult) noexcept try {
  *methodResult = E_POINTER;
  RETURN_HR_IF_NULL(E_POINTER, component);
  if (count > 2) count = 2;
  unique_variant name;
  RETURN_IF_FAILED(name.set_bstr(method));
  VARIANT p[2] = {MissingParameter(), MissingParameter()};
  for (UINT i = 0; i < count; ++i) p[i] = params[i];  // borrowed, not copied: [in] only

  com_ptr<IUnknown> target;
  ULONG_PTR slot = 0;
  CALLCONV convention = CC_STDCALL;
  // Any failure to find a matching dual `call`, for whatever reason, falls through to late binding
  // below.
  if (SUCCEEDED(FindDualCall(component, &target, &slot, &convention))) {
    VARIANT out;
    // The fourth argument is a by-reference VARIANT pointing at the caller's result, so the method
    // writes its output straight into *result.
    V_VT(&out) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&out) = result;
    VARTYPE types[4] = {VT_BSTR, VT_VARIANT, VT_VARIANT, VT_BYREF | VT_VARIANT};
    VARIANTARG* args[4] = {name.get(), &p[0], &p[1], &out};
    VARIANT returned;
    VariantInit(&returned);
    // With VT_ERROR as the return type, DispCallFunc hands back the method's raw HRESULT in
    // returned, so a code like S_FALSE survives. A failure of DispCallFunc itself is returned and
    // leaves *methodResult at E_POINTER.
    RETURN_IF_FAILED(DispCallFunc(target.get(), slot, convention, VT_ERROR, 4, types, args, &returned));
    *methodResult = V_ERROR(&returned);
    return S_OK;
  }

  // Late-bound: a success code other than S_OK may arrive as S_OK.
  wchar_t callName[] = L"call";
  LPOLESTR names[] = {callName};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = component->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (FAILED(hr)) {
    *methodResult = hr;
    return hr;
  }
  // Example: count 2 uses all three entries; count 1 starts at reversed+1, giving {p[0], name};
  // count 0 starts at reversed+2, giving {name}. cArgs is count+1 in each case.
  VARIANT reversed[3] = {p[1], p[0], *name.get()};  // DISPPARAMS keeps them last to first
  DISPPARAMS dispParams = {count == 2 ? reversed : reversed + (2 - count), nullptr, count + 1, 0};
  EXCEPINFO exception = {};
  UINT argError = 0;
  hr = component->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dispParams, result, &exception,
                         &argError);
  // The component's own error code sits in EXCEPINFO.scode, which may be filled in only after
  // pfnDeferredFillIn runs.
  if (hr == DISP_E_EXCEPTION) {
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    if (exception.scode) hr = exception.scode;
  }
  // The caller owns the EXCEPINFO strings. SysFreeString ignores null, so this is fine when no
  // exception was filled in.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  *methodResult = hr;
  // The component was reached, so the call counts as made: every outcome of Invoke is reported
  // only through *methodResult.
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin::velum
