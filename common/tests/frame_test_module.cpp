// FrameTestComponent.dll: the test-only component's COM server, a shell like the shipping ones
// (entry point and exports fed by one class table, here with two classes).
#include <windows.h>

#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "frame_test_object.h"

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine);

namespace {

// AppID {B6A43078-C3F8-414F-AC72-4050CEB8F23A}
const GUID kAppId = {0xb6a43078, 0xc3f8, 0x414f, {0xac, 0x72, 0x40, 0x50, 0xce, 0xb8, 0xf2, 0x3a}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_FrameTestObject, L"FrameTestObject", &qorvin::CreateComponent<qorvin::CFrameTestObject>, false},
    {&CLSID_FrameTestFlashObject, L"FrameTestFlashObject", &qorvin::CreateComponent<qorvin::CFrameTestFlashObject>,
     true},
};

const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) return qorvin::CComponentModule::Instance().Attach(instance) ? TRUE : FALSE;
  if (reason == DLL_PROCESS_DETACH && !reserved) qorvin::CComponentModule::Instance().Detach();
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  return qorvin::ServerGetClassObject(kServer, clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return qorvin::ServerCanUnloadNow(); }

STDAPI DllRegisterServer() { return qorvin::ServerRegister(kServer, qorvin::RegistrationScope::Machine); }

STDAPI DllUnregisterServer() { return qorvin::ServerUnregister(kServer, qorvin::RegistrationScope::Machine); }

STDAPI DllInstall(BOOL install, LPCWSTR commandLine) { return qorvin::ServerInstall(kServer, install, commandLine); }
