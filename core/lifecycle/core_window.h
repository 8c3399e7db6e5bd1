// CoreWindow: the game box core's hidden window, a message-only window (parent HWND_MESSAGE,
// no style) of a window class registered for it under a generated name, with the title that
// other processes look for. Every message goes to the target first; what it does not handle
// goes to the default window procedure. Created and destroyed on the owner's thread.
#pragma once

#include <windows.h>

#include <string>

#include "window_impl.h"

namespace qorvin {

class CoreWindow : public WindowImpl<CoreWindow> {
 public:
  class Target {
   public:
    // True when the message was handled; `answer` is then the window procedure's result.
    virtual bool OnWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* answer) = 0;

   protected:
    ~Target() = default;
  };

  CoreWindow() = default;
  ~CoreWindow() { Destroy(); }
  CoreWindow(const CoreWindow&) = delete;
  CoreWindow& operator=(const CoreWindow&) = delete;

  // Registers the class and creates the window; false (with nothing left behind) on failure.
  bool Create(Target* target, const wchar_t* title) noexcept;
  void Destroy() noexcept;
  HWND hwnd() const noexcept { return hwnd_; }

 private:
  // The window procedure (window_impl.h): messages go to the target while there is one.
  friend class WindowImpl<CoreWindow>;
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND hwnd_ = nullptr;
  Target* target_ = nullptr;
  std::wstring className_;
  ATOM atom_ = 0;
};

}  // namespace qorvin
