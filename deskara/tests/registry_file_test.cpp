// The game registry files read as regedit reads them, as tables: placeholders, encodings, line
// ends, continued lines and every kind of value, and the keys a game may and may not write.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "registry_file.h"

using namespace qorvin::deskara;

namespace {

// The placeholder values for the parsing table. The continued-hex case expects "$HOME" to become
// these UTF-16LE bytes of "D:\g": 44,00 3a,00 5c,00 67,00.
const RegistryPlaceholders kNoPlaceholders{L"D:\\g", L"C:\\u", L"C:"};

// The operations of a file as "kind key|name|type|bytes" lines.
std::string Describe(const RegistryFileContent& content) {
  std::string out;
  for (const RegistryOperation& op : content.operations) {
    // This table is indexed by op.kind, so it assumes the four kinds are numbered 0 to 3 in this
    // order, with "set" equal to kSetValue.
    static const char* const kKinds[] = {"create", "delete", "set", "unset"};
    out += kKinds[op.kind];
    out += ' ';
    // Each wide character is cut to one byte, which only works because every key and name here is
    // ASCII. The default value "@" has an empty name, so its line shows two bars in a row.
    for (wchar_t c : op.key + L"|" + op.name) out += static_cast<char>(c);
    // Only a set has a type and data. The type is printed in decimal (4 for a dword), and the data
    // follows as lowercase hex, two digits per byte.
    if (op.kind == RegistryOperation::kSetValue) {
      out += "|" + std::to_string(op.type) + "|";
      // This holds two hex digits and the terminator that snprintf writes.
      char hex[4];
      for (uint8_t b : op.data) {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
      }
    }
    out += '\n';
  }
  return out;
}

}  // namespace

TEST(RegistryFile, PlaceholdersAreReplacedInTableOrderAndEscaped) {
  RegistryPlaceholders values{L"D:\\Games\\A \"B\"", L"C:\\Users\\u", L"C:"};
  // The value goes inside a quoted .reg string, so each backslash in the folder is doubled and
  // each quote becomes \".
  EXPECT_EQ(ReplaceTextPlaceholders(L"\"P\"=\"$HOME\\\\x\"", values), L"\"P\"=\"D:\\\\Games\\\\A \\\"B\\\"\\\\x\"");
  EXPECT_EQ(ReplaceTextPlaceholders(L"\"M\"=\"$MY\" \"C\"=\"$C\"", values), L"\"M\"=\"C:\\\\Users\\\\u\" \"C\"=\"C:\"");
  // In hex, a placeholder is matched as UTF-16LE bytes. "24,00,43,00" spells "$C", which is
  // replaced by "C:" as "43,00,3a,00", and the trailing 00,00 stays as it was.
  EXPECT_EQ(ReplaceHexPlaceholders(L"24,00,43,00,00,00", values), L"43,00,3a,00,00,00");
  // The hex digits are matched regardless of case ("4F" next to "4d"), and the replacement is
  // written in lowercase.
  EXPECT_EQ(ReplaceHexPlaceholders(L"24,00,48,00,4F,00,4d,00,45,00", RegistryPlaceholders{L"D:\\g", L"", L""}),
            L"44,00,3a,00,5c,00,67,00");
  // Table order: "$HOME" first, so a "$C" its folder holds is then replaced too.
  EXPECT_EQ(ReplaceTextPlaceholders(L"$HOME", RegistryPlaceholders{L"D:\\$Cx", L"", L"C:"}), L"D:\\\\C:x");
}

// An ANSI file is read in the thread's ANSI code page, which may differ from the system's; the
// two marked encodings are read as they say.
TEST(RegistryFile, FilesAreDecodedAsTheirMarkOrTheThreadsCodePageSays) {
  const LCID before = GetThreadLocale();
  // A Russian locale gives the thread ANSI code page 1251. The old locale is put back right after
  // the decode, so the change does not outlast this one call.
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
  const std::wstring ansi = DecodeRegistryFileText("\xC8\xE3\xF0\xFB");
  SetThreadLocale(before);
  EXPECT_EQ(ansi, L"\x0418\x0433\x0440\x044b");
  // The length is given explicitly because the data holds a NUL byte, which would end a C string
  // early.
  EXPECT_EQ(DecodeRegistryFileText(std::string("\xFF\xFE" "A\0\x18\x04", 6)), L"A\x0418");
  // After the UTF-8 mark EF BB BF, the bytes D0 98 are the same U+0418 that the ANSI case decodes
  // first.
  EXPECT_EQ(DecodeRegistryFileText("\xEF\xBB\xBF\xD0\x98"), L"\x0418");
}

// These cases cover both the long and short hive names and different letter case. They refuse keys
// only one level down, the Microsoft, Classes and Policies branches, a name padded with a dot and
// a space, "..", an empty component and the other hives.
TEST(RegistryFile, AGamesOwnKeyLiesTwoLevelsBelowSoftwareAndNowhereElse) {
  const struct {
    const wchar_t* key;
    bool own;
  } kCases[] = {
      {L"HKEY_CURRENT_USER\\Software\\Maker\\Game", true},
      {L"hklm\\software\\maker\\game\\settings", true},
      {L"HKCU\\Software\\Maker", false},
      {L"HKEY_CURRENT_USER\\Software", false},
      {L"HKEY_CURRENT_USER\\Environment", false},
      {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false},
      {L"HKEY_CURRENT_USER\\Software\\Classes\\exefile\\shell\\open\\command", false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows", false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", false},
      {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Clients\\StartMenuInternet\\x", false},
      {L"HKCU\\Software\\Microsoft. \\Windows", false},
      {L"HKEY_CURRENT_USER\\Software\\Maker\\..\\..\\Environment", false},
      {L"HKEY_CURRENT_USER\\Software\\Maker\\\\Game", false},
      {L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\x", false},
      {L"HKEY_CLASSES_ROOT\\Software\\Maker\\Game", false},
      {L"HKEY_USERS\\.DEFAULT\\Software\\Maker\\Game", false},
  };
  // EXPECT_EQ alone would print only the two bools, so the key is added to name the failing case.
  for (const auto& c : kCases) EXPECT_EQ(IsGameRegistryKey(c.key), c.own) << testing::PrintToString(std::wstring(c.key));
}

// Each file against what it writes. Keys other than the game's own are refused with all their
// values, whatever line end or continuation tries to slip them past, and the rest goes in.
TEST(RegistryFile, FilesAreReadAsRegeditReadsThemAndOnlyTheGamesKeysGoIn) {
  const std::string own = "HKEY_CURRENT_USER\\Software\\Maker\\Game";
  const struct {
    const char* what;
    std::wstring text;
    // This is the expected Describe output. An empty string means the file is not taken as a
    // registry file at all.
    std::string operations;
    // This is the expected size of content.refused. A refused key counts together with the values
    // under it, so the Environment section with its Path value counts once.
    size_t refused;
  } kCases[] = {
      {"every kind of value",
       L"Windows Registry Editor Version 5.00\r\n\r\n; comment\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n"
       L"\"S\"=\"a \\\"q\\\" \\\\b\"\r\n@=\"default\"\r\n\"D\" = dword:0000012a\r\n\"B\"=hex:01,ff\r\n"
       L"\"E\"=hex(2):24,00,43,00,00,00\r\n\"Gone\"=-\r\n",
       "create " + own + "|\n" + "set " + own + "|S|1|6100200022007100220020005c0062000000\n" + "set " + own +
           "||1|640065006600610075006c0074000000\n" + "set " + own + "|D|4|2a010000\n" + "set " + own + "|B|3|01ff\n" +
           "set " + own + "|E|2|43003a000000\n" + "unset " + own + "|Gone\n",
       0},
      {"a bare CR ends a line",
       L"REGEDIT4\r[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\"A\"=\"1\"\r[HKEY_CURRENT_USER\\Environment]\r"
       L"\"Path\"=\"evil\"\r",
       "create " + own + "|\nset " + own + "|A|1|31000000\n", 1},
      {"LF alone, and the start-up list",
       L"REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run]\n\"Evil\"=\"x.exe\"\n"
       L"[HKEY_CURRENT_USER\\Software\\Maker\\Game]\n\"A\"=\"1\"\n",
       "create " + own + "|\nset " + own + "|A|1|31000000\n", 1},
      {"hex continued over lines, placeholder split across them",
       L"Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n"
       L"\"E\"=hex(2):24,00,48,00,\\\r\n  4f,00,4d,00,\\\n\t45,00,00,00\r\n",
       "create " + own + "|\nset " + own + "|E|2|44003a005c0067000000\n", 0},
      {"a continuation cannot carry a key line in",
       L"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n\"B\"=hex:01,\\\r\n[HKEY_CURRENT_USER\\Environment]\r\n"
       L"\"A\"=\"1\"\r\n",
       "create " + own + "|\nset " + own + "|A|1|31000000\n", 1},
      {"classes, policies, a key one level down, a deletion of a whole publisher",
       L"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Classes\\.x]\r\n@=\"evil\"\r\n[HKEY_CURRENT_USER\\Software\\Policies\\M\\W]\r\n"
       L"[HKEY_CURRENT_USER\\Software\\Maker]\r\n\"A\"=\"1\"\r\n[-HKEY_CURRENT_USER\\Software\\Maker]\r\n"
       L"[-HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n",
       "delete " + own + "|\n", 4},
      {"values before any key, a link value, broken lines",
       L"REGEDIT4\r\n\"A\"=\"1\"\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n\"L\"=hex(6):01\r\n\"X\"=\"open\r\n"
       L"\"Y\"=dword:123456789\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game\r\n\"Z\"=\"1\"\r\n",
       "create " + own + "|\n", 5},
      {"REGEDIT4 texts in hex are ANSI", L"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n\"E\"=hex(2):41,42,00\r\n",
       "create " + own + "|\nset " + own + "|E|2|410042000000\n", 0},
      {"no header", L"[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n\"A\"=\"1\"\r\n", "", 0},
      {"not text", std::wstring(L"REGEDIT4\r\n") + L'\0' + L"[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n", "", 0},
  };
  for (const auto& c : kCases) {
    const RegistryFileContent content = ParseRegistryFile(c.text, kNoPlaceholders);
    EXPECT_EQ(Describe(content), c.operations) << c.what;
    // In the "classes" case, the .x key with its value, the Policies key, the one-level Maker key
    // with A, and the deletion of Maker come to 4.
    EXPECT_EQ(content.refused.size(), c.refused) << c.what;
    // Only the "no header" and "not text" cases list no operations. Even a file that only deletes
    // a key counts as a registry file.
    EXPECT_EQ(content.registryFile, !c.operations.empty()) << c.what;
  }
}
