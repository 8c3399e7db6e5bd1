// The one way the data bridges tell the user that a run-time library is missing or broken: an
// error message box with no owner. Tests replace the handler to see what would be shown without
// a box blocking the run.
#pragma once

namespace qorvin {

// text and caption are valid only during the call.
using ErrorBoxHandler = void (*)(const wchar_t* text, const wchar_t* caption);

// Shows the box through the current handler (MessageBoxW with MB_ICONERROR unless replaced).
void ShowErrorBox(const wchar_t* text, const wchar_t* caption) noexcept;

// Replaces the handler and returns the previous one; null restores the message box.
ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler) noexcept;

}  // namespace qorvin
