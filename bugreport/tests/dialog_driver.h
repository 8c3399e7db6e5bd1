// Answering another process's dialogs and message boxes from a test, as a user would: find the
// dialog by its caption (and process), read its texts, press one of its buttons.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin::testing {

// Waits up to `timeoutMs` for a visible dialog (class "#32770") titled `caption`, of process
// `pid` (0: any process). Null on time-out.
HWND WaitForDialog(const wchar_t* caption, DWORD pid, DWORD timeoutMs);

// The texts of the dialog's static controls, joined by new lines.
std::wstring DialogStaticText(HWND dialog);

// The text of one of its controls.
std::wstring DialogItemText(HWND dialog, int id);

// Presses the button `id` (posts its click to the dialog).
void PressDialogButton(HWND dialog, int id);

// The owning process of a window.
DWORD WindowProcess(HWND window);

}  // namespace qorvin::testing
