// TimerWindow: a hidden message-only window whose WM_TIMER messages go to one callback; the
// advertisement and tips managers keep their timers on one each. Created and destroyed on the
// owner's thread; destroying it stops its timers. TimerSink is what the managers start and stop
// their timers on: the window, or a test's own timers that it fires by calling the manager.
#pragma once

#include <windows.h>

#include <cstdint>

#include "window_impl.h"

namespace qorvin {

class TimerSink {
 public:
  // Starts (or restarts) a repeating timer.
  virtual void Start(UINT_PTR id, UINT ms) noexcept = 0;
  virtual void Stop(UINT_PTR id) noexcept = 0;

  // `count` units of `unitMs` as a timer's period, held to what a timer can wait (USER_TIMER_MAXIMUM,
  // about 24.8 days) so that a large value from a server cannot wrap around into a short one.
  static UINT Period(int64_t count, int64_t unitMs) noexcept {
    const int64_t most = 0x7FFFFFFF;
    if (count <= 0 || unitMs <= 0) return 0;
    return static_cast<UINT>(count >= most / unitMs ? most : count * unitMs);
  }

 protected:
  ~TimerSink() = default;
};

class TimerWindow final : public TimerSink, public WindowImpl<TimerWindow> {
 public:
  using OnTimer = void (*)(void* owner, UINT_PTR id);

  TimerWindow() = default;
  ~TimerWindow() { Destroy(); }
  TimerWindow(const TimerWindow&) = delete;
  TimerWindow& operator=(const TimerWindow&) = delete;

  bool Create(OnTimer callback, void* owner) noexcept;
  void Destroy() noexcept;
  HWND hwnd() const noexcept { return hwnd_; }

  // Starts (or restarts) a timer; nothing without a window.
  void Start(UINT_PTR id, UINT ms) noexcept override;
  void Stop(UINT_PTR id) noexcept override;

 private:
  // The window procedure (window_impl.h): timer ticks go to the callback.
  friend class WindowImpl<TimerWindow>;
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  OnTimer callback_ = nullptr;
  void* owner_ = nullptr;
};

}  // namespace qorvin
