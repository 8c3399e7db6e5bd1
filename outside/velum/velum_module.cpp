// Module state of Velum.dll; see velum_module.h.
#include "velum_module.h"

#include <atomic>

namespace qorvin::velum {

namespace {

HINSTANCE g_instance = nullptr;
std::atomic<LONG> g_objects{0};  // live objects plus LockServer locks

}  // namespace

// Set by DllMain; a program that links the engine's code directly uses its own module.
HINSTANCE ModuleInstance() noexcept { return g_instance ? g_instance : GetModuleHandleW(nullptr); }
void SetModuleInstance(HINSTANCE instance) noexcept { g_instance = instance; }
void ModuleAddRef() noexcept { ++g_objects; }
void ModuleRelease() noexcept { --g_objects; }
bool ModuleInUse() noexcept { return g_objects > 0; }

}  // namespace qorvin::velum
