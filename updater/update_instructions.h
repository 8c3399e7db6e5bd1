// The update instruction file as the update program reads it: the "BasicInfo" values, the
// packages of "PackInstall" and the replacements of "FileReplace", each list numbered from 0 and
// ending at the first entry without a source. Values are read with the wide profile functions
// and buffers of 1024 characters, as the game box core writes them with the narrow ones.
//
// Each entry may also carry "file_%d.chkd" (40 upper-case hexadecimal digits) and
// "file_%d.chkt" (its kind, 1 or 2): the content id that the core verified after the download.
// The update program checks it again right before it runs or installs the file, so a file that
// changed on disk since then is never used.
#pragma once

#include <string>
#include <vector>

namespace qorvin::update {

struct BasicInfo {
  std::wstring destPath;
  std::wstring tempPath;
  std::wstring downloadPath;
  std::wstring unpackPath;
  int flag = 0;
  std::wstring launchExePath;
  std::wstring launchExeParam;
};

struct InstructionEntry {
  std::wstring src;
  std::wstring dst;
  std::wstring param;     // packages only
  std::string checksum;   // "" when the entry carries none
  int checksumKind = 0;
};

BasicInfo ReadBasicInfo(const std::wstring& iniPath);
// "PackInstall" or "FileReplace".
std::vector<InstructionEntry> ReadEntries(const std::wstring& iniPath, const wchar_t* section);
// Removes the three sections; the file itself stays.
void ClearInstructions(const std::wstring& iniPath);

// The ini file's own profile value, for callers that need one more key.
std::wstring ReadValue(const std::wstring& iniPath, const wchar_t* section, const wchar_t* key,
                       const wchar_t* fallback = L"");

inline constexpr wchar_t kBasicInfo[] = L"BasicInfo";
inline constexpr wchar_t kPackInstall[] = L"PackInstall";
inline constexpr wchar_t kFileReplace[] = L"FileReplace";

}  // namespace qorvin::update
