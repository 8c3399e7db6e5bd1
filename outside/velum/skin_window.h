// The skin's window: one plain top-level window with the controls a skin can place on it: Win32
// and common controls (label, button, list, progress bar, multi-line log, edit box, tabs) and
// our own drawn ones (tile list, picture, markup text, in controls/). Controls may belong to a
// page; the window shows one page at a time and the controls of no page always. Each control reaches the script as a
// ControlObject; the control's events (a click, a selection) call the script functions the
// skin assigned to it. Window messages from WM_USER up, closing and destruction are handed to
// the runtime, which owns this window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "window_impl.h"

namespace qorvin::velum {

class SkinRuntime;
class ControlObject;

enum class ControlKind { kLabel, kButton, kList, kProgress, kLog, kEdit, kText, kImage, kPicture, kTiles, kTabs };

// The kind a layout element or script names ("label", "tiles", ...); false for anything else.
bool ControlKindFromName(const std::wstring& name, ControlKind* kind) noexcept;

class SkinWindow : public WindowImpl<SkinWindow> {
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
  // The control with this id; null when none has it.
  com_ptr<ControlObject> FindControl(const std::wstring& id) const;

  // Shows the controls of `page` (and those of no page), hides those of the other pages, and
  // moves every tab bar to that page's tab.
  void ShowPage(const std::wstring& page) noexcept;
  const std::wstring& currentPage() const noexcept { return currentPage_; }
  // Shows or hides one control by its page (after its page changed).
  void ApplyPage(ControlObject* control) noexcept;

  // Writes the client area as a PNG file. `file` must be a plain file name ending in ".png";
  // it is written into `folder`. Returns "" or why nothing was written.
  std::wstring Snapshot(const std::wstring& folder, const std::wstring& file) const;

 private:
  // The window procedure (window_impl.h): the window is hwnd_ from WM_NCCREATE to WM_NCDESTROY.
  friend class WindowImpl<SkinWindow>;
  static SkinWindow* AttachWindow(HWND hwnd, const CREATESTRUCTW& create) noexcept;
  LRESULT OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void OnFinalMessage(HWND) noexcept { hwnd_ = nullptr; }

  SkinRuntime* runtime_ = nullptr;  // the owner; outlives the window
  HWND hwnd_ = nullptr;
  std::vector<com_ptr<ControlObject>> controls_;  // control id = index + kFirstControlId
  std::wstring currentPage_;
};

}  // namespace qorvin::velum
