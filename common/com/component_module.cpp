// The per-DLL module state of the component frame: handle, path, lock count, and the critical
// section set up at process attach.
#include "component_module.h"

#include "result_macros.h"

namespace qorvin {

namespace {
// Zero-initialised before any code runs; no constructor or destructor of its own, so it is safe
// to use from DllMain.
CComponentModule g_module;
}  // namespace

CComponentModule& CComponentModule::Instance() noexcept { return g_module; }

bool CComponentModule::Attach(HINSTANCE instance) noexcept {
  module_ = instance;
  if (!csReady_) {
    if (!InitializeCriticalSectionEx(&windowClassLock_, 0, CRITICAL_SECTION_NO_DEBUG_INFO)) {
      return false;
    }
    csReady_ = true;
  }
  return true;
}

void CComponentModule::Detach() noexcept {
  if (csReady_) {
    DeleteCriticalSection(&windowClassLock_);
    csReady_ = false;
  }
}

HMODULE CComponentModule::Handle() const noexcept {
  if (module_) return module_;
  // Not attached through DllMain (code linked into a program): the module holding this code.
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&g_module), &self);
  return self;
}

HRESULT CComponentModule::Path(std::wstring* path) const noexcept try {
  RETURN_HR_IF(E_POINTER, !path);
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(Handle(), &buffer[0], static_cast<DWORD>(buffer.size()));
    RETURN_LAST_ERROR_IF(length == 0);
    if (length < buffer.size()) {
      buffer.resize(length);
      *path = std::move(buffer);
      return S_OK;
    }
    RETURN_HR_IF(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), buffer.size() >= 32768);
    buffer.resize(buffer.size() * 2);
  }
}
CATCH_RETURN()

}  // namespace qorvin
