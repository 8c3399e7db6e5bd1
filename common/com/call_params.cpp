// Parameter readers and result writers of the `call` handlers.
#include "call_params.h"

#include <climits>
#include <cmath>
#include <cwchar>

#include "result_macros.h"

namespace qorvin {

// A VT_BYREF | VT_VARIANT whose pointer is null is returned as is, so the typed readers see the
// wrapper's own type and answer E_INVALIDARG.
const VARIANT& ParamValue(const VARIANT& param) noexcept {
  if (V_VT(&param) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&param)) return *V_VARIANTREF(&param);
  return param;
}

bool IsOmittedParam(const VARIANT& param) noexcept {
  const VARIANT& v = ParamValue(param);
  return V_VT(&v) == VT_EMPTY || (V_VT(&v) == VT_ERROR && V_ERROR(&v) == DISP_E_PARAMNOTFOUND);
}

bool IsNullParam(const VARIANT& param) noexcept { return V_VT(&ParamValue(param)) == VT_NULL; }

// Only ASCII digits count, and parsing stops at the first other character: "  12abc" gives 12, and
// "-" alone gives 0.
LONG ParseDecimal(const wchar_t* text, size_t length) noexcept {
  size_t i = 0;
  while (i < length && iswspace(text[i])) ++i;
  bool negative = false;
  if (i < length && (text[i] == L'+' || text[i] == L'-')) {
    negative = text[i] == L'-';
    ++i;
  }
  // Accumulated as a magnitude; saturates one past LONG_MAX so LONG_MIN stays reachable.
  constexpr unsigned long long kLimit = 2147483648ULL;
  unsigned long long magnitude = 0;
  while (i < length && text[i] >= L'0' && text[i] <= L'9') {
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - L'0');
    // Clamping on every digit keeps magnitude * 10 far below the unsigned 64-bit limit however
    // long the digit run is.
    if (magnitude > kLimit) magnitude = kLimit;
    ++i;
  }
  // "-2147483648" reaches exactly kLimit and maps to LONG_MIN; "2147483648" or "99999999999" map
  // to LONG_MAX. The negation runs only for magnitudes up to LONG_MAX.
  if (negative) return magnitude >= kLimit ? LONG_MIN : -static_cast<LONG>(magnitude);
  return magnitude >= kLimit ? LONG_MAX : static_cast<LONG>(magnitude);
}

LONG ParseDecimal(const std::wstring& text) noexcept { return ParseDecimal(text.data(), text.size()); }

HRESULT ReadBstrParam(const VARIANT& param, std::wstring* value) noexcept try {
  const VARIANT& v = ParamValue(param);
  RETURN_HR_IF(E_INVALIDARG, V_VT(&v) != VT_BSTR);
  const BSTR b = V_BSTR(&v);
  // The length comes from SysStringLen, so embedded null characters are kept; a failed allocation
  // in assign is caught and returned as an HRESULT.
  value->assign(b ? b : L"", b ? SysStringLen(b) : 0);
  return S_OK;
}
CATCH_RETURN()

HRESULT ReadI4Param(const VARIANT& param, LONG* value) noexcept {
  const VARIANT& v = ParamValue(param);
  RETURN_HR_IF(E_INVALIDARG, V_VT(&v) != VT_I4);
  *value = V_I4(&v);
  return S_OK;
}

HRESULT ReadIntegerParam(const VARIANT& param, LONG* value) noexcept {
  const VARIANT& v = ParamValue(param);
  if (V_VT(&v) == VT_I4) {
    *value = V_I4(&v);
    return S_OK;
  }
  RETURN_HR_IF(E_INVALIDARG, V_VT(&v) != VT_R8);
  const double d = V_R8(&v);
  // The negated range test also rejects NaN, because every comparison with NaN is false. The floor
  // test rejects fractions: 3.0 gives 3, while 2.5 and 2147483648.0 give E_INVALIDARG.
  RETURN_HR_IF(E_INVALIDARG, !(d >= -2147483648.0 && d <= 2147483647.0) || std::floor(d) != d);
  *value = static_cast<LONG>(d);
  return S_OK;
}

HRESULT ReadNumericTextParam(const VARIANT& param, LONG* value) noexcept {
  const VARIANT& v = ParamValue(param);
  RETURN_HR_IF(E_INVALIDARG, V_VT(&v) != VT_BSTR);
  const BSTR b = V_BSTR(&v);
  *value = b ? ParseDecimal(b, SysStringLen(b)) : 0;
  return S_OK;
}

HRESULT ReadOptionalBstrParam(const VARIANT& param, const wchar_t* fallback, std::wstring* value) noexcept try {
  // Omitted and null are tested before the type check, so the VT_ERROR and VT_NULL forms never
  // reach the reader's E_INVALIDARG.
  if (IsOmittedParam(param) || IsNullParam(param)) {
    value->assign(fallback ? fallback : L"");
    return S_OK;
  }
  return ReadBstrParam(param, value);
}
CATCH_RETURN()

HRESULT ReadOptionalI4Param(const VARIANT& param, LONG fallback, LONG* value) noexcept {
  if (IsOmittedParam(param) || IsNullParam(param)) {
    *value = fallback;
    return S_OK;
  }
  return ReadI4Param(param, value);
}

void SetResult(VARIANT* result, unique_variant* value) noexcept { value->move_to(result); }

HRESULT SetBstrResult(VARIANT* result, const wchar_t* text, size_t length) noexcept {
  if (!result) return S_OK;
  // The length must fit the UINT that SysAllocStringLen takes. The string is allocated before
  // *result is cleared, so a failure leaves the old result untouched.
  RETURN_HR_IF(E_INVALIDARG, length > 0x7FFFFFFF);
  BSTR b = SysAllocStringLen(text, static_cast<UINT>(length));
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, b);
  VariantClear(result);
  V_VT(result) = VT_BSTR;
  V_BSTR(result) = b;
  return S_OK;
}

HRESULT SetBstrResult(VARIANT* result, const std::wstring& text) noexcept {
  return SetBstrResult(result, text.data(), text.size());
}

void SetI4Result(VARIANT* result, LONG value) noexcept {
  if (!result) return;
  VariantClear(result);
  V_VT(result) = VT_I4;
  V_I4(result) = value;
}

void SetBoolResult(VARIANT* result, bool value) noexcept {
  if (!result) return;
  VariantClear(result);
  V_VT(result) = VT_BOOL;
  V_BOOL(result) = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetI2BoolResult(VARIANT* result, bool value) noexcept {
  if (!result) return;
  VariantClear(result);
  V_VT(result) = VT_I2;
  // -1 is the all-bits-set value scripts treat as true.
  V_I2(result) = static_cast<SHORT>(value ? -1 : 0);
}

void SetI1Result(VARIANT* result, CHAR value) noexcept {
  if (!result) return;
  VariantClear(result);
  V_VT(result) = VT_I1;
  V_I1(result) = value;
}

void SetDispatchResult(VARIANT* result, IDispatch* object) noexcept {
  if (!result) return;
  // The reference is added before VariantClear, so when *result already holds the same object,
  // clearing cannot drop its last reference first.
  if (object) object->AddRef();
  VariantClear(result);
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = object;
}

HRESULT CopyResult(VARIANT* result, const VARIANT& value) noexcept {
  if (!result) return S_OK;
  unique_variant copy;
  // The copy is made before *result is touched, so a failed copy leaves the previous result in
  // place.
  RETURN_IF_FAILED(copy.copy_from(value));
  copy.move_to(result);
  return S_OK;
}

}  // namespace qorvin
