// Reading the flash game window's command line.
#include "flash_command_line.h"

#include <shellapi.h>

#include "call_params.h"
#include "device_names.h"

namespace qorvin::flash {

// Splits a command line into arguments, reads the flash window's options from them, and checks
// game ids and names before they become parts of paths. SplitCommandLine returns an empty vector
// for blank text without calling CommandLineToArgvW, which would otherwise give the executable's
// own path. The try block hands the argv block back with LocalFree even when copying an element
// throws, then rethrows. Read matches option names case-insensitively, while FindArgument matches
// them exactly.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
  std::vector<std::wstring> args;
  if (commandLine.find_first_not_of(L" \t") == std::wstring::npos) return args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine.c_str(), &count);
  if (!argv) return args;
  try {
    for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  } catch (...) {
    LocalFree(argv);
    throw;
  }
  LocalFree(argv);
  return args;
}

void FlashCommandLine::Read(const std::vector<std::wstring>& args) {
  // The `i + 1` bound ignores a trailing option that has no value: for {"-gameid", "7", "-width"},
  // i=0 sets gameId and moves i to 2, and the loop ends because 3 < 3 is false.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    const wchar_t* option = args[i].c_str();
    const std::wstring& value = args[i + 1];
    bool known = true;
    if (_wcsicmp(option, L"-gameid") == 0) {
      gameId = value;
    } else if (_wcsicmp(option, L"-starttype") == 0) {
      startType = value;
    } else if (_wcsicmp(option, L"-gameurl") == 0) {
      gameUrl = value;
    } else if (_wcsicmp(option, L"-gamename") == 0) {
      gameName = value;
    } else if (_wcsicmp(option, L"-width") == 0) {
      width = ParseDecimal(value);
    } else if (_wcsicmp(option, L"-height") == 0) {
      height = ParseDecimal(value);
    } else if (_wcsicmp(option, L"-autoaddgame") == 0) {
      autoAddGame = value;
      hasAutoAddGame = true;
    } else {
      known = false;
    }
    // An unknown element advances by one only, so the element after an unknown option is itself
    // tried as an option name.
    if (known) ++i;  // the value is consumed
  }
}

bool FindArgument(const std::vector<std::wstring>& args, const std::wstring& name, std::wstring* value) {
  const std::wstring option = L"-" + name;
  // Values are not skipped here, so the first element equal to the option wins, even if it is
  // another option's value.
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == option) {
      *value = args[i + 1];
      return true;
    }
  }
  return false;
}

bool IsSafeGameId(const std::wstring& gameId) noexcept {
  if (gameId.empty() || gameId.size() > 20) return false;
  for (const wchar_t c : gameId) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

bool IsSafeFileStem(const std::wstring& name) noexcept {
  if (name.empty() || name.size() > 100) return false;
  // ".." anywhere is rejected, so "a..b" fails as well as "..".
  if (name.find(L"..") != std::wstring::npos) return false;
  // Followed by an extension ("CON.swf", "CON .lnk") a device name still opens the device.
  if (IsDeviceName(name)) return false;
  bool meaningful = false;
  for (const wchar_t c : name) {
    if (c < 32 || wcschr(L"\\/:*?\"<>|", c)) return false;
    if (c != L'.' && c != L' ') meaningful = true;
  }
  // False when every character is a dot or a blank, as in "..." or " . ".
  return meaningful;
}

}  // namespace qorvin::flash
