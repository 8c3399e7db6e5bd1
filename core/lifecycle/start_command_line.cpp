// The start command line scan.
#include "start_command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <vector>

namespace qorvin {
namespace {

// A null or empty line gives no arguments without calling the splitter. A failed split also gives
// none, and the splitter's array is freed once its strings are copied.
std::vector<std::wstring> Split(const wchar_t* commandLine) {
  std::vector<std::wstring> args;
  if (!commandLine || !*commandLine) return args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

}  // namespace

StartCommandLine ParseStartCommandLine(const wchar_t* commandLine) {
  StartCommandLine parsed;
  const std::vector<std::wstring> args = Split(commandLine);
  // Moves i past the value. With no value left it still moves i, which ends the loop, and returns
  // empty; for example, {prog, -hallid} gives hall _wtoi("") = 0.
  auto valueAfter = [&](size_t* i) -> std::wstring { return *i + 1 < args.size() ? args[++*i] : (++*i, std::wstring()); };
  // Index 0, the program, is skipped. Unknown arguments are ignored, and a repeated option keeps
  // its last value.
  for (size_t i = 1; i < args.size(); ++i) {
    const wchar_t* arg = args[i].c_str();
    if (_wcsicmp(arg, L"-starttype") == 0) {
      parsed.startType = valueAfter(&i);
      CharLowerBuffW(&parsed.startType[0], static_cast<DWORD>(parsed.startType.size()));
    } else if (_wcsicmp(arg, L"-gameid") == 0) {
      (void)valueAfter(&i);
    } else if (_wcsicmp(arg, L"-hallid") == 0) {
      parsed.hallId = _wtoi(valueAfter(&i).c_str());
    } else if (_wcsicmp(arg, L"/autostart") == 0) {
      parsed.autoStart = true;
    } else if (_wcsicmp(arg, L"-activatetab") == 0) {
      parsed.activateTab = _wtoi(valueAfter(&i).c_str());
    }
  }
  return parsed;
}

bool CommandLineHasAutoStart(const wchar_t* commandLine) {
  for (const auto& arg : Split(commandLine))
    if (_wcsicmp(arg.c_str(), L"/autostart") == 0) return true;
  return false;
}

}  // namespace qorvin
