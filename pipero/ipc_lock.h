// A critical section that satisfies the standard lockable requirements, so std::lock_guard and
// std::unique_lock can hold it; unlike std::mutex it never throws.
#pragma once

#include <windows.h>

namespace qorvin::ipc {

class CriticalSection {
 public:
  CriticalSection() noexcept { InitializeCriticalSection(&cs_); }
  ~CriticalSection() { DeleteCriticalSection(&cs_); }
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;
  void lock() noexcept { EnterCriticalSection(&cs_); }
  void unlock() noexcept { LeaveCriticalSection(&cs_); }

 private:
  CRITICAL_SECTION cs_;
};

}  // namespace qorvin::ipc
