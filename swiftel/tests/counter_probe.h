// Test helpers that measure the apparent performance counter against the real one. The real
// counter is read with NtQueryPerformanceCounter, below any hook on QueryPerformanceCounter, so
// every check brackets the instants at which the hooked function read its time between two
// real reads and needs no tolerance for a busy machine.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>

namespace qorvin::test {

using QueryFunction = BOOL(WINAPI*)(LARGE_INTEGER*);
using NtQueryFunction = LONG(NTAPI*)(LARGE_INTEGER*, LARGE_INTEGER*);

inline LONGLONG Frequency() {
  LARGE_INTEGER value;
  QueryPerformanceFrequency(&value);
  return value.QuadPart;
}

// The real counter in QueryPerformanceFrequency units.
inline LONGLONG Real() {
  static const auto nt = reinterpret_cast<NtQueryFunction>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryPerformanceCounter")));
  static const LONGLONG ntFrequency = [] {
    LARGE_INTEGER count, frequency;
    nt(&count, &frequency);
    return frequency.QuadPart;
  }();
  static const LONGLONG frequency = Frequency();
  LARGE_INTEGER count;
  nt(&count, nullptr);
  if (ntFrequency == frequency) return count.QuadPart;
  return count.QuadPart / ntFrequency * frequency + count.QuadPart % ntFrequency * frequency / ntFrequency;
}

inline LONGLONG Apparent(QueryFunction query = &QueryPerformanceCounter) {
  LARGE_INTEGER value;
  EXPECT_TRUE(query(&value));
  return value.QuadPart;
}

// Waits until `realTicks` of real time have passed (sleeping, so the hook is not asked).
inline void SpinFor(LONGLONG realTicks) {
  const LONGLONG end = Real() + realTicks;
  while (Real() < end) Sleep(1);
}

// One hooked interval measured between real reads: outerStart <= (first hooked read) <=
// innerStart and innerEnd <= (second hooked read) <= outerEnd.
struct Interval {
  LONGLONG outerStart, innerStart, innerEnd, outerEnd;
  LONGLONG apparentStart, apparentEnd;
};

inline Interval Measure(QueryFunction query, LONGLONG realTicks) {
  Interval i{};
  i.outerStart = Real();
  i.apparentStart = Apparent(query);
  i.innerStart = Real();
  SpinFor(realTicks);
  i.innerEnd = Real();
  i.apparentEnd = Apparent(query);
  i.outerEnd = Real();
  return i;
}

// The apparent interval lies between `factor` times the inner and the outer real interval
// (one tick of truncation either way).
inline void ExpectRate(const Interval& i, double factor) {
  const double apparent = static_cast<double>(i.apparentEnd - i.apparentStart);
  const double low = std::floor(static_cast<double>(i.innerEnd - i.innerStart) * factor) - 1;
  const double high = std::ceil(static_cast<double>(i.outerEnd - i.outerStart) * factor) + 1;
  EXPECT_GE(apparent, low) << "factor " << factor;
  EXPECT_LE(apparent, high) << "factor " << factor;
}

}  // namespace qorvin::test
