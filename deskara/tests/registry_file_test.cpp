// Placeholders and the key check of the game registry files, as tables.
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "registry_file.h"

using namespace qorvin::deskara;

TEST(RegistryFile, PlaceholdersAreReplacedInTableOrderAndEscaped) {
  RegistryPlaceholders values{L"D:\\Games\\A \"B\"", L"C:\\Users\\u", L"C:"};
  EXPECT_EQ(ReplacePlaceholders("\"P\"=\"$HOME\\\\x\"", values), "\"P\"=\"D:\\\\Games\\\\A \\\"B\\\"\\\\x\"");
  EXPECT_EQ(ReplacePlaceholders("\"M\"=\"$MY\" \"C\"=\"$C\"", values), "\"M\"=\"C:\\\\Users\\\\u\" \"C\"=\"C:\"");
  EXPECT_EQ(ReplacePlaceholders("hex(2):24,00,43,00,00,00", values), "hex(2):43,00,3a,00,00,00");
  EXPECT_EQ(ReplacePlaceholders("hex(2):24,00,48,00,4f,00,4d,00,45,00", RegistryPlaceholders{L"D:\\g", L"", L""}),
            "hex(2):44,00,3a,00,5c,00,67,00");
  // "$HOME" is replaced before "$MY" and "$C", so a home folder holding "$C" is left alone.
  EXPECT_EQ(ReplacePlaceholders("$HOME", RegistryPlaceholders{L"D:\\$Cx", L"", L"C:"}), "D:\\\\C:x");
}

// The file is written in the thread's ANSI code page, which may differ from the system's.
TEST(RegistryFile, PlaceholdersAreWrittenInTheThreadsCodePage) {
  const LCID before = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT), SORT_DEFAULT)));
  const std::string text = ReplacePlaceholders("$HOME", RegistryPlaceholders{L"D:\\\x0418\x0433\x0440\x044b", L"", L""});
  SetThreadLocale(before);
  EXPECT_EQ(text, "D:\\\\\xC8\xE3\xF0\xFB");
}

TEST(RegistryFile, OnlyKeysBelowTheGamesOwnRootsAreAllowed) {
  struct Case {
    const char* text;
    bool allowed;
  } cases[] = {
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Game]\r\n\"a\"=\"b\"\r\n", true},
      {"Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker]\n[-HKCU\\Software\\M]\n", true},
      {"\xEF\xBB\xBFREGEDIT4\r\n[hklm\\software\\maker]\r\n", true},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software]\r\n", false},
      {"REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet]\r\n", false},
      {"REGEDIT4\r\n[HKEY_CLASSES_ROOT\\exefile\\shell\\open\\command]\r\n", false},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\..\\Environment]\r\n", false},
      {"REGEDIT4\r\n  [HKEY_USERS\\.DEFAULT\\Software\\x]\r\n", false},
      {"REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\x\r\n", false},
      {"[HKEY_CURRENT_USER\\Software\\x]\r\n", false},
      {"just some text", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsAllowedRegistryFile(c.text, nullptr), c.allowed) << c.text;
  EXPECT_FALSE(IsAllowedRegistryFile(std::string("REGEDIT4\r\n\0", 11), nullptr));
}
