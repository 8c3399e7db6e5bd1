// Class objects, unload check, and data-driven registration of a component DLL.
#include "component_server.h"

#include <oleauto.h>

#include <string>

#include "com_ptr.h"
#include "component_module.h"
#include "registry_rows.h"
#include "result_macros.h"
#include "type_info_cache.h"
#include "unique_handle.h"

namespace qorvin {

namespace {

// The module's application identity.
const RegistryRow kModuleRows[] = {
    {L"AppID\\%APPID%", nullptr, L"%NAME%", false},
    {L"AppID\\%NAME%.DLL", L"AppID", L"%APPID%", false},
};

// One class: its ProgIDs and its CLSID key. No ThreadingModel: the objects live in the main
// single-threaded apartment.
const RegistryRow kClassRows[] = {
    {L"%PROGID%", nullptr, L"%COCLASS% Class", false},
    {L"%PROGID%\\CLSID", nullptr, L"%CLSID%", false},
    {L"%VIPROGID%", nullptr, L"%COCLASS% Class", false},
    {L"%VIPROGID%\\CLSID", nullptr, L"%CLSID%", false},
    {L"%VIPROGID%\\CurVer", nullptr, L"%PROGID%", false},
    {L"CLSID\\%CLSID%", nullptr, L"%COCLASS% Class", true},
};
// Written only for classes whose entry sets appIdInClassKey. It sits after kClassRows, whose CLSID
// row is forced, so Apply has already deleted and recreated that key by the time this value is
// written.
const RegistryRow kClassAppIdRows[] = {
    {L"CLSID\\%CLSID%", L"AppID", L"%APPID%", false},
};
// Subkeys of the CLSID key. They must be added after the forced CLSID row, because Apply deletes
// that whole tree before writing it, and rows written earlier would be lost. Programmable has no
// data, so Apply only creates the key; its forceRemove makes Remove delete it outright.
const RegistryRow kClassKeyRows[] = {
    {L"CLSID\\%CLSID%\\ProgID", nullptr, L"%PROGID%", false},
    {L"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, L"%VIPROGID%", false},
    {L"CLSID\\%CLSID%\\Programmable", nullptr, nullptr, true},
    {L"CLSID\\%CLSID%\\InprocServer32", nullptr, L"%MODULE%", false},
    {L"CLSID\\%CLSID%\\TypeLib", nullptr, L"%LIBID%", false},
};

using TypeLibRegister = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using TypeLibUnregister = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// Everything registration needs to know about this module.
struct ModuleFacts {
  // Full module path. It becomes the InprocServer32 default value, and RegisterTypeLibrary passes
  // it as the library's path.
  std::wstring path;
  // The component name from string resource kComponentNameString. It names the AppID key and
  // prefixes every ProgID.
  std::wstring name;
  com_ptr<ITypeLib> typeLib;
  // The next five fields are copied out of TLIBATTR so they stay valid after ReleaseTLibAttr.
  // Unregistering needs them to find and remove the library.
  GUID libId;
  WORD major;
  WORD minor;
  LCID lcid;
  SYSKIND syskind;
};

HRESULT GetModuleFacts(ModuleFacts* facts) noexcept try {
  CComponentModule& module = CComponentModule::Instance();
  RETURN_IF_FAILED(module.Path(&facts->path));
  const wchar_t* name = nullptr;
  // With a buffer length of 0, LoadStringW stores a read-only pointer to the resource text itself
  // and returns its length. That text need not be null-terminated, which is why it is assigned
  // with an explicit length.
  const int length = LoadStringW(module.Handle(), kComponentNameString, reinterpret_cast<LPWSTR>(&name), 0);
  // A missing resource or an empty string fails both registration and unregistration.
  RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND), length <= 0 || !name);
  facts->name.assign(name, static_cast<size_t>(length));
  RETURN_IF_FAILED(LoadEmbeddedTypeLib(facts->typeLib.put()));
  TLIBATTR* attr = nullptr;
  RETURN_IF_FAILED(facts->typeLib->GetLibAttr(&attr));
  // Every field is read before ReleaseTLibAttr below frees `attr`.
  facts->libId = attr->guid;
  facts->major = attr->wMajorVerNum;
  facts->minor = attr->wMinorVerNum;
  facts->lcid = attr->lcid;
  facts->syskind = attr->syskind;
  facts->typeLib->ReleaseTLibAttr(attr);
  return S_OK;
}
CATCH_RETURN()

HRESULT BuildRows(const ServerDescription& server, const ModuleFacts& facts, CRegistryRows* rows) noexcept try {
  const std::wstring appId = GuidText(*server.appId);
  RETURN_IF_FAILED(rows->Add(kModuleRows, {{L"APPID", appId}, {L"NAME", facts.name}}));
  for (size_t i = 0; i < server.classCount; ++i) {
    const ClassEntry& entry = server.classes[i];
    // Example: name "Widgets" and coclass "Clock" give VIPROGID "Widgets.Clock" and PROGID
    // "Widgets.Clock.1".
    const std::wstring viProgId = facts.name + L"." + entry.coclass;
    const RegistryPlaceholders values = {
        {L"APPID", appId},
        {L"CLSID", GuidText(*entry.clsid)},
        {L"LIBID", GuidText(facts.libId)},
        {L"COCLASS", entry.coclass},
        {L"PROGID", viProgId + L".1"},
        {L"VIPROGID", viProgId},
        {L"MODULE", facts.path},
    };
    // Order per class is fixed: base rows with the forced CLSID key, then the optional AppID
    // value, then the CLSID subkeys. Remove walks them in reverse.
    RETURN_IF_FAILED(rows->Add(kClassRows, values));
    if (entry.appIdInClassKey) RETURN_IF_FAILED(rows->Add(kClassAppIdRows, values));
    RETURN_IF_FAILED(rows->Add(kClassKeyRows, values));
  }
  return S_OK;
}
CATCH_RETURN()

HRESULT OpenRoot(RegistrationScope scope, unique_hkey* root) noexcept {
  // For the machine scope `opened` stays empty, and RootOf substitutes HKEY_CLASSES_ROOT.
  if (scope == RegistrationScope::Machine) {
    root->reset();  // HKEY_CLASSES_ROOT itself, never closed
    return S_OK;
  }
  // Creates HKEY_CURRENT_USER\Software\Classes when absent. The handle is owned by the caller's
  // unique_hkey and closed when it goes out of scope.
  const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, root->put(), nullptr);
  return HRESULT_FROM_WIN32(status);
}

HKEY RootOf(RegistrationScope scope, const unique_hkey& opened) noexcept {
  return scope == RegistrationScope::Machine ? HKEY_CLASSES_ROOT : opened.get();
}

// The per-user functions of OLE Automation, where the system has them.
template <class F>
F UserTypeLibFunction(const char* name) noexcept {
  // GetModuleHandleW neither loads the DLL nor adds a reference. When oleaut32 is not loaded, the
  // result is null and the function pointer is null too.
  HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll");
  return oleaut ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(oleaut, name))) : nullptr;
}

HRESULT RegisterTypeLibrary(ModuleFacts& facts, RegistrationScope scope) noexcept {
  TypeLibRegister reg = &RegisterTypeLib;
  // When the per-user export is missing, a CurrentUser registration falls back to the machine-wide
  // RegisterTypeLib.
  if (scope == RegistrationScope::CurrentUser) {
    if (auto user = UserTypeLibFunction<TypeLibRegister>("RegisterTypeLibForUser")) reg = user;
  }
  // Indexing gives the non-const OLECHAR* the signature requires. No help directory is passed.
  return reg(facts.typeLib.get(), &facts.path[0], nullptr);
}

HRESULT UnregisterTypeLibrary(const ModuleFacts& facts, RegistrationScope scope) noexcept {
  TypeLibUnregister unreg = &UnRegisterTypeLib;
  if (scope == RegistrationScope::CurrentUser) {
    if (auto user = UserTypeLibFunction<TypeLibUnregister>("UnRegisterTypeLibForUser")) unreg = user;
  }
  // Removing what is not registered is no failure (the system's own answer to that differs
  // between implementations, so ask first).
  BSTR registeredPath = nullptr;
  // A failed lookup means this version and LCID are not registered, so there is nothing to remove.
  // The returned path only serves as evidence of registration and is freed at once.
  if (FAILED(QueryPathOfRegTypeLib(facts.libId, facts.major, facts.minor, facts.lcid, &registeredPath))) return S_OK;
  SysFreeString(registeredPath);
  return unreg(facts.libId, facts.major, facts.minor, facts.lcid, facts.syskind);
}

}  // namespace

HRESULT ServerGetClassObject(const ServerDescription& server, REFCLSID clsid, REFIID riid, void** ppv) noexcept {
  RETURN_HR_IF(E_POINTER, !ppv);
  *ppv = nullptr;
  // Linear search of the class table. An unlisted CLSID leaves *ppv null and returns
  // CLASS_E_CLASSNOTAVAILABLE.
  for (size_t i = 0; i < server.classCount; ++i) {
    if (IsEqualCLSID(clsid, *server.classes[i].clsid)) {
      // The matching entry's create function goes to a new class factory, which is asked for riid.
      return CreateComObject<CClassFactory>(nullptr, riid, ppv, server.classes[i].create);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerCanUnloadNow() noexcept {
  // S_FALSE keeps the DLL loaded while any counted object or server lock exists.
  if (CComponentModule::Instance().LockCount() != 0) return S_FALSE;
  CTypeInfoCache::Instance().Clear();
  return S_OK;
}

namespace {

// What registering and unregistering both start from: the module's facts, the rows its
// classes need, and the registry root of the scope.
HRESULT PrepareRegistration(const ServerDescription& server, RegistrationScope scope, ModuleFacts* facts,
                            CRegistryRows* rows, unique_hkey* opened) noexcept {
  // Unregistering builds the same rows as registering, because Remove undoes exactly those rows.
  // It also needs the facts to identify the type library.
  RETURN_IF_FAILED(GetModuleFacts(facts));
  RETURN_IF_FAILED(BuildRows(server, *facts, rows));
  return OpenRoot(scope, opened);
}

}  // namespace

HRESULT ServerRegister(const ServerDescription& server, RegistrationScope scope) noexcept {
  ModuleFacts facts{};
  CRegistryRows rows;
  unique_hkey opened;
  RETURN_IF_FAILED(PrepareRegistration(server, scope, &facts, &rows, &opened));
  // Rows go in before the type library. A failure partway leaves earlier rows in place; only
  // ServerInstall cleans them up.
  RETURN_IF_FAILED(rows.Apply(RootOf(scope, opened)));
  return RegisterTypeLibrary(facts, scope);
}

HRESULT ServerUnregister(const ServerDescription& server, RegistrationScope scope) noexcept {
  ModuleFacts facts{};
  CRegistryRows rows;
  unique_hkey opened;
  RETURN_IF_FAILED(PrepareRegistration(server, scope, &facts, &rows, &opened));
  // Both steps always run. A type-library failure takes precedence over a failure to remove rows.
  const HRESULT typeLib = UnregisterTypeLibrary(facts, scope);
  const HRESULT removed = rows.Remove(RootOf(scope, opened));
  return FAILED(typeLib) ? typeLib : removed;
}

HRESULT ServerInstall(const ServerDescription& server, BOOL install, const wchar_t* commandLine) noexcept {
  // Ordinal, case-insensitive, and null-terminated on both sides (-1), so "USER" selects per-user
  // and "users" does not. A null command line means the machine scope.
  const bool user = commandLine && CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) == CSTR_EQUAL;
  const RegistrationScope scope = user ? RegistrationScope::CurrentUser : RegistrationScope::Machine;
  if (!install) return ServerUnregister(server, scope);
  const HRESULT hr = ServerRegister(server, scope);
  // The cleanup result is discarded so that the registration failure is what gets returned.
  if (FAILED(hr)) (void)ServerUnregister(server, scope);
  return hr;
}

}  // namespace qorvin
