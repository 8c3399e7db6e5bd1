// The engine's flash view: the demo's flash files it accepts and refuses, and a loaded movie
// whose clock follows the performance counter while the view paints frames.
#include <windows.h>

#include <gtest/gtest.h>

#include "flash_view.h"
#include "test_paths.h"

namespace qorvin::velum {
namespace {

using qorvin::testing::ScratchDir;

// A successful parse accepts keys it does not know, such as other=x, and ignores them. The color
// value is three pairs of hex digits in red, green, blue order, so 3A8FE0 gives RGB(0x3a, 0x8f,
// 0xe0).
TEST(FlashMovie, ReadsItsKeysAndRefusesWhatIsNotAMovie) {
  FlashMovie movie;
  ASSERT_TRUE(ParseFlashMovie("QFLASH 1\r\ntitle=Snake Run\r\ncolor=3A8FE0\r\nspeed=150\r\ntone=550\r\nother=x\r\n", &movie));
  EXPECT_EQ(movie.title, L"Snake Run");
  EXPECT_EQ(movie.color, RGB(0x3a, 0x8f, 0xe0));
  EXPECT_EQ(movie.speed, 150);
  EXPECT_EQ(movie.tone, 550);
  // The same movie object is reused here, yet tone reads 0 and not the 550 from before. A
  // successful parse therefore sets every key it does not find to its default.
  ASSERT_TRUE(ParseFlashMovie("QFLASH 1", &movie));  // every key has a default
  EXPECT_EQ(movie.tone, 0);

  // The refused texts are: an empty text, a header that is not "QFLASH 1", a color that is not six
  // hex digits, a speed of zero or below, a tone too large to hold, and a line with no '='.
  for (const char* bad : {"", "FWS\x09", "QFLASH 2\r\n", "QFLASH 1\r\ncolor=12345\r\n", "QFLASH 1\r\ncolor=GG0000\r\n",
                          "QFLASH 1\r\nspeed=0\r\n", "QFLASH 1\r\nspeed=-5\r\n", "QFLASH 1\r\ntone=99999999999\r\n",
                          "QFLASH 1\r\nno equals sign\r\n"}) {
    EXPECT_FALSE(ParseFlashMovie(bad, &movie)) << bad;
  }
}

// Calls a member of the view's script object by name.
HRESULT Member(IDispatch* object, const wchar_t* name, WORD flags, VARIANT* arg, VARIANT* result) {
  // The DISPID is looked up by name first; a failed lookup returns its HRESULT and nothing is
  // invoked.
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  // At most one positional argument and no named ones; a null arg gives a call with no arguments.
  DISPPARAMS params = {arg, nullptr, arg ? 1u : 0u, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

LONG Number(IDispatch* view, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  // A failed get is recorded as a test failure, but the function still goes on to read the value.
  EXPECT_EQ(Member(view, name, DISPATCH_PROPERTYGET, nullptr, &value), S_OK);
  // The value is converted in place, so the number a property returns comes back as a LONG.
  VariantChangeType(&value, &value, 0, VT_I4);
  return V_I4(&value);
}

TEST(FlashView, PlaysAMovieOnThePerformanceCounterClock) {
  HWND window = CreateWindowExW(0, L"STATIC", L"flash view test", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  FlashView* view = FlashView::Create(window, 0, 0, 300, 200);
  ASSERT_NE(view, nullptr);
  ScratchDir dir;
  // game.swf holds a valid movie, while other.swf starts with other bytes, so loading it must be
  // refused.
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(dir / L"game.swf", "QFLASH 1\r\ntitle=Test\r\nspeed=100\r\n"));
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(dir / L"other.swf", "FWS not ours"));

  VARIANT path, result;
  VariantInit(&result);
  V_VT(&path) = VT_BSTR;
  V_BSTR(&path) = SysAllocString((dir / L"other.swf").c_str());
  ASSERT_EQ(Member(view, L"load", DISPATCH_METHOD, &path, &result), S_OK);
  // A refused load leaves no movie playing, so the clock stays at 0.
  EXPECT_EQ(V_BOOL(&result), VARIANT_FALSE);
  EXPECT_EQ(Number(view, L"clock"), 0);
  SysFreeString(V_BSTR(&path));

  V_BSTR(&path) = SysAllocString((dir / L"game.swf").c_str());
  ASSERT_EQ(Member(view, L"load", DISPATCH_METHOD, &path, &result), S_OK);
  SysFreeString(V_BSTR(&path));
  EXPECT_EQ(V_BOOL(&result), VARIANT_TRUE);
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  // The counter is read before the first clock read and again after the last, so the counted span
  // brackets both reads.
  QueryPerformanceCounter(&before);
  const LONG start = Number(view, L"clock");
  const DWORD until = GetTickCount() + 600;
  // Messages are pumped for about 600 ms so the view can run its frames on this thread; the Sleep
  // keeps the loop from spinning.
  while (GetTickCount() < until) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
  const LONG end = Number(view, L"clock");
  QueryPerformanceCounter(&after);
  // Ticks become milliseconds by multiplying before dividing. For example, a frequency of
  // 10,000,000 and a difference of 6,050,000 ticks give 605.
  const LONG counted = static_cast<LONG>((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart);
  // The clock is the counter's time since load, within the reads' own spacing.
  EXPECT_NEAR(end - start, counted, 30);
  // In about 600 ms of pumping, the view must have painted at least four frames.
  EXPECT_GT(Number(view, L"frames"), 3);

  Member(view, L"stop", DISPATCH_METHOD, nullptr, nullptr);
  // Stopping the movie resets the clock to 0.
  EXPECT_EQ(Number(view, L"clock"), 0);
  // The view's window goes with the skin's; the script's object stays valid and plays nothing.
  DestroyWindow(window);
  V_BSTR(&path) = SysAllocString((dir / L"game.swf").c_str());
  ASSERT_EQ(Member(view, L"load", DISPATCH_METHOD, &path, &result), S_OK);
  SysFreeString(V_BSTR(&path));
  // Once its window is gone, the view refuses even a valid movie.
  EXPECT_EQ(V_BOOL(&result), VARIANT_FALSE);
  // This drops the reference that Create handed out.
  view->Release();
}

}  // namespace
}  // namespace qorvin::velum
