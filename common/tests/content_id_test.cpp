// Content ids: both kinds against digests computed independently (Python's hashlib), the piece
// sizes at their boundaries, and the files that have no id.
#include <gtest/gtest.h>

#include <algorithm>

#include "content_id.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

}  // namespace

TEST(ContentId, BothKindsMatchAnIndependentSha1) {
  struct Case {
    std::string bytes;
    const char* whole;
    const char* pieces;
  };
  const Case cases[] = {
      {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D", "0D3CED9BEC10A777AEC23CCC353A8C08A633045E"},
      // 61440 bytes: hashed whole, not by samples.
      {Bytes(61440, 1), "2787F2B5DE6A1269FF03E6D09E6E2F409A6531DD",
       "B1E76AF065C16382E908BB5BD9883FADE7CAD86E"},
      // Three pieces, the last one short.
      {Bytes(700001, 1), "D9F7A40842C2083B218037727E0F8115EF7C08EF",
       "45FFED3EBCC3E2CD126C3106408B53AC8F0DEDAA"},
  };
  ScratchDir dir(L"cid");
  for (const Case& c : cases) {
    const std::wstring path = dir / L"f.bin";
    ASSERT_TRUE(WriteFileBytes(path, c.bytes));
    EXPECT_EQ(c.whole, FileContentIdHex(path, kContentIdWhole)) << c.bytes.size();
    EXPECT_EQ(c.pieces, FileContentIdHex(path, kContentIdPieces)) << c.bytes.size();
    EXPECT_TRUE(FileMatchesContentId(path, kContentIdWhole, c.whole));
    EXPECT_TRUE(FileMatchesContentId(path, kContentIdPieces, c.pieces));
    EXPECT_FALSE(FileMatchesContentId(path, kContentIdPieces, c.whole));
    // The same ids from the bytes as they pass, in blocks that cross the piece boundaries.
    for (int kind : {1, 2}) {
      ContentIdStream stream(kind, c.bytes.size());
      size_t at = 0;
      for (size_t block = 1; at < c.bytes.size(); block = block * 5 + 3) {
        const size_t n = std::min(block, c.bytes.size() - at);
        ASSERT_TRUE(stream.Add(c.bytes.data() + at, n));
        at += n;
      }
      EXPECT_TRUE(stream.Matches(kind == 1 ? c.whole : c.pieces)) << kind << " " << c.bytes.size();
    }
  }
}

TEST(ContentId, AStreamOfAnotherLengthThanAnnouncedHasNoId) {
  const std::string bytes = Bytes(300000, 2);
  ContentId id{};
  for (int kind : {1, 2}) {
    ContentIdStream shorter(kind, bytes.size() + 1);
    ASSERT_TRUE(shorter.Add(bytes.data(), bytes.size()));
    EXPECT_FALSE(shorter.Finish(&id));
    ContentIdStream longer(kind, bytes.size() - 1);
    EXPECT_FALSE(longer.Add(bytes.data(), bytes.size()));
    EXPECT_FALSE(longer.Finish(&id));
    ContentIdStream empty(kind, 0);
    EXPECT_FALSE(empty.Finish(&id));
  }
}

TEST(ContentId, AFileWithoutContentHasNoIdAndMatchesNothing) {
  ScratchDir dir(L"cid");
  const std::string zeros(40, '0');
  ASSERT_TRUE(WriteFileBytes(dir / L"empty", ""));
  ASSERT_TRUE(WriteFileBytes(dir / L"abc", "abc"));
  for (const std::wstring& path : {dir / L"empty", dir / L"missing"}) {
    EXPECT_EQ(zeros, FileContentIdHex(path, kContentIdWhole));
    EXPECT_EQ(zeros, FileContentIdHex(path, kContentIdPieces));
    EXPECT_FALSE(FileMatchesContentId(path, kContentIdWhole, zeros));
  }
  EXPECT_EQ("", FileContentIdHex(dir / L"abc", 3));
  // Lower case, short and unknown kinds never match, even for the right digest.
  EXPECT_FALSE(FileMatchesContentId(dir / L"abc", kContentIdWhole,
                                    "a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_FALSE(FileMatchesContentId(dir / L"abc", kContentIdWhole, "A9993E36"));
  EXPECT_FALSE(FileMatchesContentId(dir / L"abc", 4, "A9993E364706816ABA3E25717850C26C9CD0D89D"));
}

TEST(ContentId, PieceSizeDoublesUntilAtMost512PiecesOr2MB) {
  constexpr uint64_t MB = 1024 * 1024;
  EXPECT_EQ(0x40000u, PieceSizeFor(1));
  EXPECT_EQ(0x40000u, PieceSizeFor(128 * MB));      // exactly 512 pieces
  EXPECT_EQ(0x80000u, PieceSizeFor(128 * MB + 1));  // 513 would be too many
  EXPECT_EQ(0x80000u, PieceSizeFor(200 * MB));
  EXPECT_EQ(0x200000u, PieceSizeFor(2048 * MB));    // capped: 1024 pieces of 2 MB
}
