// TimerWindow: a hidden message-only window whose WM_TIMER messages go to one callback; the
// advertisement and tips managers keep their timers on one each. Created and destroyed on the
// owner's thread; destroying it stops its timers.
#pragma once

#include <windows.h>

namespace qorvin {

class TimerWindow {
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
  void Start(UINT_PTR id, UINT ms) noexcept;
  void Stop(UINT_PTR id) noexcept;

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  OnTimer callback_ = nullptr;
  void* owner_ = nullptr;
};

}  // namespace qorvin
