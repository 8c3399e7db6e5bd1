// The game registry files that ship inside an installed game ("GameReg/game.reg.reg" and its
// uninstall twin): their placeholders, replaced by the real folders, and the import itself. The
// files come from downloaded games, so the hall reads them the way regedit does (either
// encoding, every kind of line end, continued lines) and writes what they say through the
// registry functions itself, key by key: a key that is not a game's own key is refused with all
// its values, and the rest of the file still goes in. What is read is exactly what is written;
// nothing is handed to another program to read again.
//
// A game's own key lies at least two levels below "Software" of HKEY_CURRENT_USER or
// HKEY_LOCAL_MACHINE ("Software\<publisher>\<game>"), and never below "Software\Microsoft" (the
// start-up lists Run and RunOnce, the shell's and the system's settings), "Software\Classes"
// (file types and COM servers), "Software\Policies", "Software\Wow6432Node" (the other view of
// the same keys), "Software\Clients" or "Software\RegisteredApplications". The user's
// "Environment" and every other root lie outside "Software" and are refused too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qorvin::deskara {

struct RegistryPlaceholders {
  std::wstring home;   // the installation folder, without its final backslash
  std::wstring my;     // the roaming application-data folder less its last 17 characters
  std::wstring drive;  // the system drive ("C:")
};

// The placeholders of the current user and system for `installationFolder`.
RegistryPlaceholders PlaceholdersFor(const std::wstring& installationFolder);

// A text for a string value: every "\" doubled and every '"' written as "\"".
std::wstring EscapeRegistryString(const std::wstring& text);
// The UTF-16LE bytes of `text` as lower-case hex pairs separated by ",".
std::wstring HexValueBytes(const std::wstring& text);

// Replaces "$HOME", "$MY" and "$C" (in that order) by their escaped texts.
std::wstring ReplaceTextPlaceholders(const std::wstring& text, const RegistryPlaceholders& values);
// Replaces the hex forms of "$HOME", "$MY" and "$C" (in that order) in the bytes of a hex value,
// given as "xx,xx,..." without blanks.
std::wstring ReplaceHexPlaceholders(const std::wstring& hex, const RegistryPlaceholders& values);

// The text of a registry file's bytes: UTF-16LE after its byte-order mark, UTF-8 after its mark,
// else the thread's ANSI code page.
std::wstring DecodeRegistryFileText(const std::string& bytes);

// Whether `key` ("HKEY_CURRENT_USER\Software\Maker\Game", short root names too) is a game's own
// key (see above): no empty, "." or ".." step either.
bool IsGameRegistryKey(const std::wstring& key);

struct RegistryOperation {
  enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue };
  Kind kind = kCreateKey;
  std::wstring key;   // as the file names it, root included
  std::wstring name;  // value name; "" for the default value
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

struct RegistryFileContent {
  bool registryFile = false;                 // a "REGEDIT4" or "Windows Registry Editor" header
  std::vector<RegistryOperation> operations;  // the allowed ones, in file order
  std::vector<std::wstring> refused;          // each refused key or line, with the reason
};

// Reads `text` as regedit does: a header line, then "[key]" and "[-key]" lines and value lines
// ("name"=..., @=..., "name"=- with string, dword:, hex: and hex(n): data, hex data continued
// over lines that end in "\"), comments after ";", and CR, LF or CRLF each ending a line. The
// placeholders are replaced (texts in the whole file, hex forms in each hex value once it is
// joined). Keys that are not a game's own are refused with every value that follows them.
RegistryFileContent ParseRegistryFile(const std::wstring& text, const RegistryPlaceholders& values);

// Writes the operations through the registry functions. Returns how many failed.
size_t ApplyRegistryOperations(const std::vector<RegistryOperation>& operations);

}  // namespace qorvin::deskara
