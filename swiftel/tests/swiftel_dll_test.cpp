// Swiftel.dll loaded into a test process as the flash window program loads it: loading installs
// the counter hook and unloading removes it, and the component's SETSPEED, PAUSE, RESUME and
// SETMUTE reach it through `call` with the parameter types scripts send.
#include <windows.h>

#include <oleauto.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "code_patch.h"
#include "com_ptr.h"
#include "counter_probe.h"

namespace {

using qorvin::com_ptr;
using qorvin::test::Apparent;
using qorvin::test::ExpectRate;
using qorvin::test::Frequency;
using qorvin::test::Measure;
using qorvin::test::SpinFor;

// SwiftelLogic {ADACBAD6-2198-4417-9374-082305D15C1C}
const CLSID kSwiftelLogic = {0xadacbad6, 0x2198, 0x4417, {0x93, 0x74, 0x08, 0x23, 0x05, 0xd1, 0x5c, 0x1c}};

// The bytes at the function QueryPerformanceCounter finally runs (past its import stubs the hook
// writes into the function, not into kernel32's stub).
std::vector<unsigned char> FunctionBytes() {
  void* entry = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "QueryPerformanceCounter"));
  auto* p = static_cast<unsigned char*>(qorvin::speed::FollowJumpStubs(entry));
  return std::vector<unsigned char>(p, p + 16);
}

// `call(method, p1)` on the component; the flash hall's call answers S_OK whatever the handler says.
HRESULT Call(IDispatch* object, const wchar_t* method, VARIANT p1) {
  DISPID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"call");
  HRESULT hr = object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  VARIANT args[3];  // in reverse order: p2, p1, method
  VariantInit(&args[0]);
  V_VT(&args[0]) = VT_ERROR;
  V_ERROR(&args[0]) = DISP_E_PARAMNOTFOUND;
  args[1] = p1;
  VariantInit(&args[2]);
  V_VT(&args[2]) = VT_BSTR;
  V_BSTR(&args[2]) = SysAllocString(method);
  DISPPARAMS params = {args, nullptr, 3, 0};
  VARIANT result;
  VariantInit(&result);
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
  VariantClear(&args[2]);
  VariantClear(&result);
  return hr;
}

VARIANT R8(double value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_R8;
  V_R8(&v) = value;
  return v;
}
VARIANT I4(LONG value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}
VARIANT Bool(bool value) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BOOL;
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return v;
}
VARIANT Empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

TEST(SwiftelDllTest, LoadingHooksTheCounterAndTheMethodsDriveIt) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const LONGLONG tick = Frequency() / 20;
  const auto original = FunctionBytes();

  HMODULE dll = LoadLibraryW(L"Swiftel.dll");
  ASSERT_NE(dll, nullptr) << GetLastError();
  EXPECT_NE(FunctionBytes(), original) << "the hook is written at load";
  {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    com_ptr<IClassFactory> factory;
    ASSERT_EQ(get(kSwiftelLogic, IID_IClassFactory, factory.put_void()), S_OK);
    com_ptr<IDispatch> logic;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, logic.put_void()), S_OK);

    ASSERT_EQ(Call(logic.get(), L"SETSPEED", R8(2.0)), S_OK);
    ExpectRate(Measure(&QueryPerformanceCounter, tick), 2.0);

    // Refused factor and refused type: S_OK from `call`, and the speed stays.
    VARIANT text;
    VariantInit(&text);
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = SysAllocString(L"3");
    EXPECT_EQ(Call(logic.get(), L"SETSPEED", text), S_OK);
    VariantClear(&text);
    EXPECT_EQ(Call(logic.get(), L"SETSPEED", I4(0)), S_OK);
    EXPECT_EQ(Call(logic.get(), L"SETSPEED", R8(-1.0)), S_OK);
    ExpectRate(Measure(&QueryPerformanceCounter, tick), 2.0);

    EXPECT_EQ(Call(logic.get(), L"setspeed", I4(1)), S_OK);  // whole numbers arrive as VT_I4
    ExpectRate(Measure(&QueryPerformanceCounter, tick), 1.0);

    EXPECT_EQ(Call(logic.get(), L"PAUSE", Empty()), S_OK);
    const LONGLONG held = Apparent();
    SpinFor(tick);
    EXPECT_EQ(Apparent(), held);
    EXPECT_EQ(Call(logic.get(), L"RESUME", Empty()), S_OK);
    const LONGLONG resumed = Apparent();
    EXPECT_GE(resumed, held);
    EXPECT_LT(resumed - held, tick) << "the paused time does not come back as a jump";

    EXPECT_EQ(Call(logic.get(), L"INIT", Empty()), S_OK);
    EXPECT_EQ(Call(logic.get(), L"SETMUTE", Bool(false)), S_OK);
    EXPECT_EQ(Call(logic.get(), L"SETMUTE", Bool(true)), S_OK);
    EXPECT_EQ(Call(logic.get(), L"SETMUTE", I4(1)), S_OK);  // wrong type: refused quietly
    EXPECT_EQ(Call(logic.get(), L"UNINIT", Empty()), S_OK);
  }
  ASSERT_TRUE(FreeLibrary(dll));
  EXPECT_EQ(FunctionBytes(), original) << "unloading puts the function back";
  ExpectRate(Measure(&QueryPerformanceCounter, tick), 1.0);
  CoUninitialize();
}

}  // namespace
