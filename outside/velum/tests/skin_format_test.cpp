// The engine's readers of outside bytes: skin packages (zip archives) and layout documents,
// with valid input and with the damaged and hostile forms a package may take.
#include <gtest/gtest.h>

#include "controls/markup_text.h"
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

// The folder entry "scripts/" is not counted as a file. Lookup folds case and treats '\\' like
// '/', but matches only whole paths.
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
  // An empty entry is found with zero bytes, which is not the same as a missing entry, where Find
  // returns null.
  EXPECT_EQ(package.Find(L"empty.txt")->size(), 0u);
  // A file name without its folder matches nothing, and neither does the bare folder name below.
  EXPECT_EQ(package.Find(L"main.js"), nullptr);
  EXPECT_EQ(package.Find(L"scripts"), nullptr);
}

TEST(SkinPackage, ReadsStoredAndDeflatedEntriesAlike) {
  ScratchDir dir;
  const std::string big(100000, 'a');
  // The same 100,000 bytes are written once stored and once compressed, and both must read back
  // identical.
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
  // The entry is stored, so "original" appears byte for byte in the archive, and the test can find
  // it and change it there.
  ASSERT_TRUE(WriteSkinZip(damaged, {{"main.js", "var text = 'original';"}}, true));
  std::string bytes;
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(damaged, &bytes));
  const size_t at = bytes.find("original");
  ASSERT_NE(at, std::string::npos);
  // Changing one letter keeps the length the same but no longer matches the entry's CRC.
  bytes[at] = 'O';
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(damaged, bytes));
  // Cut off in the middle of the central directory.
  const std::wstring truncated = dir / L"truncated.fsp";
  ASSERT_TRUE(WriteSkinZip(truncated, {{"main.js", "var x;"}, {"other.js", "var y;"}}));
  ASSERT_TRUE(qorvin::testing::ReadFileBytes(truncated, &bytes));
  // Dropping the last 30 bytes gives the same error as a text file, so a cut archive is reported
  // as "not a zip archive".
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(truncated, bytes.substr(0, bytes.size() - 30)));
  // One entry of 17 MB of zeros: a few kilobytes in the archive, more than an entry may hold.
  const std::wstring bomb = dir / L"bomb.fsp";
  // This is exactly one byte over kMaxEntryBytes, so the limit itself is still allowed.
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
  // Each bad package must fail with a failing HRESULT and the exact error text. It must also leave
  // the package with no entries, so a failed Open keeps nothing it had partly read.
  for (const auto& c : cases) {
    SkinPackage package;
    std::wstring error;
    EXPECT_TRUE(FAILED(package.Open(c.path, &error))) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(error, c.error) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(package.size(), 0u);
  }
}

// Only direct <script> children of <skin> are collected, in document order. The self-closing form
// and the open-and-close form both count, while a script nested in another element, comments and
// unknown attributes such as future are skipped.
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
  // The three UTF-8 bytes in the title attribute come out as one wide character.
  EXPECT_EQ(layout.title, L"{ED688B19-48E5-42f4-8EDD-91E954D590E0} \x4E2D");
  EXPECT_EQ(layout.width, 720);
  EXPECT_EQ(layout.height, 500);
  EXPECT_EQ(layout.scripts, (std::vector<std::wstring>{L"common.js", L"main.js"}));

  // LayoutXml builds a small valid document from a title and a script list.
  ASSERT_EQ(ParseSkinLayout(LayoutXml("t", {"a.js"}), &layout, &error), S_OK);
  EXPECT_EQ(layout.scripts, std::vector<std::wstring>{L"a.js"});
}

// Every error names the line where the problem was found, as "line N: ...".
TEST(SkinLayout, RefusesBadDocumentsWithTheLineOfTheProblem) {
  std::string deep = "<skin>\n<script src=\"a.js\"/>";
  for (int i = 0; i < 40; ++i) deep += "<x>";
  for (int i = 0; i < 40; ++i) deep += "</x>";
  deep += "</skin>";
  std::string many = "<skin>";
  // This makes kMaxScripts + 1 scripts, one over the limit.
  for (size_t i = 0; i <= SkinLayout::kMaxScripts; ++i) many += "<script src=\"s.js\"/>";
  many += "</skin>";
  // Both an empty text and an unclosed root give "no element found". Skin width and height must be
  // 64 to 8192, and a number too large to hold, a negative value or an empty value fails the same
  // way as 12. A DOCTYPE is refused on its own line, 2, before its entity is ever used.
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
    // A failed parse returns E_INVALIDARG and leaves no scripts behind.
    EXPECT_EQ(ParseSkinLayout(c.xml, &layout, &error), E_INVALIDARG) << c.xml;
    EXPECT_EQ(error, c.error) << c.xml;
    EXPECT_TRUE(layout.scripts.empty());
  }
}

// Controls are read as direct children of <skin> or of a top-level <page>. Each control records
// its page's id, or an empty string at the top level.
TEST(SkinLayout, ReadsPagesAndControlsWithTheirPlaces) {
  const std::string xml =
      "<skin width=\"640\" height=\"400\">\n"
      "  <script src=\"main.js\"/>\n"
      "  <tabs id=\"tabs\" x=\"0\" y=\"0\" width=\"640\" height=\"28\" shape=\"ignored\"/>\n"
      "  <page id=\"library\" title=\"Library\">\n"
      "    <tiles id=\"games\" x=\"8\" y=\"36\" width=\"300\" height=\"300\"/>\n"
      "    <image src=\"logo.png\" x=\"320\" y=\"36\" width=\"64\" height=\"64\"/>\n"
      "    <future id=\"f\"><button id=\"hidden\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/></future>\n"
      "  </page>\n"
      "  <page id=\"log\"><log id=\"logBox\" x=\"0\" y=\"30\" width=\"640\" height=\"300\"/></page>\n"
      "  <button id=\"close\" text=\"Close \xE2\x9C\x95\" x=\"550\" y=\"370\" width=\"80\" height=\"24\"/>\n"
      "  <page id=\"settings\"><page id=\"nested\"/></page>\n"
      "</skin>\n";
  SkinLayout layout;
  std::wstring error;
  ASSERT_EQ(ParseSkinLayout(xml, &layout, &error), S_OK) << std::string(error.begin(), error.end());
  // The <page> nested inside settings is skipped, so only three pages count.
  ASSERT_EQ(layout.pages.size(), 3u) << "a page inside a page is not one";
  EXPECT_EQ(layout.pages[0].title, L"Library");
  EXPECT_EQ(layout.pages[1].title, L"log") << "a page without a title is called by its id";
  EXPECT_EQ(layout.pages[2].id, L"settings");
  const struct {
    const wchar_t* kind;
    const wchar_t* id;
    const wchar_t* page;
    int x, width;
  } expected[] = {
      {L"tabs", L"tabs", L"", 0, 640},    {L"tiles", L"games", L"library", 8, 300}, {L"image", L"", L"library", 320, 64},
      {L"log", L"logBox", L"log", 0, 640}, {L"button", L"close", L"", 550, 80},
  };
  // The button inside <future> is not read. An image with no id gets an empty id, and the shape
  // attribute is ignored.
  ASSERT_EQ(layout.controls.size(), std::size(expected)) << "controls inside unknown elements are not read";
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(layout.controls[i].kind, expected[i].kind);
    EXPECT_EQ(layout.controls[i].id, expected[i].id);
    EXPECT_EQ(layout.controls[i].page, expected[i].page);
    EXPECT_EQ(layout.controls[i].x, expected[i].x);
    EXPECT_EQ(layout.controls[i].width, expected[i].width);
  }
  EXPECT_EQ(layout.controls[2].src, L"logo.png");
  // The UTF-8 bytes in the button's text are read as one wide character.
  EXPECT_EQ(layout.controls[4].text, L"Close \x2715");
}

TEST(SkinLayout, RefusesBadPagesAndControls) {
  const std::string head = "<skin><script src=\"a.js\"/>\n";
  std::string manyControls = head, manyPages = head;
  // Each loop writes one element more than its limit, all on one line.
  for (size_t i = 0; i <= SkinLayout::kMaxControls; ++i) manyControls += "<label x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>";
  for (size_t i = 0; i <= SkinLayout::kMaxPages; ++i) manyPages += "<page id=\"p" + std::to_string(i) + "\"/>";
  const struct {
    std::string body;
    std::wstring error;
  } cases[] = {
      {"<label x=\"0\" y=\"0\" width=\"10\"/>", L"line 2: <label> needs x, y, width and height"},
      {"<edit x=\"-1\" y=\"0\" width=\"10\" height=\"10\"/>", L"line 2: <edit> x must be a whole number from 0 to 8192"},
      {"<tiles x=\"0\" y=\"0\" width=\"99999\" height=\"10\"/>", L"line 2: <tiles> width must be a whole number from 0 to 8192"},
      {"<text id=\"a b\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>", L"line 2: <text> id must be letters, digits, '_' or '-'"},
      {"<text id=\"" + std::string(SkinLayout::kMaxIdLength + 1, 'a') + "\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>",
       L"line 2: <text> id must be letters, digits, '_' or '-'"},
      {"<image id=\"x\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>\n<picture id=\"x\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>",
       L"line 3: two controls have the id x"},
      {"<text text=\"" + std::string(SkinLayout::kMaxTextLength + 1, 'a') + "\" x=\"0\" y=\"0\" width=\"1\" height=\"1\"/>",
       L"line 2: <text> text is too long"},
      {"<page title=\"no id\"/>", L"line 2: <page> needs an id of letters, digits, '_' or '-'"},
      {"<page id=\"a\"/>\n<page id=\"a\"/>", L"line 3: two pages have the id a"},
      {manyControls.substr(head.size()), L"line 2: too many controls"},
      {manyPages.substr(head.size()), L"line 2: too many <page> elements"},
  };
  for (const auto& c : cases) {
    SkinLayout layout;
    std::wstring error;
    // Each body is placed between the head and a closing </skin>.
    const std::string xml = head + c.body + "</skin>";
    EXPECT_EQ(ParseSkinLayout(xml, &layout, &error), E_INVALIDARG) << c.body.substr(0, 80);
    EXPECT_EQ(error, c.error) << c.body.substr(0, 80);
    // A failure leaves no controls and no pages.
    EXPECT_TRUE(layout.controls.empty() && layout.pages.empty());
  }
}

TEST(Markup, ReadsHeadingsBoldLinksAndEscapes) {
  // Lines break at "\r\n" or "\n". A leading "# " makes a heading and is left out of the text, and
  // "**" turns bold on and off. "[text](link)" makes a link run, and a link inside bold keeps
  // both.
  const std::vector<MarkupLine> lines =
      ParseMarkup(L"# Snake **Run**\r\nPlay [more](info:1) or **[buy](shop)** now\n\n\\**not bold [x](y\nend [](a) [b]()");
  // The five lines are: the heading, the Play line, the empty line, the escaped line and the "end"
  // line.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_TRUE(lines[0].heading);
  EXPECT_FALSE(lines[1].heading);
  ASSERT_EQ(lines[0].runs.size(), 2u);
  EXPECT_TRUE(lines[0].runs[1].bold);
  EXPECT_EQ(lines[0].runs[1].text, L"Run");
  // The five runs are "Play ", the link "more", " or ", the bold link "buy", and " now".
  ASSERT_EQ(lines[1].runs.size(), 5u);
  EXPECT_EQ(lines[1].runs[1].text, L"more");
  EXPECT_EQ(lines[1].runs[1].link, L"info:1");
  EXPECT_TRUE(lines[1].runs[3].bold && lines[1].runs[3].link == L"shop");
  // An empty line has no runs at all.
  EXPECT_TRUE(lines[2].runs.empty());
  // An escaped marker, an unclosed link and empty link parts stay as they were written.
  EXPECT_EQ(MarkupPlainText(lines), L"Snake Run\nPlay more or buy now\n\n**not bold [x](y\nend [](a) [b]()");
}

}  // namespace
}  // namespace qorvin::velum
