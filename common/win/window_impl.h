// The window procedure of a window class whose windows each belong to one C++ object, T:
//
//   class Clock : public WindowImpl<Clock> {
//     friend class WindowImpl<Clock>;
//     LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);  // required
//     void OnFinalMessage(HWND hwnd) noexcept;                                 // optional
//     static Clock* AttachWindow(HWND hwnd, const CREATESTRUCTW& create);      // optional
//   };
//   WNDCLASSEXW wc = Clock::WindowClass(L"Clock", instance);  // lpfnWndProc = Clock::Procedure
//   CreateWindowExW(..., instance, clock);                    // the object as creation parameter
//
// WM_NCCREATE: AttachWindow gives the window's object (by default the creation parameter, a T*;
// a class whose objects the window owns makes one there). No object, no window: creation fails.
// The object is kept in GWLP_USERDATA and every later message goes to OnMessage, which calls
// DefWindowProcW for what it does not handle.
// WM_NCDESTROY: GWLP_USERDATA is cleared first, so that nothing reaches the object any more;
// then OnFinalMessage runs (forget the handle, stop, release or delete the object) and the
// message goes on to DefWindowProcW. Messages without an object (before WM_NCCREATE, or after an
// owner cleared GWLP_USERDATA to detach itself) go to DefWindowProcW.
#pragma once

#include <windows.h>

namespace qorvin {

template <typename T>
class WindowImpl {
 public:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      T* created = T::AttachWindow(hwnd, *reinterpret_cast<const CREATESTRUCTW*>(lParam));
      if (!created) return FALSE;
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
    }
    T* self = FromWindow(hwnd);
    if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      self->OnFinalMessage(hwnd);
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    return self->OnMessage(hwnd, message, wParam, lParam);
  }

  // The object of one of the class's windows; null when it has none (any more).
  static T* FromWindow(HWND hwnd) noexcept { return reinterpret_cast<T*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

  // A class description with Procedure as its window procedure, for RegisterClassExW; the
  // caller adds styles, cursor and background where the class has them.
  static WNDCLASSEXW WindowClass(const wchar_t* name, HINSTANCE instance) noexcept {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &Procedure;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    return wc;
  }

 protected:
  static T* AttachWindow(HWND, const CREATESTRUCTW& create) noexcept { return static_cast<T*>(create.lpCreateParams); }
  void OnFinalMessage(HWND) noexcept {}
};

}  // namespace qorvin
