// Lumora.dll, the COM server of the game box core: the DLL entry point and the exports
// around CLumoraCore, all fed by the module's one class table.
#include <windows.h>
#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "lumora_core.h"

// Per-user installation; declared here because the platform headers that carry it bring in much
// more.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine);

namespace {

// AppID {36866E2E-9511-49B4-872A-D1D310037F28}
const GUID kAppId = {0x36866e2e, 0x9511, 0x49b4, {0x87, 0x2a, 0xd1, 0xd3, 0x10, 0x03, 0x7f, 0x28}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_LumoraCore, L"LumoraCore", &qorvin::CreateComponent<qorvin::CLumoraCore>, false},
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

// "user" registers for the current user only.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {
  return qorvin::ServerInstall(kServer, install, commandLine);
}
