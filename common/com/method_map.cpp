// Upper-casing and ordering of `MethodMap` keys.
#include "method_map.h"

namespace qorvin {

bool MethodNameOrder::Less(BSTR a, BSTR b) noexcept {
  // VarBstrCmp reports the order as VARCMP_LT, VARCMP_EQ or VARCMP_GT, so only an exact VARCMP_LT
  // means "less".
  return VarBstrCmp(a, b, LOCALE_USER_DEFAULT, 0) == static_cast<HRESULT>(VARCMP_LT);
}

HRESULT UpperCaseMethodName(BSTR name, unique_bstr* upper) noexcept {
  upper->reset();
  if (!name) return S_OK;
  unique_bstr copy = unique_bstr::copy_of(name);
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy.get());
  const UINT length = copy.length();
  // Upper-cases the copy in place across its full BSTR length.
  if (length > 0) CharUpperBuffW(copy.get(), length);
  *upper = std::move(copy);
  return S_OK;
}

}  // namespace qorvin
