// The hidden window's class, creation and procedure. Each window gets a class of its own, named
// after the process, the object and a counter, so that windows of several core objects (and of
// a core DLL loaded again after being freed) never share a procedure pointer.
#include "core_window.h"

#include <cstdio>

namespace qorvin {
namespace {

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

}  // namespace

bool CoreWindow::Create(Target* target, const wchar_t* title) noexcept try {
  if (hwnd_) return true;
  static volatile LONG counter = 0;
  wchar_t name[96];
  swprintf(name, 96, L"QorvinCoreWindow:%lx:%p:%lx", GetCurrentProcessId(), static_cast<void*>(this),
           static_cast<unsigned long>(InterlockedIncrement(&counter)));
  className_ = name;
  const WNDCLASSEXW wc = WindowClass(className_.c_str(), ThisModule());
  atom_ = RegisterClassExW(&wc);
  if (!atom_) return false;
  target_ = target;
  hwnd_ = CreateWindowExW(0, className_.c_str(), title, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
  if (!hwnd_) {
    UnregisterClassW(className_.c_str(), wc.hInstance);
    atom_ = 0;
    target_ = nullptr;
    return false;
  }
  return true;
} catch (...) {
  return false;
}

void CoreWindow::Destroy() noexcept {
  if (hwnd_) {
    const HWND window = hwnd_;
    hwnd_ = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);  // nothing more reaches the target
    DestroyWindow(window);
  }
  if (atom_) {
    UnregisterClassW(className_.c_str(), ThisModule());
    atom_ = 0;
  }
  target_ = nullptr;
}

LRESULT CoreWindow::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT answer = 0;
  if (target_ && target_->OnWindowMessage(message, wParam, lParam, &answer)) return answer;
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace qorvin
