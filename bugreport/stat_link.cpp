// The statistics calls of the uninstaller and the crash report sender (see stat_link.h).
#include "stat_link.h"

#include <windows.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

namespace qorvin::statlink {
namespace {

std::wstring SettingsFile() {
  wchar_t named[MAX_PATH] = {};
  // The variable is used only when it is set and fits. When the value is too long,
  // GetEnvironmentVariableW returns the size it needs, at least MAX_PATH, and the file beside the
  // program is used instead.
  const DWORD n = GetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", named, MAX_PATH);
  if (n > 0 && n < MAX_PATH) return named;
  const std::wstring program = ProgramPath();
  // When ProgramPath is empty, find_last_of gives npos and npos + 1 wraps to 0. The result is then
  // the bare relative name "Deploy.ini".
  return program.substr(0, program.find_last_of(L'\\') + 1) + L"Deploy.ini";
}

}  // namespace

std::wstring StatServiceBase() {
  wchar_t host[256] = {};
  // A StatServer value longer than 255 characters is cut to fit the buffer.
  GetPrivateProfileStringW(L"Servers", L"StatServer", L"127.0.0.1:8780", host, 256,
                           SettingsFile().c_str());
  return std::wstring(L"http://") + host;
}

// The same sixteen zeros, whatever the machine.
std::wstring PeerId() { return L"0000000000000000"; }

bool ProductVersion(const std::wstring& file, std::wstring* text) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return false;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return false;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  wchar_t buffer[64];
  swprintf(buffer, 64, L"%d.%d.%d.%d", HIWORD(info->dwProductVersionMS),
           LOWORD(info->dwProductVersionMS), HIWORD(info->dwProductVersionLS),
           LOWORD(info->dwProductVersionLS));
  *text = buffer;
  return true;
}

std::wstring ProgramPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    // When the path is cut, GetModuleFileNameW fills the whole buffer and returns its size, so
    // only a result shorter than the buffer is complete. Otherwise the buffer doubles (260, 520,
    // 1040, ...) and the call repeats.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::wstring AppDataFolder() {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    return std::wstring();
  }
  // Every trailing backslash is stripped, so a folder given as "C:\\Users\\x\\" comes out as
  // "C:\\Users\\x".
  std::wstring folder = path;
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

}  // namespace qorvin::statlink
