// The moving-window byte-rate limit (see rate_limiter.h).
#include "rate_limiter.h"

#include <windows.h>

#include <algorithm>

namespace download_interface {

void RateLimiter::SetLimit(int64_t bytesPerSecond) {
  std::lock_guard<std::mutex> hold(lock_);
  limit_ = bytesPerSecond > 0 ? bytesPerSecond : 0;
}

int64_t RateLimiter::Limit() const {
  std::lock_guard<std::mutex> hold(lock_);
  return limit_;
}

size_t RateLimiter::ChunkSize(size_t preferred) const {
  const int64_t limit = Limit();
  if (limit <= 0) return preferred;
  // About eight steps per window keeps the flow even; never below 512 bytes.
  const int64_t step = std::max<int64_t>(512, limit / 8);
  return static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(preferred), step));
}

void RateLimiter::Expire(uint64_t now) {
  while (!booked_.empty() && booked_.front().first + kWindowMs <= now) {
    in_window_ -= booked_.front().second;
    booked_.pop_front();
  }
}

bool RateLimiter::Acquire(int64_t bytes, const std::atomic<bool>& stop) {
  for (;;) {
    if (stop.load()) return false;
    uint64_t waitMs = 0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const uint64_t now = GetTickCount64();
      Expire(now);
      // A chunk larger than the whole limit passes alone in an otherwise empty window.
      if (limit_ <= 0 || in_window_ + bytes <= limit_ || booked_.empty()) {
        if (limit_ > 0) {
          booked_.emplace_back(now, bytes);
          in_window_ += bytes;
        }
        return true;
      }
      waitMs = booked_.front().first + kWindowMs - now;
    }
    Sleep(static_cast<DWORD>(std::min<uint64_t>(std::max<uint64_t>(waitMs, 1), 50)));
  }
}

void RateLimiter::Refund(int64_t bytes) {
  if (bytes <= 0) return;
  std::lock_guard<std::mutex> hold(lock_);
  // The booking being refunded is the newest one of this caller, or has already expired.
  for (auto it = booked_.rbegin(); it != booked_.rend() && bytes > 0; ++it) {
    const int64_t back = std::min(bytes, it->second);
    it->second -= back;
    in_window_ -= back;
    bytes -= back;
  }
}

}  // namespace download_interface
