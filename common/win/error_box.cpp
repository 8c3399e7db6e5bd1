// The error box seam: an atomic handler pointer, the message box by default.
#include "error_box.h"

#include <windows.h>

#include <atomic>

namespace qorvin {

namespace {

void MessageBoxHandler(const wchar_t* text, const wchar_t* caption) {
  MessageBoxW(nullptr, text, caption, MB_OK | MB_ICONERROR);
}

std::atomic<ErrorBoxHandler> g_handler{&MessageBoxHandler};

}  // namespace

void ShowErrorBox(const wchar_t* text, const wchar_t* caption) noexcept {
  g_handler.load()(text ? text : L"", caption ? caption : L"");
}

ErrorBoxHandler SetErrorBoxHandler(ErrorBoxHandler handler) noexcept {
  return g_handler.exchange(handler ? handler : &MessageBoxHandler);
}

}  // namespace qorvin
