// What every benchmark program uses: time a piece of work as the median of several runs, and
// print one figure next to a reference measured in the same run, as
//   <figure name>: <value> <unit>  reference: <value> <unit>  ratio: <x.xx>
// The ratio is value / reference, so it reads the same way as the figure (for a throughput,
// above 1 means faster than the reference; for a time, above 1 means slower).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace qorvin::bench {

// Runs `work` once untimed (warming caches and connections), then `runs` times, and returns the
// median duration in seconds. `work` returns false when it failed; the failure is reported and
// the result is negative, so no figure is printed from a broken run.
template <class Work>
double MedianSeconds(Work&& work, int runs = 7) {
  if (!work()) {
    std::fprintf(stderr, "benchmark work failed on its warm-up run\n");
    return -1.0;
  }
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const auto end = std::chrono::steady_clock::now();
    if (!ok) {
      std::fprintf(stderr, "benchmark work failed on run %d\n", i + 1);
      return -1.0;
    }
    times.push_back(std::chrono::duration<double>(end - start).count());
  }
  std::sort(times.begin(), times.end());
  const size_t mid = times.size() / 2;
  return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
}

// Prints one figure line; returns false (and prints nothing but a note) when either measurement
// failed, so that the program can end with a failure code.
inline bool Report(const char* figure, double value, double reference, const char* unit) {
  if (!(value > 0) || !(reference > 0)) {
    std::fprintf(stderr, "%s: no figure (a measurement failed)\n", figure);
    return false;
  }
  std::printf("%s: %.2f %s  reference: %.2f %s  ratio: %.2f\n", figure, value, unit, reference, unit,
              value / reference);
  std::fflush(stdout);
  return true;
}

}  // namespace qorvin::bench
