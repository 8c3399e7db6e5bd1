// The cost of QueryPerformanceCounter through the flash hall's hook, next to the same function
// unhooked in the same run: 10 million calls each, the median of five rounds. The rounds are
// timed with NtQueryPerformanceCounter, below the hook, since the hook (at a factor other than
// 1) changes what the standard clocks read.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench.h"
#include "speed_control.h"

namespace {

using NtQuery = LONG(NTAPI*)(LARGE_INTEGER*, LARGE_INTEGER*);

constexpr int kCalls = 10'000'000;

// Median nanoseconds per call of QueryPerformanceCounter over `kCalls` calls.
double NanosecondsPerCall(NtQuery nt, LONGLONG ntFrequency) {
  std::vector<double> rounds;
  volatile LONGLONG sink = 0;
  for (int round = 0; round < 5; ++round) {
    LARGE_INTEGER start, end, value;
    nt(&start, nullptr);
    for (int i = 0; i < kCalls; ++i) {
      QueryPerformanceCounter(&value);
      sink = sink + value.QuadPart;
    }
    nt(&end, nullptr);
    rounds.push_back(static_cast<double>(end.QuadPart - start.QuadPart) * 1e9 / static_cast<double>(ntFrequency) / kCalls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
  auto nt = reinterpret_cast<NtQuery>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryPerformanceCounter")));
  if (!nt) return 1;
  LARGE_INTEGER ignored, frequency;
  nt(&ignored, &frequency);

  const double unhooked = NanosecondsPerCall(nt, frequency.QuadPart);
  auto& control = qorvin::speed::CSpeedControl::Instance();
  if (FAILED(control.InstallHook()) || FAILED(control.SetSpeed(1.5))) {
    std::fprintf(stderr, "the hook could not be installed\n");
    return 1;
  }
  const double hooked = NanosecondsPerCall(nt, frequency.QuadPart);
  (void)control.RemoveHook();
  std::printf("(%d calls per round, median of 5 rounds; goal: ratio at most 1.5)\n", kCalls);
  return qorvin::bench::Report("hooked QueryPerformanceCounter per call", hooked, unhooked, "ns") ? 0 : 1;
}
