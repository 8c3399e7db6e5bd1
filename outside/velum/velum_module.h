// Module state of Velum.dll: its instance handle and the count of live objects and locks that
// DllCanUnloadNow answers from.
#pragma once

#include <windows.h>

namespace qorvin::velum {

HINSTANCE ModuleInstance() noexcept;
void SetModuleInstance(HINSTANCE instance) noexcept;
void ModuleAddRef() noexcept;
void ModuleRelease() noexcept;
bool ModuleInUse() noexcept;

}  // namespace qorvin::velum
