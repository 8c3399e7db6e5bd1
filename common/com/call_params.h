// How `call` handlers read their two VARIANT parameters and write their result, with the type
// rules every component's method table shares. Parameters arrive as scripts send them through
// the type library: a left-out optional parameter as VT_ERROR with DISP_E_PARAMNOTFOUND,
// `undefined` as VT_EMPTY, `null` as VT_NULL, whole numbers as VT_I4 and other numbers as
// VT_R8. A parameter of the wrong type gives E_INVALIDARG. Results are written by clearing
// `*result` and moving the handler's own value in; a null result slot skips the write.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <string>

#include "variant_holders.h"

namespace qorvin {

// The value a parameter stands for, looking through a VT_BYREF | VT_VARIANT wrapper.
const VARIANT& ParamValue(const VARIANT& param) noexcept;

// A parameter the script left out (VT_ERROR with DISP_E_PARAMNOTFOUND) or passed as undefined
// (VT_EMPTY).
bool IsOmittedParam(const VARIANT& param) noexcept;
// `null` from a script (VT_NULL).
bool IsNullParam(const VARIANT& param) noexcept;

// Decimal text to a number as wide-string-to-integer parsing reads it: leading white space, an
// optional sign, then the leading digits; text without digits gives 0; values beyond the 32-bit
// range saturate.
LONG ParseDecimal(const wchar_t* text, size_t length) noexcept;
LONG ParseDecimal(const std::wstring& text) noexcept;

// VT_BSTR only (a null BSTR reads as empty text).
[[nodiscard]] HRESULT ReadBstrParam(const VARIANT& param, std::wstring* value) noexcept;
// VT_I4 only.
[[nodiscard]] HRESULT ReadI4Param(const VARIANT& param, LONG* value) noexcept;
// A whole number: VT_I4, or VT_R8 holding a whole number within the 32-bit range (how scripts
// pass numbers beyond VT_I4's range or computed ones).
[[nodiscard]] HRESULT ReadIntegerParam(const VARIANT& param, LONG* value) noexcept;
// A number given as text (VT_BSTR), parsed with ParseDecimal.
[[nodiscard]] HRESULT ReadNumericTextParam(const VARIANT& param, LONG* value) noexcept;
// Optional forms: an omitted or null parameter yields `fallback`, anything else follows the
// rule of the plain reader.
[[nodiscard]] HRESULT ReadOptionalBstrParam(const VARIANT& param, const wchar_t* fallback,
                                            std::wstring* value) noexcept;
[[nodiscard]] HRESULT ReadOptionalI4Param(const VARIANT& param, LONG fallback, LONG* value) noexcept;

// Clears `*result` and moves `value` into it; with a null `result` nothing happens and `value`
// keeps its content.
void SetResult(VARIANT* result, unique_variant* value) noexcept;
[[nodiscard]] HRESULT SetBstrResult(VARIANT* result, const wchar_t* text, size_t length) noexcept;
[[nodiscard]] HRESULT SetBstrResult(VARIANT* result, const std::wstring& text) noexcept;
void SetI4Result(VARIANT* result, LONG value) noexcept;
// VT_BOOL: VARIANT_TRUE / VARIANT_FALSE.
void SetBoolResult(VARIANT* result, bool value) noexcept;
// VT_I2: -1 for true, 0 for false.
void SetI2BoolResult(VARIANT* result, bool value) noexcept;
void SetI1Result(VARIANT* result, CHAR value) noexcept;
// VT_DISPATCH; the result takes a new reference on `object`.
void SetDispatchResult(VARIANT* result, IDispatch* object) noexcept;
// A deep copy of `value` (VariantCopy).
[[nodiscard]] HRESULT CopyResult(VARIANT* result, const VARIANT& value) noexcept;

}  // namespace qorvin
