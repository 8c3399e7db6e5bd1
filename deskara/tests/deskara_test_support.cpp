// Helpers of the PC game hall's tests (deskara_test_support.h).
#include "deskara_test_support.h"

#include "sfx_archive.h"

namespace deskara_test {

// Checks `done` before each wait and, once the deadline passes, asks it one last time, so a
// condition that turns true right at the deadline still counts. Each round waits up to 20 ms for
// input, then dispatches every queued message, so windows living on this thread keep running while
// the test waits.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= end) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  return true;
}

void PumpFor(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  // The extra 1000 ms on the limit lets the pump end by its own clock rather than by the timeout.
  PumpUntil([end] { return GetTickCount64() >= end; }, ms + 1000);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool MakeFolders(const std::wstring& folder) {
  // The search starts at index 3, past a drive root such as "C:\", and creates each prefix in
  // turn: "C:\a\b" makes "C:\a", then "C:\a\b". Failures for folders that already exist are
  // ignored; only the final Exists decides the result.
  for (size_t at = folder.find(L'\\', 3); ; at = folder.find(L'\\', at + 1)) {
    const std::wstring part = at == std::wstring::npos ? folder : folder.substr(0, at);
    if (!part.empty()) CreateDirectoryW(part.c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
  return Exists(folder);
}

bool WriteText(const std::wstring& path, const std::string& text) {
  const size_t slash = path.find_last_of(L'\\');
  // A path without a backslash is written as it stands, with no folders made.
  if (slash != std::wstring::npos) MakeFolders(path.substr(0, slash));
  return qorvin::testing::WriteFileBytes(path, text);
}

std::string ReadText(const std::wstring& path) {
  std::string bytes;
  qorvin::testing::ReadFileBytes(path, &bytes);
  return bytes;
}

std::vector<std::wstring> PackInstaller(const std::wstring& gameFolder, const std::wstring& firstPart,
                                        uint64_t pieceBytes) {
  const size_t slash = firstPart.find_last_of(L'\\');
  MakeFolders(firstPart.substr(0, slash));
  std::vector<std::wstring> parts;
  const int result = qorvin::outside::PackInstaller(qorvin::testing::ModuleDir() + L"GameSetupStub.exe", gameFolder,
                                                    firstPart, pieceBytes, &parts);
  // Returns the parts only when packing returns 0; any other result gives an empty list.
  return result == 0 ? parts : std::vector<std::wstring>();
}

std::string Narrow(const std::wstring& text) {
  // The first call measures and the second converts; an empty text or a failed conversion gives
  // "".
  const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

std::wstring RegistryText(const std::wstring& key, const wchar_t* name) {
  wchar_t value[2048] = {};
  DWORD bytes = sizeof(value);
  // RRF_NOEXPAND returns an expandable value as stored, unexpanded; a value longer than the
  // 2048-character buffer fails and reads as "".
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr,
                   value, &bytes) != ERROR_SUCCESS) {
    return std::wstring();
  }
  return value;
}

bool RegistryKeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  // Any failure to open, access refused included, reads as a missing key.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

}  // namespace deskara_test
