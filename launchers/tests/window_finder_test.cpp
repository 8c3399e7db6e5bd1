// The shared window finder: message-only windows are found by title as well as top-level
// ones, and a top-level window wins when both carry the title. (Wine 8's plain top-level search
// also returns message-only windows, unlike Windows, so under Wine the message-only step of the
// finder cannot be told apart here; on Windows this test is what shows it.)
#include <windows.h>

#include <gtest/gtest.h>

#include "unique_handle.h"
#include "window_finder.h"

namespace {

using qorvin::FindWindowByTitle;
using qorvin::unique_hwnd;

constexpr wchar_t kClass[] = L"QorvinWindowFinderTest";
constexpr wchar_t kTitle[] = L"{5C0D5F4A-window-finder-test}";

unique_hwnd MakeWindow(HWND parent) {
  static const ATOM registered = [] {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    return RegisterClassW(&wc);
  }();
  EXPECT_NE(registered, 0);
  // Never shown: a hidden top-level window is still a top-level window.
  return unique_hwnd(CreateWindowExW(0, kClass, kTitle, parent ? 0 : WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, parent,
                                     nullptr, GetModuleHandleW(nullptr), nullptr));
}

TEST(FindWindowByTitle, FindsMessageOnlyWindowsAndPrefersTopLevelOnes) {
  EXPECT_EQ(FindWindowByTitle(nullptr), nullptr);
  EXPECT_EQ(FindWindowByTitle(kTitle), nullptr);

  unique_hwnd messageOnly = MakeWindow(HWND_MESSAGE);
  ASSERT_TRUE(messageOnly);
  EXPECT_EQ(FindWindowByTitle(kTitle), messageOnly.get());
  EXPECT_EQ(FindWindowByTitle(L"{5C0D5F4A-window-finder}"), nullptr) << "titles match exactly";

  unique_hwnd topLevel = MakeWindow(nullptr);
  ASSERT_TRUE(topLevel) << "a top-level window needs a display (error " << GetLastError() << ")";
  EXPECT_EQ(FindWindowByTitle(kTitle), topLevel.get());

  topLevel.reset();
  messageOnly.reset();
  EXPECT_EQ(FindWindowByTitle(kTitle), nullptr);
}

}  // namespace
