// The skin's window: one plain top-level window with the few Win32 controls a skin can place on
// it (label, button, list, progress bar, multi-line log). Each control reaches the script as a
// ControlObject; the control's events (a click, a selection) call the script functions the
// skin assigned to it. Window messages from WM_USER up, closing and destruction are handed to
// the runtime, which owns this window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "com_ptr.h"

namespace qorvin::velum {

class SkinRuntime;
class ControlObject;

enum class ControlKind { kLabel, kButton, kList, kProgress, kLog };

class SkinWindow {
 public:
  SkinWindow() noexcept = default;
  ~SkinWindow();
  SkinWindow(const SkinWindow&) = delete;
  SkinWindow& operator=(const SkinWindow&) = delete;

  // Registers the window class once per process; call before Create.
  [[nodiscard]] static HRESULT RegisterWindowClass() noexcept;
  // Creates the window, hidden, with a client area of `width` x `height`.
  [[nodiscard]] HRESULT Create(SkinRuntime* runtime, const std::wstring& title, int width, int height) noexcept;
  void Destroy() noexcept;

  HWND hwnd() const noexcept { return hwnd_; }
  void Show() noexcept;
  void BringToFront() noexcept;
  void SetTitle(const std::wstring& title) noexcept;
  std::wstring Title() const;

  // Places a control; `text` is its caption (label, button) or initial text (log). Returns the
  // control's script object, or null when the control cannot be created.
  com_ptr<ControlObject> AddControl(ControlKind kind, const std::wstring& text, int x, int y,
                                    int width, int height);

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  SkinRuntime* runtime_ = nullptr;  // the owner; outlives the window
  HWND hwnd_ = nullptr;
  std::vector<com_ptr<ControlObject>> controls_;  // control id = index + kFirstControlId
};

}  // namespace qorvin::velum
