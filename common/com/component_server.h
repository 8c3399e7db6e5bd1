// The exports of a component DLL, driven by one class table: DllGetClassObject hands out the
// class factory of a listed class, DllCanUnloadNow answers from the module's lock count, and
// registration writes, for the module, its AppID rows and, for each class, its ProgID and
// CLSID rows, then registers the embedded type library (whose dual interfaces the system then
// marshals with the type library marshaler). Rows go under HKEY_CLASSES_ROOT, or under
// HKEY_CURRENT_USER\Software\Classes for a per-user installation. The component name in the
// AppID and ProgIDs is the module's string resource 100.
#pragma once

#include <windows.h>

#include <cstddef>

#include "class_factory.h"
#include "component_module.h"

namespace qorvin {

struct ClassEntry {
  const CLSID* clsid;
  // The coclass name: ProgIDs "<component>.<coclass>.1" and "<component>.<coclass>", and the
  // class description "<coclass> Class".
  const wchar_t* coclass;
  CreateFunction create;
  // Whether the class key also carries the module's AppID value.
  bool appIdInClassKey;
};

struct ServerDescription {
  const GUID* appId;
  const ClassEntry* classes;
  size_t classCount;
};

enum class RegistrationScope { Machine, CurrentUser };

// String resource holding the component name.
constexpr UINT kComponentNameString = 100;

[[nodiscard]] HRESULT ServerGetClassObject(const ServerDescription& server, REFCLSID clsid, REFIID riid,
                                           void** ppv) noexcept;
// S_OK when no object, factory or server lock of the module is alive; the module's cached type
// library is dropped then.
[[nodiscard]] HRESULT ServerCanUnloadNow() noexcept;
[[nodiscard]] HRESULT ServerRegister(const ServerDescription& server, RegistrationScope scope) noexcept;
[[nodiscard]] HRESULT ServerUnregister(const ServerDescription& server, RegistrationScope scope) noexcept;
// DllInstall: a command line of "user" (any case) selects per-user registration. Installing
// unregisters again when registration fails, and returns that failure.
[[nodiscard]] HRESULT ServerInstall(const ServerDescription& server, BOOL install, const wchar_t* commandLine) noexcept;

}  // namespace qorvin

// The standard exports of a component DLL served from `server` (a ServerDescription): the DLL
// entry point, DllGetClassObject, DllCanUnloadNow, and machine-wide DllRegisterServer and
// DllUnregisterServer. Expand once, at file scope, in the module's source.
#define QORVIN_COMPONENT_SERVER_EXPORTS(server)                                                \
  extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {           \
    if (reason == DLL_PROCESS_ATTACH)                                                           \
      return qorvin::CComponentModule::Instance().Attach(instance) ? TRUE : FALSE;              \
    if (reason == DLL_PROCESS_DETACH && !reserved) qorvin::CComponentModule::Instance().Detach(); \
    return TRUE;                                                                                \
  }                                                                                             \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {                          \
    return qorvin::ServerGetClassObject(server, clsid, riid, ppv);                              \
  }                                                                                             \
  STDAPI DllCanUnloadNow() { return qorvin::ServerCanUnloadNow(); }                             \
  STDAPI DllRegisterServer() { return qorvin::ServerRegister(server, qorvin::RegistrationScope::Machine); } \
  STDAPI DllUnregisterServer() {                                                                \
    return qorvin::ServerUnregister(server, qorvin::RegistrationScope::Machine);                \
  }

// DllInstall, for a module that also offers per-user installation: "user" registers for the
// current user only. Declared here because the platform headers that carry it bring in much more.
#define QORVIN_COMPONENT_SERVER_INSTALL_EXPORT(server)                                         \
  extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine);              \
  STDAPI DllInstall(BOOL install, LPCWSTR commandLine) {                                        \
    return qorvin::ServerInstall(server, install, commandLine);                                 \
  }
