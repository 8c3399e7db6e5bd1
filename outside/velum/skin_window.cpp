// The skin window and its controls; see skin_window.h.
#include "skin_window.h"

#include <commctrl.h>

#include <new>

#include "control_object.h"
#include "result_macros.h"
#include "skin_runtime.h"
#include "velum_module.h"

namespace qorvin::velum {

namespace {

constexpr wchar_t kWindowClass[] = L"VelumSkinWindow";
constexpr int kFirstControlId = 100;

}  // namespace

SkinWindow::~SkinWindow() { Destroy(); }

HRESULT SkinWindow::RegisterWindowClass() noexcept {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(ModuleInstance(), kWindowClass, &wc)) return S_OK;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = ModuleInstance();
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hIcon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  wc.lpszClassName = kWindowClass;
  RETURN_IF_WIN32_BOOL_FALSE(RegisterClassExW(&wc));
  return S_OK;
}

HRESULT SkinWindow::Create(SkinRuntime* runtime, const std::wstring& title, int width, int height) noexcept {
  RETURN_HR_IF(E_UNEXPECTED, hwnd_ != nullptr);
  RETURN_IF_FAILED(RegisterWindowClass());
  runtime_ = runtime;
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame = {0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  HWND hwnd = CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              ModuleInstance(), this);
  RETURN_LAST_ERROR_IF_NULL(hwnd);
  hwnd_ = hwnd;
  return S_OK;
}

void SkinWindow::Destroy() noexcept {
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
  std::wstring title(static_cast<size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  title.resize(static_cast<size_t>(GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
  return title;
}

com_ptr<ControlObject> SkinWindow::AddControl(ControlKind kind, const std::wstring& text, int x, int y,
                                              int width, int height) {
  if (!hwnd_) return nullptr;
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
  }
  const int id = kFirstControlId + static_cast<int>(controls_.size());
  HWND control = CreateWindowExW(exStyle, windowClass, kind == ControlKind::kLog ? L"" : text.c_str(),
                                 style, x, y, width, height, hwnd_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr);
  if (!control) return nullptr;
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  if (kind == ControlKind::kProgress) SendMessageW(control, PBM_SETRANGE32, 0, 100);
  if (kind == ControlKind::kLog) SendMessageW(control, EM_SETLIMITTEXT, 0, 0);
  com_ptr<ControlObject> object =
      com_ptr<ControlObject>::attach(new (std::nothrow) ControlObject(runtime_, kind, control));
  if (!object) {
    DestroyWindow(control);
    return nullptr;
  }
  controls_.push_back(object);
  if (kind == ControlKind::kLog && !text.empty()) {
    SetWindowTextW(control, text.c_str());
  }
  return object;
}

LRESULT CALLBACK SkinWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<SkinWindow*>(create->lpCreateParams)->hwnd_ = hwnd;
  }
  auto* self = reinterpret_cast<SkinWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->HandleMessage(hwnd, message, wParam, lParam);
}

// Runs on the UI thread, inside the message loop or a nested one.
LRESULT SkinWindow::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      const size_t index = static_cast<size_t>(id - kFirstControlId);
      if (id >= kFirstControlId && index < controls_.size() && lParam) {
        com_ptr<ControlObject> control = controls_[index];  // alive through the script call
        control->OnCommand(HIWORD(wParam));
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
      if (message >= WM_USER && message <= 0xBFFF && runtime_ &&
          runtime_->HandleWindowMessage(message, wParam, lParam)) {
        return 0;
      }
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace qorvin::velum
