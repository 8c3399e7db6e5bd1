// The start command line of the game box as the core reads it at INIT: "-starttype <type>",
// "-gameid <id>", "-hallid <n>", "/autostart" and "-activatetab <n>", option names in any case.
// An option that takes a value consumes the next argument, which may be missing and then counts
// as empty (so "-hallid" at the end gives hall 0).
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

struct StartCommandLine {
  std::wstring startType = L"lnk";  // lower-cased
  LONG hallId = -1;
  bool autoStart = false;
  LONG activateTab = -1;
};

// Splits `commandLine` with the standard argument splitter (the first argument is the program)
// and scans the rest.
StartCommandLine ParseStartCommandLine(const wchar_t* commandLine);

// Whether any argument equals "/autostart", case-insensitively.
bool CommandLineHasAutoStart(const wchar_t* commandLine);

}  // namespace qorvin
