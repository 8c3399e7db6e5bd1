// Swiftel.dll, the COM server of the flash game hall: the DLL entry point and the exports
// around CSwiftelCore, all fed by the module's one class table. Loading the DLL installs the
// process's QueryPerformanceCounter hook (the flash player in this process reads its time
// through it); unloading removes it again.
#include <windows.h>
#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "speed_control.h"
#include "swiftel_core.h"
#include "zkdata_library.h"

namespace {

// AppID {12BE0818-D11E-493E-BD2E-D32E8247AE8F}
const GUID kAppId = {0x12be0818, 0xd11e, 0x493e, {0xbd, 0x2e, 0xd3, 0x2e, 0x82, 0x47, 0xae, 0x8f}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_SwiftelLogic, L"SwiftelLogic", &qorvin::CreateComponent<qorvin::CSwiftelCore>, true},
};

const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

// Process attach: the module's own request on the variant data library, held until the process
// ends (each component object adds and gives back one of its own).
[[maybe_unused]] const bool kVariantDataRequested = qorvin::ZkDataLibrary::Instance().Request();

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    if (!qorvin::CComponentModule::Instance().Attach(instance)) return FALSE;
    // A failed hook leaves the game at real speed; the component still loads.
    (void)qorvin::speed::CSpeedControl::Instance().InstallHook();
    return TRUE;
  }
  if (reason == DLL_PROCESS_DETACH) {
    // Also at process end: the jump must not outlive the code it leads to.
    (void)qorvin::speed::CSpeedControl::Instance().RemoveHook();
    if (!reserved) qorvin::CComponentModule::Instance().Detach();
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  return qorvin::ServerGetClassObject(kServer, clsid, riid, ppv);
}
STDAPI DllCanUnloadNow() { return qorvin::ServerCanUnloadNow(); }
STDAPI DllRegisterServer() { return qorvin::ServerRegister(kServer, qorvin::RegistrationScope::Machine); }
STDAPI DllUnregisterServer() { return qorvin::ServerUnregister(kServer, qorvin::RegistrationScope::Machine); }
