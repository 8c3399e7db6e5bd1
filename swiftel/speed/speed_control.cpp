// The speed and pause state of the process and the replacement of QueryPerformanceCounter.
#include "speed_control.h"

#include <cmath>
#include <cstring>

namespace qorvin::speed {
namespace {

// Holds lock_ exclusively for its scope; state() takes it too, so it waits for a change in
// progress.
class ExclusiveLock {
 public:
  explicit ExclusiveLock(SRWLOCK* lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~ExclusiveLock() { ReleaseSRWLockExclusive(lock_); }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;

 private:
  SRWLOCK* lock_;
};

// The factor is published through an atomic uint64_t as its raw bits; BitsDouble turns them back.
uint64_t DoubleBits(double value) noexcept {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double BitsDouble(uint64_t bits) noexcept {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Adds through uint64_t so an overflow wraps instead of being undefined for signed values.
LONGLONG WrappingAdd(LONGLONG a, LONGLONG b) noexcept {
  return static_cast<LONGLONG>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

}  // namespace

LONGLONG ApparentCount(const WarpState& state, LONGLONG real) noexcept {
  const LONGLONG elapsed = static_cast<LONGLONG>(static_cast<uint64_t>(real) - static_cast<uint64_t>(state.anchor));
  LONGLONG scaled;
  // Example: anchor 1000, base 5000, factor 2.5, real 2000: elapsed 1000 scales to 2500, giving
  // 7500; factor 0.5 with elapsed 3 gives 1, truncated from 1.5.
  if (state.factor == 1.0) {
    scaled = elapsed;  // exact, beyond the 53 bits a double holds
  } else {
    const double product = static_cast<double>(elapsed) * state.factor;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double kLimit = 9223372036854775808.0;
    if (!(product < kLimit)) {
      scaled = INT64_MAX;
    } else if (!(product > -kLimit)) {
      scaled = INT64_MIN;
    } else {
      scaled = static_cast<LONGLONG>(product);  // truncates toward zero
    }
  }
  return WrappingAdd(state.base, scaled);
}

template <class Change>
HRESULT CSpeedControl::Rebase(Change change) noexcept {
  // The real count of the new segment is read after the write has been marked: a reader that
  // still completes a read of the old segment took its real count before this one, so the old
  // and the new segment meet at one instant and no reader sees time go back.
  const uint32_t sequence = sequence_.load(std::memory_order_relaxed);
  // An odd sequence makes every Query spin until the closing store below; the fence keeps that
  // mark ahead of the real-count read and the field stores.
  sequence_.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  LONGLONG real = 0;
  // On failure the fields stay untouched and the sequence still moves on to the next even value,
  // so readers carry on with the old segment.
  const bool haveReal = ReadRealLocked(&real);
  if (haveReal) {
    const WarpState next = change(current_, real);
    base_.store(next.base, std::memory_order_relaxed);
    anchor_.store(next.anchor, std::memory_order_relaxed);
    factorBits_.store(DoubleBits(next.factor), std::memory_order_relaxed);
    paused_.store(next.paused ? 1u : 0u, std::memory_order_relaxed);
    current_ = next;
  }
  // The release store pairs with the reader's acquire load, so a reader seeing the new even value
  // sees all four fields.
  sequence_.store(sequence + 2, std::memory_order_release);
  return haveReal ? S_OK : E_FAIL;
}

CSpeedControl& CSpeedControl::Instance() noexcept {
  static CSpeedControl control;
  return control;
}

HRESULT CSpeedControl::InstallHook() noexcept {
  ExclusiveLock hold(&lock_);
  if (patch_.applied()) return S_FALSE;
  HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  void* entry = kernel32 ? reinterpret_cast<void*>(GetProcAddress(kernel32, "QueryPerformanceCounter")) : nullptr;
  if (!entry) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  void* target = FollowJumpStubs(entry);
  // The real counter is prepared once, while QueryPerformanceCounter is still the original, and
  // the patch comes only after it.
  if (!real_.prepared()) {
    const HRESULT hr = real_.Prepare(target);
    if (FAILED(hr)) return hr;
  }
  // The first installation starts a segment at factor 1 with base and anchor both at the real
  // count; later installations keep the speed and pause state.
  if (!initialised_) {
    const HRESULT hr = Rebase([](const WarpState&, LONGLONG real) { return WarpState{real, real, 1.0, false}; });
    if (FAILED(hr)) return hr;
    initialised_ = true;
  }
  const HRESULT hr = patch_.Apply(target, reinterpret_cast<const void*>(&HookedQueryPerformanceCounter));
  if (SUCCEEDED(hr)) hookedFunction_.store(target, std::memory_order_release);
  return hr;
}

HRESULT CSpeedControl::RemoveHook() noexcept {
  ExclusiveLock hold(&lock_);
  const HRESULT hr = patch_.Restore();
  // S_FALSE from Restore means nothing was applied, so only S_OK clears the published function.
  if (hr == S_OK) hookedFunction_.store(nullptr, std::memory_order_release);
  return hr;
}

bool CSpeedControl::hooked() const noexcept { return hookedFunction_.load(std::memory_order_acquire) != nullptr; }

const void* CSpeedControl::hookedFunction() const noexcept { return hookedFunction_.load(std::memory_order_acquire); }

bool CSpeedControl::ReadRealLocked(LONGLONG* real) const noexcept {
  if (real_.Read(real)) return true;
  // Before the first installation there is no lower-level source; the plain counter is real.
  LARGE_INTEGER value;
  // Once prepared, falling back could call the replacement, which would spin on the odd sequence
  // this writer holds.
  if (real_.prepared() || !QueryPerformanceCounter(&value)) return false;
  *real = value.QuadPart;
  return true;
}

HRESULT CSpeedControl::SetSpeed(double factor) noexcept {
  if (!std::isfinite(factor) || !(factor > 0.0)) return E_INVALIDARG;
  ExclusiveLock hold(&lock_);
  return Rebase([factor](const WarpState& current, LONGLONG real) {
    WarpState next = current;
    next.factor = factor;
    // While paused, base and anchor stay as the pause set them; Resume sets the new anchor.
    if (!current.paused) {
      next.base = ApparentCount(current, real);
      next.anchor = real;
    }
    return next;
  });
}

void CSpeedControl::Pause() noexcept {
  ExclusiveLock hold(&lock_);
  if (current_.paused) return;
  (void)Rebase([](const WarpState& current, LONGLONG real) {
    // Freezes base at the apparent count now, e.g. 7500, and keeps the factor for the resume.
    return WarpState{ApparentCount(current, real), real, current.factor, true};
  });
}

void CSpeedControl::Resume() noexcept {
  ExclusiveLock hold(&lock_);
  if (!current_.paused) return;
  (void)Rebase([](const WarpState& current, LONGLONG real) {
    // Base stays at the held count: held at 7500 and resumed at real 20000 with factor 2.5, real
    // 20400 reads 8500.
    return WarpState{current.base, real, current.factor, false};
  });
}

WarpState CSpeedControl::state() const noexcept {
  ExclusiveLock hold(&lock_);
  return current_;
}

bool CSpeedControl::Query(LONGLONG* count) const noexcept {
  for (;;) {
    const uint32_t sequence = sequence_.load(std::memory_order_acquire);
    // Odd: a write is under way and the fields may mix two segments.
    if (sequence & 1) {
      YieldProcessor();
      continue;
    }
    WarpState state;
    state.base = base_.load(std::memory_order_relaxed);
    state.anchor = anchor_.load(std::memory_order_relaxed);
    state.factor = BitsDouble(factorBits_.load(std::memory_order_relaxed));
    state.paused = paused_.load(std::memory_order_relaxed) != 0;
    LONGLONG real = 0;
    // A paused segment needs no real count; it answers its base.
    if (!state.paused && !real_.Read(&real)) return false;
    // The real count was taken while this segment was current only if no write began since.
    std::atomic_thread_fence(std::memory_order_acquire);
    // A changed sequence means a write began since the first load, so the fields or the real count
    // may belong to another segment and the read starts over.
    if (sequence_.load(std::memory_order_relaxed) != sequence) continue;
    *count = state.paused ? state.base : ApparentCount(state, real);
    return true;
  }
}

BOOL WINAPI CSpeedControl::HookedQueryPerformanceCounter(LARGE_INTEGER* count) noexcept {
  if (!count) {
    // A null pointer fails with ERROR_NOACCESS; a failed Query returns FALSE without setting an
    // error code.
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  LONGLONG value = 0;
  if (!Instance().Query(&value)) return FALSE;
  count->QuadPart = value;
  return TRUE;
}

}  // namespace qorvin::speed
