// Reading and clearing the update instruction file; see update_instructions.h.
#include "update_instructions.h"

#include <windows.h>

#include <cwchar>
#include <map>

#include "install_seal.h"
#include "text_convert.h"

namespace qorvin::update {
namespace {

int ParseDecimal(const std::wstring& text) {
  return static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
}

std::wstring Trim(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L" \t");
  if (first == std::wstring::npos) return std::wstring();
  return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

std::wstring Lower(std::wstring text) {
  if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Every "key=value" line of a section, keys in lower case (profile keys ignore case; the first
// of two equal keys counts), each value as GetPrivateProfileStringW gives it: without one pair of
// enclosing quotes and cut to the 1023 characters that a buffer of 1024 holds.
std::map<std::wstring, std::wstring> ReadSection(const std::wstring& iniPath, const wchar_t* section) {
  std::map<std::wstring, std::wstring> values;
  for (const std::wstring& text : trust::ProfileSectionLines(iniPath, section)) {
    const wchar_t* line = text.c_str();
    const wchar_t* equals = wcschr(line, L'=');
    if (!equals) continue;
    std::wstring value = Trim(equals + 1);
    if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (value.size() > 1023) value.resize(1023);
    values.emplace(Lower(Trim(std::wstring(line, equals))), std::move(value));
  }
  return values;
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
  // One read of the whole section: the profile functions open the file again for every key, which
  // for an update of a few hundred files costs more than reading them whole.
  const std::map<std::wstring, std::wstring> values = ReadSection(iniPath, section);
  std::vector<InstructionEntry> entries;
  for (int n = 0;; ++n) {
    wchar_t key[64];
    auto value = [&](const wchar_t* suffix) {
      swprintf(key, 64, L"file_%d.%ls", n, suffix);
      const auto found = values.find(key);
      return found == values.end() ? std::wstring() : found->second;
    };
    InstructionEntry entry;
    entry.src = value(L"src");
    if (entry.src.empty()) break;
    entry.dst = value(L"dst");
    entry.param = value(L"param");
    // A content id is plain ASCII; anything else stays visibly wrong so that it never matches.
    entry.checksum = NarrowAscii(value(L"chkd"));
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
