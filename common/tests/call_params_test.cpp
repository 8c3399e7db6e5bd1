// The `call` handlers' parameter readers and result writers, against tables of the VARIANT
// forms scripts send.
#include <windows.h>

#include <oleauto.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "call_params.h"
#include "com_test_helpers.h"

namespace {

using namespace qorvin;
using qorvin::testing::Bstr;
using qorvin::testing::BstrOf;
using qorvin::testing::I4;
using qorvin::testing::Missing;

// Sets only the type tag through put(), so a test can hand a reader a form by its type alone, such
// as a VT_BSTR whose pointer is null.
unique_variant Typed(VARTYPE vt) {
  unique_variant v;
  V_VT(v.put()) = vt;
  return v;
}
// Builds a VT_R8 holding d. ReadIntegerParam accepts this form when the value is whole and fits a
// LONG; the I4 readers refuse it.
unique_variant R8(double d) {
  unique_variant v;
  V_VT(v.put()) = VT_R8;
  V_R8(v.get()) = d;
  return v;
}

// Traced: "  42abc" skips the leading blanks and stops at 'a', giving 42. "0x1A" stops at 'x',
// giving 0, since only base 10 is read. "--5" is 0 because only one sign is taken. Values past the
// LONG range clamp to LONG_MAX or LONG_MIN instead of wrapping.
TEST(CallParams, ParseDecimalReadsLeadingDigitsLikeWcstol) {
  struct Case {
    const wchar_t* text;
    LONG expected;
  } const cases[] = {
      {L"123", 123},          {L"  42abc", 42},      {L"-17", -17},           {L"+8", 8},
      {L"abc", 0},            {L"", 0},              {L"-", 0},               {L"12 34", 12},
      {L"0x1A", 0},           {L"007", 7},           {L"2147483647", LONG_MAX}, {L"2147483648", LONG_MAX},
      {L"99999999999999999999", LONG_MAX},           {L"-2147483648", LONG_MIN}, {L"-2147483649", LONG_MIN},
      {L"\t\n 5", 5},         {L"--5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, ParseDecimal(std::wstring(c.text))) << "'" << c.text << "'";
}

TEST(CallParams, ReadersAcceptOnlyTheirTypes) {
  std::wstring text;
  EXPECT_EQ(S_OK, ReadBstrParam(*Bstr(L"abc").get(), &text));
  EXPECT_EQ(L"abc", text);
  unique_variant nullBstr = Typed(VT_BSTR);  // a null BSTR is empty text
  EXPECT_EQ(S_OK, ReadBstrParam(*nullBstr.get(), &text));
  EXPECT_EQ(L"", text);

  LONG n = 0;
  EXPECT_EQ(S_OK, ReadI4Param(*I4(-5).get(), &n));
  EXPECT_EQ(-5, n);
  // ReadNumericTextParam wants a BSTR and keeps only its leading decimal digits, so "314x" reads
  // as 314.
  EXPECT_EQ(S_OK, ReadNumericTextParam(*Bstr(L"314x").get(), &n));
  EXPECT_EQ(314, n);

  // Each reader refuses the other forms, leaving its output alone.
  const VARTYPE others[] = {VT_EMPTY, VT_NULL, VT_ERROR, VT_R8, VT_BOOL, VT_DISPATCH, VT_I2};
  // Both outputs are reset to sentinels each round, so a reader that wrote to its output before
  // refusing would show up here.
  for (VARTYPE vt : others) {
    unique_variant v = Typed(vt);
    text = L"kept";
    n = 11;
    EXPECT_EQ(E_INVALIDARG, ReadBstrParam(*v.get(), &text)) << vt;
    EXPECT_EQ(E_INVALIDARG, ReadI4Param(*v.get(), &n)) << vt;
    EXPECT_EQ(E_INVALIDARG, ReadNumericTextParam(*v.get(), &n)) << vt;
    EXPECT_EQ(L"kept", text);
    EXPECT_EQ(11, n);
  }
  // Neither reader converts: an I4 is not text, and a BSTR holding digits is not an I4.
  EXPECT_EQ(E_INVALIDARG, ReadBstrParam(*I4(1).get(), &text));
  EXPECT_EQ(E_INVALIDARG, ReadI4Param(*Bstr(L"1").get(), &n));
}

TEST(CallParams, IntegerReaderTakesWholeNumbersInRange) {
  struct Case {
    unique_variant value;
    HRESULT hr;
    LONG expected;
  };
  // A double passes only when it is whole and fits a LONG. 2147483648.0 is one past LONG_MAX, 1.5
  // has a fraction and NaN is refused. A BSTR is refused even when it holds digits.
  Case cases[] = {
      {I4(7), S_OK, 7},
      {R8(3000.0), S_OK, 3000},
      {R8(-2147483648.0), S_OK, LONG_MIN},
      {R8(2147483647.0), S_OK, LONG_MAX},
      {R8(2147483648.0), E_INVALIDARG, 0},
      {R8(1.5), E_INVALIDARG, 0},
      {R8(NAN), E_INVALIDARG, 0},
      {Bstr(L"7"), E_INVALIDARG, 0},
      {Missing(), E_INVALIDARG, 0},
  };
  for (Case& c : cases) {
    LONG n = 0;
    EXPECT_EQ(c.hr, ReadIntegerParam(*c.value.get(), &n));
    if (c.hr == S_OK) {
      EXPECT_EQ(c.expected, n);
    }
  }
}

TEST(CallParams, OptionalReadersTakeTheScriptFormsOfNothing) {
  // Left out, undefined and null all yield the fallback.
  unique_variant nothing[] = {Missing(), Typed(VT_EMPTY), Typed(VT_NULL)};
  for (auto& v : nothing) {
    std::wstring text;
    LONG n = 0;
    EXPECT_EQ(S_OK, ReadOptionalBstrParam(*v.get(), L"fallback", &text));
    EXPECT_EQ(L"fallback", text);
    EXPECT_EQ(S_OK, ReadOptionalI4Param(*v.get(), 12, &n));
    EXPECT_EQ(12, n);
  }
  // Omission is narrower than nothing. Only the left-out marker and VT_EMPTY count, while VT_NULL
  // does not, although the optional readers still map it to the fallback.
  EXPECT_TRUE(IsOmittedParam(*Missing().get()));
  EXPECT_TRUE(IsOmittedParam(*Typed(VT_EMPTY).get()));
  EXPECT_FALSE(IsOmittedParam(*Typed(VT_NULL).get()));
  // A VT_ERROR counts as an omission only with DISP_E_PARAMNOTFOUND, the code Missing sets, so
  // E_FAIL does not.
  unique_variant otherError = Typed(VT_ERROR);
  V_ERROR(otherError.get()) = E_FAIL;
  EXPECT_FALSE(IsOmittedParam(*otherError.get()));
  // Given values still follow the plain readers' rules.
  std::wstring text;
  LONG n = 0;
  EXPECT_EQ(E_INVALIDARG, ReadOptionalBstrParam(*I4(3).get(), L"x", &text));
  // A whole VT_R8 is still refused here, because the optional I4 reader follows ReadI4Param, not
  // ReadIntegerParam.
  EXPECT_EQ(E_INVALIDARG, ReadOptionalI4Param(*R8(2.0).get(), 0, &n));
  EXPECT_EQ(S_OK, ReadOptionalI4Param(*I4(3).get(), 0, &n));
  EXPECT_EQ(3, n);
}

TEST(CallParams, ByReferenceVariantIsReadThrough) {
  unique_variant target = Bstr(L"inside");
  // A raw VARIANT that owns nothing: it points at target, which outlives it, so it needs no
  // clearing.
  VARIANT ref;
  V_VT(&ref) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&ref) = target.get();
  std::wstring text;
  EXPECT_EQ(S_OK, ReadBstrParam(ref, &text));
  EXPECT_EQ(L"inside", text);
}

TEST(CallParams, ResultWritersReplaceTheSlotOrSkipANullOne) {
  unique_variant result = Bstr(L"old");  // cleared (not leaked) by every writer
  SetI4Result(result.get(), 5);
  EXPECT_EQ(VT_I4, result.vt());
  SetI2BoolResult(result.get(), true);
  EXPECT_EQ(VT_I2, result.vt());
  // True is written as -1, the all-bits-set value that VARIANT_TRUE also has, and false as 0.
  EXPECT_EQ(-1, V_I2(result.get()));
  SetI2BoolResult(result.get(), false);
  EXPECT_EQ(0, V_I2(result.get()));
  SetBoolResult(result.get(), true);
  EXPECT_EQ(VT_BOOL, result.vt());
  EXPECT_EQ(VARIANT_TRUE, V_BOOL(result.get()));
  SetI1Result(result.get(), 'y');
  EXPECT_EQ(VT_I1, result.vt());
  EXPECT_EQ(S_OK, SetBstrResult(result.get(), std::wstring(L"new")));
  EXPECT_EQ(L"new", BstrOf(*result.get()));
  EXPECT_EQ(S_OK, CopyResult(result.get(), *I4(8).get()));
  EXPECT_EQ(8, V_I4(result.get()));

  unique_variant own = Bstr(L"moved");
  // SetResult moves rather than copies: the slot takes the BSTR and own is left VT_EMPTY, so the
  // string is freed only once.
  SetResult(result.get(), std::addressof(own));
  EXPECT_EQ(L"moved", BstrOf(*result.get()));
  EXPECT_EQ(VT_EMPTY, own.vt());

  // A null slot: nothing is written, nothing fails, the value stays with its owner.
  unique_variant kept = Bstr(L"kept");
  // With no slot the value is not taken, so its owner still frees it.
  SetResult(nullptr, std::addressof(kept));
  EXPECT_EQ(L"kept", BstrOf(*kept.get()));
  SetI4Result(nullptr, 1);
  SetBoolResult(nullptr, true);
  SetDispatchResult(nullptr, nullptr);
  // The writers that return an HRESULT give S_OK for a null slot, not an error.
  EXPECT_EQ(S_OK, SetBstrResult(nullptr, std::wstring(L"x")));
  EXPECT_EQ(S_OK, CopyResult(nullptr, *kept.get()));
}

}  // namespace
