// The process's real performance counter, read one level below QueryPerformanceCounter so that
// it still answers while QueryPerformanceCounter itself is replaced. Where the hooked function
// is ntdll's RtlQueryPerformanceCounter (QueryPerformanceCounter forwards there on current
// systems and under Wine), the counter comes from NtQueryPerformanceCounter, brought to the
// frequency and origin that QueryPerformanceCounter had before the hook; elsewhere
// RtlQueryPerformanceCounter itself is the lower level.
#pragma once

#include <windows.h>

namespace qorvin::speed {

class CRealCounter {
 public:
  // Chooses the source for a hook on `hookedFunction` (the function the jump is written over)
  // and calibrates it against QueryPerformanceCounter. Must run while QueryPerformanceCounter
  // is not yet replaced. E_NOTIMPL when ntdll offers no usable function.
  [[nodiscard]] HRESULT Prepare(const void* hookedFunction) noexcept;

  // The real count in QueryPerformanceFrequency units; false (with the output untouched) when
  // the system function fails. Safe on any thread once Prepare succeeded.
  bool Read(LONGLONG* count) const noexcept;

  bool prepared() const noexcept { return rtl_ || nt_; }

 private:
  using RtlQuery = BOOLEAN(NTAPI*)(LARGE_INTEGER* count);
  using NtQuery = LONG(NTAPI*)(LARGE_INTEGER* count, LARGE_INTEGER* frequency);

  RtlQuery rtl_ = nullptr;
  NtQuery nt_ = nullptr;
  // Nt counts are converted as count * qpcFrequency_ / ntFrequency_ + offset_.
  LONGLONG ntFrequency_ = 0;
  LONGLONG qpcFrequency_ = 0;
  LONGLONG offset_ = 0;
};

}  // namespace qorvin::speed
