// Unpacking zip archives: ordinary archives land below the target folder byte for byte, and
// hostile ones (names that climb out, lying sizes, broken CRCs, too many or too large entries)
// are refused without a file appearing outside the target.
#include <windows.h>

#include <gtest/gtest.h>


#include "mini_unzip.h"
#include "test_paths.h"
#include "zip_fixture.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

// Any result other than INVALID_FILE_ATTRIBUTES counts as present, so folders are reported as well
// as files. A path that cannot be queried counts as absent.
bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Gives deterministic filler: each byte is the low eight bits of i*131 + seed*7 + i/512. With seed
// 1, byte 0 is 7, byte 1 is 138 and byte 512 is 8, so different seeds give different contents of
// the same length.
std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
  return s;
}

// The folder must end with a separator, because the wildcard is appended directly. A folder that
// cannot be listed, one that does not exist for example, counts as empty. The "." and ".." entries
// that a directory listing reports are skipped.
bool FolderIsEmpty(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((folder + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return true;
  bool empty = true;
  do {
    if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0) empty = false;
  } while (FindNextFileW(find, &found));
  FindClose(find);
  return empty;
}

}  // namespace

TEST(MiniUnzip, UnpacksFilesAndFoldersByteForByte) {
  ScratchDir dir(L"unz");
  // The large entry is placed two levels deep, under a folder that has no entry of its own in the
  // archive.
  const std::string big = Bytes(300000, 1);
  ASSERT_TRUE(WriteZip(dir / L"a.zip", {{"top.txt", "hello"},
                                        {"sub", "", true},
                                        {"sub/deeper/big.bin", big},
                                        {"sub\\back.txt", "backslash separator"},
                                        {"empty.txt", ""}}));
  const std::wstring out = dir / L"out\\nested";  // created with its parents
  // A default-constructed MiniUnzipLimits is used, so only the default bounds apply here.
  ASSERT_EQ(kUnzipOk, MiniUnzip(dir / L"a.zip", out, MiniUnzipLimits()));
  std::string got;
  ASSERT_TRUE(ReadFileBytes(out + L"\\top.txt", &got));
  EXPECT_EQ("hello", got);
  // "deeper" is named by no entry of its own, so the unpacking has to create it from the file's
  // path.
  ASSERT_TRUE(ReadFileBytes(out + L"\\sub\\deeper\\big.bin", &got));
  EXPECT_TRUE(got == big);
  // A name written with a backslash lands in the same "sub" folder as the names written with
  // forward slashes.
  ASSERT_TRUE(ReadFileBytes(out + L"\\sub\\back.txt", &got));
  EXPECT_EQ("backslash separator", got);
  ASSERT_TRUE(ReadFileBytes(out + L"\\empty.txt", &got));
  EXPECT_EQ("", got);

  // Unpacking again overwrites, read-only files included; the narrow entry point does the same.
  SetFileAttributesW((out + L"\\top.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  // Each wchar_t is copied into a char, which keeps the path only while it is plain ASCII.
  // dir.path() is joined to "a.zip" with no separator, so it has to end with one.
  const std::string zipA = std::string(dir.path().begin(), dir.path().end()) + "a.zip";
  const std::string outA = std::string(out.begin(), out.end());
  // The narrow entry point takes only the archive and the target, with no limits argument.
  EXPECT_EQ(kUnzipOk, mini_unzip_dll(zipA.c_str(), outA.c_str()));
  ASSERT_TRUE(ReadFileBytes(out + L"\\top.txt", &got));
  // The content is the same either way. The point is that the call succeeded over the read-only
  // attribute and the file can still be read.
  EXPECT_EQ("hello", got);
}

TEST(MiniUnzip, RefusesNamesThatLeaveTheTargetAndWritesNothing) {
  // Each name is either a way out of the target or a form the file system would alter or treat
  // specially. The list covers parent steps, rooted and drive-relative paths, a stream suffix, "."
  // and empty components, all-dot and dot-space components, a control character, a wildcard, and
  // the empty name.
  const char* const kNames[] = {
      "../evil.txt", "..\\evil.txt", "a/../../evil.txt", "/evil.txt", "\\evil.txt",
      "C:/evil.txt", "c:evil.txt", "a/b.txt:stream", "a/./b.txt", "a//b.txt",
      "a/.../b.txt", "a/b. /c.txt", "a/b\x01.txt", "a/b?.txt", "",
  };
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    // A fresh scratch folder per name keeps a file from an earlier name from hiding or faking a
    // result.
    ScratchDir dir(L"unz");
    // A harmless entry first: the whole archive is refused before anything is written.
    ASSERT_TRUE(WriteZip(dir / L"bad.zip", {{"first.txt", "ok"}, {name, "payload"}}));
    // "out" exists beforehand, so an empty listing means nothing was written, not that the folder
    // is missing.
    CreateDirectoryW((dir / L"out").c_str(), nullptr);
    EXPECT_EQ(kUnzipUnsafeEntry, MiniUnzip(dir / L"bad.zip", dir / L"out", MiniUnzipLimits()));
    EXPECT_TRUE(FolderIsEmpty(dir / L"out\\"));
    // evil.txt is the place where a name that climbs one level out of "out" would land.
    EXPECT_FALSE(Exists(dir / L"evil.txt"));
  }
}

// With a top folder the archive fills that one folder: its entries land without the top folder
// (named in any case), and one entry anywhere else refuses the whole archive.
TEST(MiniUnzip, ATopFolderConfinesTheArchiveToIt) {
  ScratchDir dir(L"unz");
  // The folder entry is "kind/" and the file entry is "Kind/", so the top folder has to match
  // regardless of case.
  ASSERT_TRUE(WriteZip(dir / L"own.zip", {{"kind/", "", true}, {"Kind/prog.exe", "program"}, {"kind/roms/x.nes", "rom"}}));
  ASSERT_EQ(kUnzipOk, MiniUnzip(dir / L"own.zip", dir / L"out\\kind", MiniUnzipLimits(), L"kind"));
  std::string got;
  ASSERT_TRUE(ReadFileBytes(dir / L"out\\kind\\prog.exe", &got));
  EXPECT_EQ("program", got);
  EXPECT_TRUE(Exists(dir / L"out\\kind\\roms\\x.nes"));
  // No kind\kind folder appears, which shows that the top folder was stripped from the paths
  // rather than kept.
  EXPECT_FALSE(Exists(dir / L"out\\kind\\kind"));

  // The cases are a sibling folder, a file at the root, a folder that only begins with "kind", the
  // bare top name used as a file, and "kind." which Windows trims to "kind".
  const char* const kElsewhere[] = {"other/prog.exe", "prog.exe", "kindred/prog.exe", "kind", "kind./prog.exe"};
  for (const char* name : kElsewhere) {
    SCOPED_TRACE(name);
    // bad.zip is rewritten on each pass. Its first entry sits properly inside "kind", so the
    // refusal has to cover the whole archive.
    ASSERT_TRUE(WriteZip(dir / L"bad.zip", {{"kind/first.txt", "ok"}, {name, "replaced"}}));
    EXPECT_EQ(kUnzipUnsafeEntry, MiniUnzip(dir / L"bad.zip", dir / L"bad\\kind", MiniUnzipLimits(), L"kind"));
    // Not even the parent "bad" folder may exist, so no target folder is created until every entry
    // has passed.
    EXPECT_FALSE(Exists(dir / L"bad"));
  }
  // A top folder containing a separator is an argument error, even though own.zip itself unpacks
  // correctly.
  EXPECT_EQ(kUnzipBadArgument, MiniUnzip(dir / L"own.zip", dir / L"o", MiniUnzipLimits(), L"a\\b"));
}

TEST(MiniUnzip, RefusesArchivesBeyondTheLimits) {
  ScratchDir dir(L"unz");
  MiniUnzipLimits small;
  small.maxTotalBytes = 100000;
  small.maxEntries = 3;

  // Each 60000-byte entry fits alone, but together they make 120000, over maxTotalBytes of 100000,
  // so the check has to count the sum.
  ASSERT_TRUE(WriteZip(dir / L"large.zip", {{"a.bin", Bytes(60000, 1)}, {"b.bin", Bytes(60000, 2)}}));
  EXPECT_EQ(kUnzipTooLarge, MiniUnzip(dir / L"large.zip", dir / L"o1", small));
  // a.bin alone would fit, so its absence shows the size check runs before anything is extracted.
  EXPECT_FALSE(Exists(dir / L"o1\\a.bin"));

  // Four one-byte entries are far under the byte limit but one over maxEntries of 3.
  ASSERT_TRUE(WriteZip(dir / L"many.zip", {{"1", "x"}, {"2", "x"}, {"3", "x"}, {"4", "x"}}));
  EXPECT_EQ(kUnzipTooLarge, MiniUnzip(dir / L"many.zip", dir / L"o2", small));

  // A header that understates the size: inflating stops at the stated size, the CRC of the
  // whole data then fails and the file is removed, however well the data compresses.
  const std::string bomb(5 * 1000 * 1000, 'A');
  // The stated 1000 bytes pass maxTotalBytes easily, so the expected code is kUnzipCorrupt rather
  // than kUnzipTooLarge.
  ASSERT_TRUE(WriteZip(dir / L"bomb.zip", {{"bomb.bin", bomb, false, true, 1000, Crc32Of(bomb)}}));
  EXPECT_EQ(kUnzipCorrupt, MiniUnzip(dir / L"bomb.zip", dir / L"o3", small));
  EXPECT_FALSE(Exists(dir / L"o3\\bomb.bin"));
}

TEST(MiniUnzip, RefusesDamagedArchives) {
  ScratchDir dir(L"unz");
  const std::string data = Bytes(5000, 3);
  // The stated size is right and only the CRC is wrong, so the data inflates completely and the
  // checksum comparison is what refuses it.
  ASSERT_TRUE(WriteZip(dir / L"crc.zip", {{"c.bin", data, false, true, data.size(), 0x12345678u}}));
  EXPECT_EQ(kUnzipCorrupt, MiniUnzip(dir / L"crc.zip", dir / L"o1", MiniUnzipLimits()));
  // A file that fails its CRC is removed, not left behind with bad data.
  EXPECT_FALSE(Exists(dir / L"o1\\c.bin"));

  ASSERT_TRUE(WriteZip(dir / L"long.zip",
                       {{"l.bin", data, false, true, data.size() + 10, Crc32Of(data)}}));
  EXPECT_EQ(kUnzipCorrupt, MiniUnzip(dir / L"long.zip", dir / L"o2", MiniUnzipLimits()));

  // A readable file that is not a zip gets the same code as a missing one.
  ASSERT_TRUE(WriteFileBytes(dir / L"not.zip", "this is not a zip archive at all"));
  EXPECT_EQ(kUnzipCannotOpen, MiniUnzip(dir / L"not.zip", dir / L"o3", MiniUnzipLimits()));
  EXPECT_EQ(kUnzipCannotOpen, MiniUnzip(dir / L"missing.zip", dir / L"o4", MiniUnzipLimits()));
  // The null is typed as const char* so the call takes the same narrow form as above. Null is an
  // argument error, not a failure to open.
  EXPECT_EQ(kUnzipBadArgument, mini_unzip_dll(static_cast<const char*>(nullptr), "x"));
  // An empty target is refused as an argument even though crc.zip itself opens.
  EXPECT_EQ(kUnzipBadArgument, MiniUnzip(dir / L"crc.zip", L"", MiniUnzipLimits()));
}

TEST(MiniUnzip, SafeRelativePathsStayBelowTheirBase) {
  // Dots count as parent or current steps only as whole components, so "..a", "a..b" and ".hidden"
  // pass. A trailing separator is accepted.
  for (const wchar_t* good : {L"a.txt", L"a\\b\\c.txt", L"a/b/c.txt", L"dir\\", L"..a", L"a..b",
                              L".hidden"}) {
    EXPECT_TRUE(IsSafeRelativePath(good)) << good;
  }
  // The refused forms are: empty, "." and ".." as components, a rooted path, a drive path, a colon
  // anywhere, a doubled separator, a trailing dot or space, and the characters | and *.
  for (const wchar_t* bad : {L"", L"..", L".", L"a\\..", L"..\\a", L"\\a", L"/a", L"C:\\a",
                             L"a:b", L"a\\\\b", L"a.", L"a ", L"a|b", L"a*"}) {
    EXPECT_FALSE(IsSafeRelativePath(bad)) << bad;
  }
}

TEST(MiniUnzip, DeviceNamesAreNoFileNames) {
  // Device names are refused in any case. This holds with an extension after them, even several or
  // after a space, and in any component of the path. The CONIN$ and CONOUT$ forms and COM or LPT
  // followed by a superscript digit are also refused.
  for (const wchar_t* device : {L"CON", L"con", L"PRN", L"aux", L"NUL", L"COM1", L"com9", L"LPT1",
                                L"lpt9", L"aux.txt", L"CON.tar.gz", L"Com1 .log", L"dir\\nul.txt",
                                L"prn\\a.txt", L"a/b/lpt3.dat", L"CONIN$", L"conout$", L"COM\u00B9",
                                L"lpt\u00B2.x", L"nul\\"}) {
    EXPECT_FALSE(IsSafeRelativePath(device)) << device;
  }
  // Only an exact device name is refused. Longer words, prefixes, suffixes, com10 and a bare "lpt"
  // all pass, as files or as folders.
  for (const wchar_t* name : {L"console.txt", L"com10", L"lpt", L"con_x", L"auxiliary", L"nul-x.txt",
                              L"a\\icon.png", L"com1x", L"xcom1", L"dir\\connect\\"}) {
    EXPECT_TRUE(IsSafeRelativePath(name)) << name;
  }
}
