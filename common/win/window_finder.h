// Finding another process's window by its title. The windows the system looks for this way
// (the game box core's hidden window, the update window, ...) are message-only windows, which a
// plain top-level search never sees, so every finder looks among the top-level windows first
// and then among the message-only windows.
#pragma once

#include <windows.h>

namespace qorvin {

// Returns the first window of any class titled exactly `title`: a top-level window if there is
// one, else a message-only window; null when there is none or `title` is null.
HWND FindWindowByTitle(const wchar_t* title) noexcept;

}  // namespace qorvin
