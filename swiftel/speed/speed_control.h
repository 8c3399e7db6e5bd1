// The flash hall's control over time as the process sees it: one hook on QueryPerformanceCounter
// for the whole process, and the speed factor and pause state behind it.
//
// The apparent counter is a continuous function of the real one: from the last change on it
// runs as base + (real - anchor) x factor, truncated toward zero, where base is the apparent
// count at that change and anchor the real count at it. A change of speed, a pause and a resume
// each start a new segment at the apparent count of that instant, so the apparent counter never
// jumps and never runs backwards; while paused it stays at base. Before any change base and
// anchor are both the count at installation, so at factor 1 the real count comes through exactly.
//
// Threads: the replacement runs on every thread that reads the counter, without a lock. The
// state is published as one unit under a sequence count (written only under the control's
// lock), and a reader takes its real count inside the same read, so every value it returns
// belongs to one segment and one instant of that segment's validity.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "code_patch.h"
#include "real_counter.h"

namespace qorvin::speed {

struct WarpState {
  LONGLONG base = 0;    // apparent count at the start of the segment
  LONGLONG anchor = 0;  // real count at the start of the segment
  double factor = 1.0;
  bool paused = false;
};

// The apparent count for `real` in the segment `state` (ignoring the pause flag). The scaled
// difference is truncated toward zero and saturates at the limits of a signed 64-bit value; the
// sums wrap as 64-bit counter arithmetic does.
LONGLONG ApparentCount(const WarpState& state, LONGLONG real) noexcept;

class CSpeedControl {
 public:
  // The one control of the process (of this module).
  static CSpeedControl& Instance() noexcept;

  // Writes the hook over QueryPerformanceCounter (the function its import stubs lead to).
  // S_FALSE when it is already installed: it is installed once however often this is asked.
  [[nodiscard]] HRESULT InstallHook() noexcept;
  // Puts the original function back. S_FALSE when no hook is installed.
  [[nodiscard]] HRESULT RemoveHook() noexcept;
  bool hooked() const noexcept;
  // The function the jump is written over (null before installation).
  const void* hookedFunction() const noexcept;

  // Starts a new segment at `factor`. E_INVALIDARG for zero, negative, NaN and infinite
  // factors, which would stop or reverse time; nothing changes then. While paused only the
  // factor changes: the counter stays where the pause put it.
  [[nodiscard]] HRESULT SetSpeed(double factor) noexcept;
  // Holds the apparent counter at its current value. A second pause changes nothing.
  void Pause() noexcept;
  // Lets the apparent counter run on from where the pause held it.
  void Resume() noexcept;

  WarpState state() const noexcept;

  // The apparent count now, as the hook answers it (whether or not the hook is installed).
  bool Query(LONGLONG* count) const noexcept;

  // The replacement of QueryPerformanceCounter.
  static BOOL WINAPI HookedQueryPerformanceCounter(LARGE_INTEGER* count) noexcept;

 private:
  CSpeedControl() noexcept = default;

  // Starts the segment that `change(current state, real count now)` returns and publishes it;
  // caller holds lock_. E_FAIL (nothing changed) when the real counter cannot be read.
  template <class Change>
  HRESULT Rebase(Change change) noexcept;
  // The real count from the writer's side; caller holds lock_.
  bool ReadRealLocked(LONGLONG* real) const noexcept;

  // Writers (install, removal, speed, pause, resume) take this lock.
  mutable SRWLOCK lock_ = SRWLOCK_INIT;
  CCodePatch patch_;         // guarded by lock_
  CRealCounter real_;        // set once under lock_ before the hook is written, then read-only
  WarpState current_;        // the writer's copy of the published state; guarded by lock_
  bool initialised_ = false;  // guarded by lock_

  // The published state. Odd sequence: a write is under way.
  std::atomic<uint32_t> sequence_{0};
  std::atomic<LONGLONG> base_{0};
  std::atomic<LONGLONG> anchor_{0};
  std::atomic<uint64_t> factorBits_{0x3ff0000000000000ull};  // 1.0
  std::atomic<uint32_t> paused_{0};
  std::atomic<const void*> hookedFunction_{nullptr};
};

static_assert(std::atomic<LONGLONG>::is_always_lock_free, "the counter state is read without locks");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the counter state is read without locks");

}  // namespace qorvin::speed
