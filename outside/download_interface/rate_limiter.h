// A byte-rate limit over a moving one-second window, shared by every transfer of the library:
// in no window of one second do more bytes pass than the limit allows. Callers ask for a chunk
// before moving it and give back what they did not use.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace download_interface {

class RateLimiter {
 public:
  // Bytes per second; 0 or less removes the limit.
  void SetLimit(int64_t bytesPerSecond);
  int64_t Limit() const;

  // A chunk size for the next transfer step: `preferred`, or less so that a limited transfer
  // moves in several steps per window.
  size_t ChunkSize(size_t preferred) const;

  // Waits until `bytes` more fit the window, then books them. False when `stop` became true
  // while waiting (nothing is booked).
  bool Acquire(int64_t bytes, const std::atomic<bool>& stop);

  // Gives back bytes booked by the last Acquire but not moved.
  void Refund(int64_t bytes);

 private:
  static constexpr uint64_t kWindowMs = 1000;
  void Expire(uint64_t now);  // lock held

  mutable std::mutex lock_;
  int64_t limit_ = 0;
  int64_t in_window_ = 0;
  std::deque<std::pair<uint64_t, int64_t>> booked_;  // (tick, bytes), oldest first
};

}  // namespace download_interface
