// The hidden timer window of the advertisement and tips managers (see timer_window.h).
#include "timer_window.h"

namespace qorvin {

namespace {

const wchar_t kClassName[] = L"QorviniaTimerWindow";

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

bool TimerWindow::Create(OnTimer callback, void* owner) noexcept {
  Destroy();
  callback_ = callback;
  owner_ = owner;
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = &TimerWindow::Procedure;
  wc.hInstance = ThisModule();
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  return hwnd_ != nullptr;
}

void TimerWindow::Destroy() noexcept {
  if (!hwnd_) return;
  HWND window = hwnd_;
  hwnd_ = nullptr;
  SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  DestroyWindow(window);  // its timers go with it
}

void TimerWindow::Start(UINT_PTR id, UINT ms) noexcept {
  if (hwnd_) SetTimer(hwnd_, id, ms, nullptr);
}

void TimerWindow::Stop(UINT_PTR id) noexcept {
  if (hwnd_) KillTimer(hwnd_, id);
}

LRESULT CALLBACK TimerWindow::Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  } else if (message == WM_TIMER) {
    auto* self = reinterpret_cast<TimerWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->callback_) {
      self->callback_(self->owner_, wParam);
      return 0;
    }
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace qorvin
