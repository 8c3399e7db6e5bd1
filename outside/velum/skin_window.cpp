// The skin window and its controls; see skin_window.h.
#include "skin_window.h"

#include <commctrl.h>

#include <new>

#include "confined_path.h"
#include "control_object.h"
#include "controls/markup_text.h"
#include "controls/picture_box.h"
#include "controls/pictures.h"
#include "controls/tile_list.h"
#include "whole_file.h"
#include "result_macros.h"
#include "skin_runtime.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {

// RegisterWindowClass registers this class once per module.
constexpr wchar_t kWindowClass[] = L"VelumSkinWindow";
// A control's id is 100 plus its index in controls_, so the third control gets 102. WM_COMMAND and
// WM_NOTIFY map the id back to that index.
constexpr int kFirstControlId = 100;
// AddControl returns null once 4096 controls exist.
constexpr size_t kMaxControls = 4096;

}  // namespace

// The match is exact and case-sensitive: "Label" finds nothing, returns false and leaves *kind
// untouched.
bool ControlKindFromName(const std::wstring& name, ControlKind* kind) noexcept {
  static const struct {
    const wchar_t* name;
    ControlKind kind;
  } kKinds[] = {{L"label", ControlKind::kLabel},     {L"button", ControlKind::kButton},
                {L"list", ControlKind::kList},       {L"progress", ControlKind::kProgress},
                {L"log", ControlKind::kLog},         {L"edit", ControlKind::kEdit},
                {L"text", ControlKind::kText},       {L"image", ControlKind::kImage},
                {L"picture", ControlKind::kPicture}, {L"tiles", ControlKind::kTiles},
                {L"tabs", ControlKind::kTabs}};
  for (const auto& entry : kKinds) {
    if (name == entry.name) {
      *kind = entry.kind;
      return true;
    }
  }
  return false;
}

SkinWindow::~SkinWindow() { Destroy(); }

HRESULT SkinWindow::RegisterWindowClass() noexcept {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  // An existing registration counts as success, so repeated calls are harmless.
  if (GetClassInfoExW(ModuleInstance(), kWindowClass, &wc)) return S_OK;
  wc.lpfnWndProc = Procedure;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  // A system color index plus one is the form WNDCLASSEX accepts as a background brush.
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kWindowClass;
  RETURN_IF_WIN32_BOOL_FALSE(RegisterClassExW(&wc));
  return S_OK;
}

HRESULT SkinWindow::Create(SkinRuntime* runtime, const std::wstring& title, int width, int height) noexcept {
  // Each SkinWindow has at most one window; Destroy must run before another Create.
  RETURN_HR_IF(E_UNEXPECTED, hwnd_ != nullptr);
  RETURN_IF_FAILED(RegisterWindowClass());
  runtime_ = runtime;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame = {0, 0, width, height};
  // width and height are the client size, and the frame is grown to fit around them. For example,
  // 480 by 120 client pixels become a larger outer window.
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              ModuleInstance(), this);
  RETURN_LAST_ERROR_IF_NULL(hwnd);
  // AttachWindow already stored the handle during creation; this covers the case where it received
  // no object.
  hwnd_ = hwnd;
  return S_OK;
}

void SkinWindow::Destroy() noexcept {
  // The control objects are detached before the parent window, and with it the child controls, is
  // destroyed.
  for (auto& control : controls_) control->Detach();
  controls_.clear();
  if (HWND hwnd = hwnd_) {
    DestroyWindow(hwnd);  // WM_NCDESTROY clears hwnd_
    hwnd_ = nullptr;
  }
}

void SkinWindow::Show() noexcept {
  if (!hwnd_) return;
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

void SkinWindow::BringToFront() noexcept {
  if (!hwnd_) return;
  // A minimized window is restored before it is brought forward.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  BringWindowToTop(hwnd_);
}

void SkinWindow::SetTitle(const std::wstring& title) noexcept {
  if (hwnd_) SetWindowTextW(hwnd_, title.c_str());
}

std::wstring SkinWindow::Title() const {
  if (!hwnd_) return {};
  // One extra character leaves room for the terminator; the resize keeps only the characters
  // actually copied.
  std::wstring title(static_cast<size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  title.resize(static_cast<size_t>(GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
  return title;
}

com_ptr<ControlObject> SkinWindow::AddControl(ControlKind kind, const std::wstring& text, int x, int y,
                                              int width, int height) {
  if (!hwnd_ || controls_.size() >= kMaxControls) return nullptr;
  const wchar_t* windowClass = L"STATIC";
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  switch (kind) {
    case ControlKind::kLabel:
      style |= SS_LEFT | SS_NOPREFIX;
      break;
    case ControlKind::kButton:
      windowClass = L"BUTTON";
      style |= BS_PUSHBUTTON | WS_TABSTOP;
      break;
    case ControlKind::kList:
      windowClass = L"LISTBOX";
      style |= LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_TABSTOP;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::kProgress:
      windowClass = PROGRESS_CLASSW;
      break;
    case ControlKind::kLog:
      windowClass = L"EDIT";
      style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::kEdit:
      windowClass = L"EDIT";
      style |= ES_AUTOHSCROLL | WS_TABSTOP;
      exStyle = WS_EX_CLIENTEDGE;
      break;
    case ControlKind::kTabs:
      windowClass = WC_TABCONTROLW;
      style |= WS_TABSTOP | WS_CLIPSIBLINGS;
      break;
    case ControlKind::kText:
    case ControlKind::kImage:
    case ControlKind::kPicture:
    case ControlKind::kTiles:
      windowClass = nullptr;  // drawn by us
      break;
  }
  // The id matches the index that push_back will give this control, and a control that fails to be
  // created does not take an index.
  const int id = kFirstControlId + static_cast<int>(controls_.size());
  HWND control = nullptr;
  if (kind == ControlKind::kTiles) {
    control = TileList::Create(hwnd_, id, x, y, width, height);
  } else if (kind == ControlKind::kImage || kind == ControlKind::kPicture) {
    control = PictureBox::Create(hwnd_, id, x, y, width, height, kind == ControlKind::kPicture);
  } else if (kind == ControlKind::kText) {
    control = MarkupText::Create(hwnd_, id, x, y, width, height);
    // Only label, button, edit and text controls use `text` at creation; the log gets its text
    // after its limit is lifted below, and tabs, images and tiles ignore it.
    if (control) MarkupText::From(control)->SetMarkup(text);
  } else {
    control = CreateWindowExW(exStyle, windowClass, kind == ControlKind::kLog ? L"" : text.c_str(), style, x, y,
                              width, height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                              ModuleInstance(), nullptr);
  }
  if (!control) return nullptr;
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  // A progress bar runs from 0 to 100.
  if (kind == ControlKind::kProgress) SendMessageW(control, PBM_SETRANGE32, 0, 100);
  // A limit of 0 sets the edit control's maximum text size, so the log is not cut at the default.
  if (kind == ControlKind::kLog) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
  com_ptr<ControlObject> object =
      com_ptr<ControlObject>::attach(new (std::nothrow) ControlObject(runtime_, kind, control));
  // When the object cannot be made, the window just created is destroyed so that no control exists
  // without an entry in controls_.
  if (!object) {
    DestroyWindow(control);
    return nullptr;
  }
  controls_.push_back(object);
  object->Attach();
  if (kind == ControlKind::kTabs) {
    // A tab bar goes below the page controls it frames, so they draw over it.
    SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (kind == ControlKind::kLog && !text.empty()) {
    SetWindowTextW(control, text.c_str());
  }
  return object;
}

com_ptr<ControlObject> SkinWindow::FindControl(const std::wstring& id) const {
  // An empty id never matches, and the first control with a duplicate id wins.
  if (id.empty()) return nullptr;
  for (const auto& control : controls_) {
    if (control->id() == id) return control;
  }
  return nullptr;
}

void SkinWindow::ShowPage(const std::wstring& page) noexcept {
  currentPage_ = page;
  for (const auto& control : controls_) {
    ApplyPage(control.get());
    control->SyncTab(page);
  }
}

void SkinWindow::ApplyPage(ControlObject* control) noexcept {
  // Controls without a page are never shown or hidden by paging.
  if (control->page().empty() || !control->hwnd()) return;
  // SW_SHOWNA shows a control without activating it.
  ShowWindow(control->hwnd(), control->page() == currentPage_ ? SW_SHOWNA : SW_HIDE);
}

std::wstring SkinWindow::Snapshot(const std::wstring& folder, const std::wstring& file) const {
  if (!hwnd_) return L"the window is gone";
  if (folder.empty()) return L"no snapshot folder was given (QORVIN_SNAPSHOT_DIR)";
  if (!IsPlainFullPath(NormalizeSeparators(folder))) return L"the snapshot folder is not a plain full path";
  // The name must end in ".png" in any letter case and be longer than four characters, so ".png"
  // alone is refused.
  const bool png = file.size() > 4 && _wcsicmp(file.c_str() + file.size() - 4, L".png") == 0;
  if (!png || file.find_first_of(L"\\/") != std::wstring::npos || !IsConfinedRelativePath(file)) {
    return L"a snapshot is a plain file name ending in .png";
  }
  const std::wstring target = NormalizeSeparators(folder) + L"\\" + file;
  Image image;
  if (!CaptureClientArea(hwnd_, &image)) return L"the window's pixels cannot be read";
  std::string bytes;
  if (EncodePng(image, &bytes) != ImageError::kOk) return L"the picture cannot be encoded";
  // Only the last folder level is created, and a failure here is ignored because the folder may
  // exist; the write below reports any real problem.
  CreateDirectoryW(NormalizeSeparators(folder).c_str(), nullptr);  // one level; may exist
  const DWORD error = WriteWholeFileAtomically(target.c_str(), bytes.data(), bytes.size());
  if (error != 0) return L"the snapshot cannot be written (error " + std::to_wstring(error) + L")";
  // An empty string means the snapshot was written.
  return L"";
}

SkinWindow* SkinWindow::AttachWindow(HWND hwnd, const CREATESTRUCTW& create) noexcept {
  auto* self = static_cast<SkinWindow*>(create.lpCreateParams);
  // The handle is stored here, during CreateWindowExW, so messages sent while the window is being
  // made already find it.
  if (self) self->hwnd_ = hwnd;
  return self;
}

// Runs on the UI thread, inside the message loop or a nested one.
LRESULT SkinWindow::OnMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // A nonzero lParam marks a message from a control rather than from a menu or accelerator.
      // The id test runs before the index is used, so an id below 100 never indexes.
      const size_t index = static_cast<size_t>(id - kFirstControlId);
      if (id >= kFirstControlId && index < controls_.size() && lParam) {
        com_ptr<ControlObject> control = controls_[index];  // alive through the script call
        control->OnCommand(HIWORD(wParam));
        return 0;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // A null header gives index = size, which fails the bounds check.
      const size_t index = header ? static_cast<size_t>(header->idFrom - kFirstControlId) : controls_.size();
      if (header && header->idFrom >= kFirstControlId && index < controls_.size() &&
          controls_[index]->hwnd() == header->hwndFrom) {
        com_ptr<ControlObject> control = controls_[index];
        control->OnNotify(header->code);
        return 0;
      }
      break;
    }
    case WM_CLOSE:
      if (runtime_) runtime_->OnWindowClose();
      return 0;  // the runtime decides; the window goes when the skin closes
    case WM_DESTROY:
      if (runtime_) runtime_->OnWindowDestroyed();
      return 0;
    default:
      // Messages from WM_USER to 0xBFFF go to the runtime's script handlers; a message with no
      // handler falls through to DefWindowProcW.
      if (message >= WM_USER && message <= 0xBFFF && runtime_ &&
          runtime_->HandleWindowMessage(message, wParam, lParam)) {
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace qorvin::velum
