// The game registry files that ship inside an installed game ("GameReg/game.reg.reg" and its
// uninstall twin): their placeholders, replaced by the real folders before import, and the
// check that a file only writes keys the game may own. Imported files come from downloaded
// games, so a file that is not registry text, or names a key outside HKEY_CURRENT_USER\Software
// or HKEY_LOCAL_MACHINE\SOFTWARE, is refused instead of handed to regedit.
#pragma once

#include <string>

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
std::string HexValueBytes(const std::wstring& text);

// Replaces, in this order, "$HOME", its hex form, "$MY", its hex form, "$C", its hex form.
// `ansiText` is the file read as ANSI; the result is ANSI too.
std::string ReplacePlaceholders(const std::string& ansiText, const RegistryPlaceholders& values);

// Whether `ansiText` is a registry file (a "REGEDIT4" or "Windows Registry Editor" header and
// no NUL byte) whose every key line lies below HKEY_CURRENT_USER\Software or
// HKEY_LOCAL_MACHINE\SOFTWARE (full or short root names, deletions included). `why` gets the
// first offending line.
bool IsAllowedRegistryFile(const std::string& ansiText, std::string* why);

}  // namespace qorvin::deskara
