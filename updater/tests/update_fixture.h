// Scratch installs for the update program's tests: small file helpers, an instruction file
// writer, and a finished process whose id stays valid for as long as the object lives (the
// program waits for that process, and a live one would be ended after 3 s).
#pragma once

#include <windows.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "child_process.h"
#include "install_seal.h"
#include "test_paths.h"

namespace qorvin::update::testing {

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline std::string Text(const std::wstring& path) {
  std::string bytes;
  return qorvin::testing::ReadFileBytes(path, &bytes) ? bytes : "<missing>";
}

inline bool MakeFolders(const std::wstring& folder) {
  const size_t slash = folder.find_last_of(L'\\', folder.size() > 1 ? folder.size() - 2 : 0);
  if (Exists(folder)) return true;
  if (slash != std::wstring::npos && slash > 2) MakeFolders(folder.substr(0, slash));
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

inline bool Put(const std::wstring& path, const std::string& bytes) {
  MakeFolders(path.substr(0, path.find_last_of(L'\\')));
  return qorvin::testing::WriteFileBytes(path, bytes);
}

// Rows of (section, key, value) written with the profile functions.
using IniRows = std::vector<std::tuple<std::wstring, std::wstring, std::wstring>>;

// Writes the rows as they stand: instructions that the game box did not write.
inline void WriteIniUnsealed(const std::wstring& path, const IniRows& rows) {
  for (const auto& [section, key, value] : rows) {
    WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), path.c_str());
  }
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, path.c_str());
}

// Writes the rows and seals the file as the game box core does after writing its instructions.
inline void WriteIni(const std::wstring& path, const IniRows& rows) {
  WriteIniUnsealed(path, rows);
  qorvin::trust::SealInstructionFile(path);
}

inline std::wstring IniValue(const std::wstring& path, const wchar_t* section, const wchar_t* key) {
  wchar_t buffer[1024] = {};
  GetPrivateProfileStringW(section, key, L"", buffer, 1024, path.c_str());
  return buffer;
}

inline std::wstring HelperPath() { return qorvin::testing::ModuleDir() + L"update_test_helper.exe"; }
inline std::wstring ProgramPath() { return qorvin::testing::ModuleDir() + L"LumoraUpdate.exe"; }

class FinishedProcess {
 public:
  FinishedProcess() {
    child_.Start(L"\"" + HelperPath() + L"\" wait 0");
    child_.Wait(30000);
  }
  DWORD pid() const { return child_.Pid(); }

 private:
  qorvin::testing::ChildProcess child_;
};

}  // namespace qorvin::update::testing
