// The engine's readers of outside bytes: skin packages (zip archives) and layout documents,
// with valid input and with the damaged and hostile forms a package may take.
#include <gtest/gtest.h>

#include "skin_layout.h"
#include "skin_package.h"
#include "velum_test_support.h"
#include "test_paths.h"

namespace qorvin::velum {
namespace {

using testing::LayoutXml;
using testing::SkinFiles;
using testing::WriteSkinZip;
using qorvin::testing::ScratchDir;

TEST(SkinPackage, FindsEntriesIgnoringCaseAndSlashDirection) {
  ScratchDir dir;
  const std::wstring path = dir / L"skin.fsp";
  ASSERT_TRUE(WriteSkinZip(path, {{"Layout.xml", "<skin/>"},
                                  {"scripts/", ""},
                                  {"scripts/Main.js", "var x = 1;"},
                                  {"empty.txt", ""}}));
  SkinPackage package;
  std::wstring error;
  ASSERT_EQ(package.Open(path, &error), S_OK) << std::string(error.begin(), error.end());
  EXPECT_EQ(package.size(), 3u) << "the folder entry is not a file";
  ASSERT_NE(package.Find(L"LAYOUT.XML"), nullptr);
  EXPECT_EQ(*package.Find(L"layout.xml"), "<skin/>");
  ASSERT_NE(package.Find(L"scripts\\main.js"), nullptr);
  EXPECT_EQ(*package.Find(L"Scripts/Main.js"), "var x = 1;");
  ASSERT_NE(package.Find(L"empty.txt"), nullptr);
  EXPECT_EQ(package.Find(L"empty.txt")->size(), 0u);
  EXPECT_EQ(package.Find(L"main.js"), nullptr);
  EXPECT_EQ(package.Find(L"scripts"), nullptr);
}

TEST(SkinPackage, ReadsStoredAndDeflatedEntriesAlike) {
  ScratchDir dir;
  const std::string big(100000, 'a');
  for (bool stored : {true, false}) {
    const std::wstring path = dir / (stored ? L"stored.fsp" : L"deflated.fsp");
    ASSERT_TRUE(WriteSkinZip(path, {{"big.txt", big}}, stored));
    SkinPackage package;
    ASSERT_EQ(package.Open(path, nullptr), S_OK);
    ASSERT_NE(package.Find(L"big.txt"), nullptr);
    EXPECT_EQ(*package.Find(L"big.txt"), big);
  }
}

TEST(SkinPackage, RefusesMissingNonZipDamagedAndOversizedPackages) {
  ScratchDir dir;
  // A damaged entry: the stored bytes of an entry changed after the archive was written, so
  // its CRC no longer matches.
  const std::wstring damaged = dir / L"damaged.fsp";
  ASSERT_TRUE(WriteSkinZip(damaged, {{"main.js", "var text = 'original';"}}, true));
  std::string bytes;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(damaged, &bytes));
  const size_t at = bytes.find("original");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'O';
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(damaged, bytes));
  // Cut off in the middle of the central directory.
  const std::wstring truncated = dir / L"truncated.fsp";
  ASSERT_TRUE(WriteSkinZip(truncated, {{"main.js", "var x;"}, {"other.js", "var y;"}}));
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(truncated, &bytes));
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(truncated, bytes.substr(0, bytes.size() - 30)));
  // One entry of 17 MB of zeros: a few kilobytes in the archive, more than an entry may hold.
  const std::wstring bomb = dir / L"bomb.fsp";
  ASSERT_TRUE(WriteSkinZip(bomb, {{"zeros.bin", std::string(SkinPackage::kMaxEntryBytes + 1, '\0')}}));
  const std::wstring notZip = dir / L"text.fsp";
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(notZip, "this is not a zip archive at all"));

  const struct {
    std::wstring path;
    const wchar_t* error;
  } cases[] = {
      {dir / L"missing.fsp", L"the file does not exist"},
      {notZip, L"not a zip archive"},
      {truncated, L"not a zip archive"},
      {damaged, L"an entry is damaged"},
      {bomb, L"an entry is too large"},
  };
  for (const auto& c : cases) {
    SkinPackage package;
    std::wstring error;
    EXPECT_TRUE(FAILED(package.Open(c.path, &error))) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(error, c.error) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(package.size(), 0u);
  }
}

TEST(SkinLayout, ReadsTitleSizeAndScriptsInOrder) {
  SkinLayout layout;
  std::wstring error;
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<skin title=\"{ED688B19-48E5-42f4-8EDD-91E954D590E0} \xE4\xB8\xAD\" width=\"720\" height=\"500\" future=\"x\">\n"
      "  <!-- comment -->\n"
      "  <script src=\"common.js\"/>\n"
      "  <font face=\"ignored\"><script src=\"nested-is-ignored.js\"/></font>\n"
      "  <script src=\"main.js\"></script>\n"
      "</skin>\n";
  ASSERT_EQ(ParseSkinLayout(xml, &layout, &error), S_OK) << std::string(error.begin(), error.end());
  EXPECT_EQ(layout.title, L"{ED688B19-48E5-42f4-8EDD-91E954D590E0} \x4E2D");
  EXPECT_EQ(layout.width, 720);
  EXPECT_EQ(layout.height, 500);
  EXPECT_EQ(layout.scripts, (std::vector<std::wstring>{L"common.js", L"main.js"}));

  ASSERT_EQ(ParseSkinLayout(LayoutXml("t", {"a.js"}), &layout, &error), S_OK);
  EXPECT_EQ(layout.scripts, std::vector<std::wstring>{L"a.js"});
}

TEST(SkinLayout, RefusesBadDocumentsWithTheLineOfTheProblem) {
  std::string deep = "<skin>\n<script src=\"a.js\"/>";
  for (int i = 0; i < 40; ++i) deep += "<x>";
  for (int i = 0; i < 40; ++i) deep += "</x>";
  deep += "</skin>";
  std::string many = "<skin>";
  for (size_t i = 0; i <= SkinLayout::kMaxScripts; ++i) many += "<script src=\"s.js\"/>";
  many += "</skin>";
  const struct {
    std::string xml;
    std::wstring error;
  } cases[] = {
      {"", L"line 1: no element found"},
      {"<skin><script src=\"a.js\"/>", L"line 1: no element found"},
      {"<layout><script src=\"a.js\"/></layout>", L"line 1: the root element must be <skin>"},
      {"<skin>\n</skin>", L"line 2: the skin names no <script>"},
      {"<skin>\n<script/>\n</skin>", L"line 2: <script> needs a src attribute"},
      {"<skin width=\"12\"><script src=\"a.js\"/></skin>", L"line 1: <skin> width must be a whole number from 64 to 8192"},
      {"<skin height=\"99999999999\"><script src=\"a.js\"/></skin>", L"line 1: <skin> height must be a whole number from 64 to 8192"},
      {"<skin width=\"-5\"><script src=\"a.js\"/></skin>", L"line 1: <skin> width must be a whole number from 64 to 8192"},
      {"<skin width=\"\"><script src=\"a.js\"/></skin>", L"line 1: <skin> width must be a whole number from 64 to 8192"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE skin [<!ENTITY a \"aaaa\">]>\n<skin title=\"&a;\"><script src=\"a.js\"/></skin>",
       L"line 2: a document type declaration is not allowed"},
      {deep, L"line 2: elements nested too deeply"},
      {many, L"line 1: too many <script> elements"},
  };
  for (const auto& c : cases) {
    SkinLayout layout;
    std::wstring error;
    EXPECT_EQ(ParseSkinLayout(c.xml, &layout, &error), E_INVALIDARG) << c.xml;
    EXPECT_EQ(error, c.error) << c.xml;
    EXPECT_TRUE(layout.scripts.empty());
  }
}

}  // namespace
}  // namespace qorvin::velum
