// Finding a window by title among the top-level and then the message-only windows; see
// window_finder.h.
#include "window_finder.h"

namespace qorvin {

HWND FindWindowByTitle(const wchar_t* title) noexcept {
  if (!title) return nullptr;
  if (HWND window = FindWindowExW(nullptr, nullptr, nullptr, title)) return window;
  return FindWindowExW(HWND_MESSAGE, nullptr, nullptr, title);
}

}  // namespace qorvin
