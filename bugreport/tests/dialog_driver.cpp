// Finding and answering dialogs of other processes (see dialog_driver.h).
#include "dialog_driver.h"

namespace qorvin::testing {
namespace {

// Passed to Visit through the LPARAM. A pid of 0 matches any process, and found stays null until a
// match.
struct Search {
  const wchar_t* caption;
  DWORD pid;
  HWND found;
};

BOOL CALLBACK Visit(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<Search*>(param);
  wchar_t className[16] = {};
  GetClassNameW(window, className, 16);
  // #32770 is the system dialog class, which message boxes also use; hidden windows are skipped.
  if (lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  if (lstrcmpW(title, search->caption) != 0) return TRUE;
  if (search->pid && WindowProcess(window) != search->pid) return TRUE;
  search->found = window;
  // Returning FALSE stops EnumWindows at the first match.
  return FALSE;
}

BOOL CALLBACK CollectStatic(HWND child, LPARAM param) {
  wchar_t className[16] = {};
  GetClassNameW(child, className, 16);
  // Class names are compared without regard to case. Static controls with empty text add nothing,
  // and each later text is preceded by a new line.
  if (lstrcmpiW(className, L"Static") == 0) {
    wchar_t text[1024] = {};
    GetWindowTextW(child, text, 1024);
    if (text[0]) {
      auto* out = reinterpret_cast<std::wstring*>(param);
      if (!out->empty()) *out += L"\n";
      *out += text;
    }
  }
  return TRUE;
}

}  // namespace

DWORD WindowProcess(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  return pid;
}

HWND WaitForDialog(const wchar_t* caption, DWORD pid, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    Search search{caption, pid, nullptr};
    EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
    if (search.found) return search.found;
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap. The search
    // repeats every 50 ms.
    if (GetTickCount() - start > timeoutMs) return nullptr;
    Sleep(50);
  }
}

std::wstring DialogStaticText(HWND dialog) {
  std::wstring text;
  EnumChildWindows(dialog, &CollectStatic, reinterpret_cast<LPARAM>(&text));
  return text;
}

std::wstring DialogItemText(HWND dialog, int id) {
  wchar_t text[256] = {};
  GetDlgItemTextW(dialog, id, text, 256);
  return text;
}

void PressDialogButton(HWND dialog, int id) {
  // Posting returns at once, so a dialog whose process ends on the click cannot block the caller.
  // The message carries the id, BN_CLICKED and the button's handle, as a real click does.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

}  // namespace qorvin::testing
