// Process-wide state of tabrix.dll: its module handle and path, the count of live objects and
// server locks that DllCanUnloadNow answers from, and the type information of ITabrix, loaded
// once from the type library embedded in the DLL.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

namespace tabrix {

// Set by DllMain on attach; the handle of the DLL this code is linked into.
void SetModuleHandle(HMODULE module) noexcept;
HMODULE ModuleHandle() noexcept;

// Full path of the DLL, and its folder without a trailing backslash. Empty on failure.
std::wstring ModulePath();
std::wstring ModuleFolder();

// Live objects and outstanding references that keep the DLL loaded.
void ModuleLock() noexcept;
void ModuleUnlock() noexcept;
bool ModuleCanUnload() noexcept;

// Type information of ITabrix from the embedded type library. `DispatchTypeInfo` is the view
// handed to callers of GetTypeInfo; `InterfaceTypeInfo` is the v-table view that the
// type-library dispatch invokes through. Both are borrowed: valid until the DLL unloads.
[[nodiscard]] HRESULT DispatchTypeInfo(ITypeInfo** info) noexcept;
[[nodiscard]] HRESULT InterfaceTypeInfo(ITypeInfo** info) noexcept;

// Releases what the module caches (the type information); called when the DLL is freed.
void ReleaseModuleCaches() noexcept;

}  // namespace tabrix
