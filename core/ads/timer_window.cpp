// The hidden timer window of the advertisement and tips managers (see timer_window.h).
#include "timer_window.h"

namespace qorvin {

namespace {

const wchar_t kClassName[] = L"QorviniaTimerWindow";

// Finds the module that holds this function's own code by its address, without taking a reference,
// so the class is registered under that instance.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

bool TimerWindow::Create(OnTimer callback, void* owner) noexcept {
  // Destroying first lets Create be called again: the old window and its timers go before the
  // callback and owner are replaced.
  Destroy();
  callback_ = callback;
  owner_ = owner;
  WNDCLASSEXW wc = WindowClass(kClassName, ThisModule());
  // An earlier Create in the same module leaves the class registered, and that case is accepted.
  if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
  hwnd_ = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  return hwnd_ != nullptr;
}

void TimerWindow::Destroy() noexcept {
  if (!hwnd_) return;
  HWND window = hwnd_;
  // hwnd_ is cleared before DestroyWindow, so Start and Stop called from then on do nothing.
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

LRESULT TimerWindow::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // For WM_TIMER, wParam carries the id given to SetTimer.
  if (message == WM_TIMER && callback_) {
    callback_(owner_, wParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace qorvin
