// The state one component DLL keeps about itself: its module handle and path, the count of live
// objects and server locks that decides whether the DLL may be unloaded, and the critical
// section that guards window-class registration. The frame is a static library, so every DLL
// (or test program) that links it has its own instance.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

class CComponentModule {
 public:
  static CComponentModule& Instance() noexcept;

  // DLL_PROCESS_ATTACH. False when the critical section cannot be set up; the attach then fails.
  [[nodiscard]] bool Attach(HINSTANCE instance) noexcept;
  // DLL_PROCESS_DETACH.
  void Detach() noexcept;

  // The module the frame is linked into (the DLL, or the program for code linked statically).
  HMODULE Handle() const noexcept;
  // Full path of that module.
  [[nodiscard]] HRESULT Path(std::wstring* path) const noexcept;

  // Live objects and LockServer(TRUE) calls; zero means the DLL may be unloaded.
  void Lock() noexcept { InterlockedIncrement(&locks_); }
  void Unlock() noexcept { InterlockedDecrement(&locks_); }
  LONG LockCount() const noexcept { return locks_; }

  // Guards registration of the component's window classes; valid after Attach.
  CRITICAL_SECTION* WindowClassLock() noexcept { return csReady_ ? &windowClassLock_ : nullptr; }

 private:
  HMODULE module_ = nullptr;
  volatile LONG locks_ = 0;
  bool csReady_ = false;
  CRITICAL_SECTION windowClassLock_;
};

}  // namespace qorvin
