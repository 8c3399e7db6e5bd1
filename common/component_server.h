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
