// Entry points of tabrix.dll: the four standard exports of an in-process COM server, each
// behind the exception firewall.
#include <windows.h>
#include <objbase.h>

#include "class_factory.h"
#include "module.h"
#include "registration.h"
#include "result_macros.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      tabrix::SetModuleHandle(instance);
      DisableThreadLibraryCalls(instance);
      break;
    case DLL_PROCESS_DETACH:
      // Freed while the process goes on: nothing holds our objects any more (DllCanUnloadNow
      // said so), so the singleton and the caches can go. At process exit other modules may
      // already be gone; the system reclaims everything then.
      if (!reserved) {
        tabrix::ReleaseDataCenter();
        tabrix::ReleaseModuleCaches();
      }
      break;
    default:
      break;
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  try {
    return tabrix::GetClassObject(clsid, riid, object);
  }
  CATCH_RETURN()
}

STDAPI DllCanUnloadNow() { return tabrix::ModuleCanUnload() ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() {
  try {
    return tabrix::RegisterServer();
  }
  CATCH_RETURN()
}

STDAPI DllUnregisterServer() {
  try {
    return tabrix::UnregisterServer();
  }
  CATCH_RETURN()
}
