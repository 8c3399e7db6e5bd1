// The test doubles' call log and settings; see call_log.h.
#include "call_log.h"

#include <objbase.h>

#include <cwchar>
#include <vector>

namespace qorvin::testing::doubles {
namespace {
// Stays null until SetLogOwner runs, and GetModuleFileNameW with a null module names the
// executable, so an early call would log beside the launcher instead.
HMODULE g_owner = nullptr;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  // The first call only measures the UTF-8 length and the second fills a string of exactly that
  // size.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}
}  // namespace

void SetLogOwner(HMODULE module) noexcept { g_owner = module; }

std::wstring OwnPath() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(g_owner, path, MAX_PATH);
  // The returned count excludes the terminator, so a failed call (0) gives an empty string.
  return std::wstring(path, n);
}

void LogCall(const std::wstring& what) noexcept try {
  std::wstring file = OwnPath();
  // For "C:\b\Velum.dll" this gives "C:\b\calls.log"; with no backslash, npos + 1 wraps to 0 and
  // only "calls.log" remains.
  file = file.substr(0, file.find_last_of(L'\\') + 1) + L"calls.log";
  const std::string line = std::to_string(GetCurrentProcessId()) + " " + Utf8(what) + "\n";
  // No sharing while the line is written: concurrent writers wait their turn.
  for (int attempt = 0; attempt < 500; ++attempt) {
    // Share mode 0 makes other openers fail, so up to 500 tries 10 ms apart wait about 5 s.
    HANDLE log = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
      Sleep(10);
      continue;
    }
    // OPEN_ALWAYS opens at the start; without this seek each line would overwrite the first.
    SetFilePointer(log, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(log);
    return;
  }
} catch (...) {
}

std::wstring GuidText(REFGUID guid) {
  // 40 wide characters hold the 38-character braced GUID plus its terminator.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

std::wstring EnvText(const wchar_t* name, const wchar_t* fallback) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return fallback;
  std::vector<wchar_t> value(n);
  const DWORD got = GetEnvironmentVariableW(name, value.data(), n);
  return std::wstring(value.data(), got);
}

long EnvNumber(const wchar_t* name, long fallback) {
  const std::wstring text = EnvText(name);
  // Text that does not parse still gives 0 from wcstoll, not `fallback`.
  if (text.empty()) return fallback;
  // Base 0: decimal, or hexadecimal with 0x (HRESULTs); parsed as unsigned so 0x8xxxxxxx fits.
  return static_cast<long>(static_cast<unsigned long>(wcstoll(text.c_str(), nullptr, 0)));
}

}  // namespace qorvin::testing::doubles
