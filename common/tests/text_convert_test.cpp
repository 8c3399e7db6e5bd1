// The text conversions: each code page both ways, strict and lenient decoding of invalid bytes,
// characters a code page lacks, the thread's ANSI code page, ASCII-only texts, and the maker's
// servers' text (UTF-8 when valid, else GBK).
#include <windows.h>

#include <gtest/gtest.h>

#include "server_text.h"
#include "text_convert.h"

using namespace qorvin;

namespace {

const std::wstring kChinese = L"\x6e38\x620f caf\xe9";  // "游戏 café"
const std::string kChineseUtf8 = "\xe6\xb8\xb8\xe6\x88\x8f caf\xc3\xa9";
const std::string kGameGbk = "\xd3\xce\xcf\xb7";  // "游戏" in GBK
const std::string kInvalidUtf8 = "a\xff" "b";

}  // namespace

TEST(TextConvert, ConvertsBothWaysInEachCodePage) {
  EXPECT_EQ(ToUtf8(kChinese), kChineseUtf8);
  EXPECT_EQ(FromUtf8(kChineseUtf8), kChinese);
  EXPECT_EQ(FromUtf8(kChineseUtf8, Decoding::kStrict), kChinese);
  EXPECT_EQ(ToCodePage(936, L"\x6e38\x620f"), kGameGbk);
  EXPECT_EQ(FromCodePage(936, kGameGbk), L"\x6e38\x620f");
  // Embedded zeros are text like any other.
  EXPECT_EQ(ToUtf8(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
  for (const unsigned codePage : {static_cast<unsigned>(CP_UTF8), 936u, 1252u}) {
    EXPECT_EQ(FromCodePage(codePage, ""), L"") << codePage;
    EXPECT_EQ(ToCodePage(codePage, L""), "") << codePage;
  }
}

TEST(TextConvert, InvalidBytesFailStrictlyAndAreReplacedLeniently) {
  EXPECT_EQ(FromUtf8(kInvalidUtf8, Decoding::kStrict), L"");
  EXPECT_EQ(FromUtf8(kInvalidUtf8), L"a\xfffd" L"b");
  // A character the code page lacks becomes its default character: never a partial text.
  EXPECT_EQ(ToCodePage(1252, L"x\x6e38y"), "x?y");
}

TEST(TextConvert, AnsiFollowsTheThreadsCodePage) {
  const LCID before = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), SORT_DEFAULT)));
  const std::string narrow = ToAnsi(L"\x6e38\x620f");
  const std::wstring wide = FromAnsi(kGameGbk);
  SetThreadLocale(before);
  EXPECT_EQ(narrow, kGameGbk);
  EXPECT_EQ(wide, L"\x6e38\x620f");
}

TEST(TextConvert, AsciiTextsKeepAsciiAndMarkEverythingElse) {
  EXPECT_EQ(WidenAscii("12ab-_."), L"12ab-_.");
  EXPECT_EQ(NarrowAscii(L"0123abcdef"), "0123abcdef");
  EXPECT_EQ(NarrowAscii(L"12\x00e9\x6e38"), "12??");
}

TEST(ServerText, IsUtf8WhenValidElseGbk) {
  EXPECT_TRUE(IsUtf8Text(""));
  EXPECT_TRUE(IsUtf8Text(kChineseUtf8));
  EXPECT_FALSE(IsUtf8Text(kGameGbk));
  EXPECT_EQ(WidenServerText(kChineseUtf8), kChinese);
  EXPECT_EQ(WidenServerText(kGameGbk), L"\x6e38\x620f");
}
