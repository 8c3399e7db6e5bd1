// Reading and clearing the update instruction file; see update_instructions.h.
#include "update_instructions.h"

#include <windows.h>

#include <cwchar>

namespace qorvin::update {
namespace {

int ParseDecimal(const std::wstring& text) {
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) {
    // A content id is plain ASCII; anything else stays visibly wrong so that it never matches.
    out += ch > 0x7F ? '?' : static_cast<char>(ch);
  }
  return out;
}

}  // namespace

std::wstring ReadValue(const std::wstring& iniPath, const wchar_t* section, const wchar_t* key,
                       const wchar_t* fallback) {
  wchar_t buffer[1024] = {};
  const DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer, 1024, iniPath.c_str());
  return std::wstring(buffer, n);
}

BasicInfo ReadBasicInfo(const std::wstring& iniPath) {
  BasicInfo info;
  info.destPath = ReadValue(iniPath, kBasicInfo, L"DestPath");
  info.tempPath = ReadValue(iniPath, kBasicInfo, L"TempPath");
  info.downloadPath = ReadValue(iniPath, kBasicInfo, L"DownloadPath");
  info.unpackPath = ReadValue(iniPath, kBasicInfo, L"UnpackPath");
  info.flag = ParseDecimal(ReadValue(iniPath, kBasicInfo, L"Flag", L"0"));
  info.launchExePath = ReadValue(iniPath, kBasicInfo, L"LaunchExePath");
  info.launchExeParam = ReadValue(iniPath, kBasicInfo, L"LaunchExeParam");
  return info;
}

std::vector<InstructionEntry> ReadEntries(const std::wstring& iniPath, const wchar_t* section) {
  std::vector<InstructionEntry> entries;
  for (int n = 0;; ++n) {
    wchar_t key[64];
    auto value = [&](const wchar_t* suffix) {
      swprintf(key, 64, L"file_%d.%ls", n, suffix);
      return ReadValue(iniPath, section, key);
    };
    InstructionEntry entry;
    entry.src = value(L"src");
    if (entry.src.empty()) break;
    entry.dst = value(L"dst");
    entry.param = value(L"param");
    entry.checksum = Narrow(value(L"chkd"));
    entry.checksumKind = ParseDecimal(value(L"chkt"));
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ClearInstructions(const std::wstring& iniPath) {
  for (const wchar_t* section : {kBasicInfo, kPackInstall, kFileReplace}) {
    WritePrivateProfileStringW(section, nullptr, nullptr, iniPath.c_str());
  }
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, iniPath.c_str());  // flush the cache
}

}  // namespace qorvin::update
