// Paths that tests need: the folder of the running test program (where the deliverables are
// built), conversion of host paths baked in at build time, and scratch folders that remove
// themselves.
#pragma once

#include <string>

namespace qorvin::testing {

// Folder of the running executable, with a trailing backslash.
std::wstring ModuleDir();

// A path compiled in on the build host ("/work/x") made usable from Windows code: under Wine
// the host's root is drive Z:. Windows paths pass through unchanged.
std::wstring HostPath(const std::string& path);

// A fresh, empty folder under the user's temporary folder, removed with all it holds when the
// object goes away.
class ScratchDir {
 public:
  explicit ScratchDir(const wchar_t* tag = L"qt");
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  // Full path with a trailing backslash.
  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + name; }

 private:
  std::wstring path_;
};

// Deletes a folder tree; returns false when something could not be removed.
bool RemoveTree(const std::wstring& folder);

// Makes `link` a link to the folder `target`: a symbolic link where the platform makes one, else
// (under Wine) a link of the host's file system, which Wine shows as a plain folder. False when
// neither can be made.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target);

// Whole-file helpers for fixtures.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool ReadFileBytes(const std::wstring& path, std::string* bytes);

// Points this test program's deployment settings at an empty file of its own in the temporary
// folder (QORVIN_DEPLOY_INI), so that what its tests pin there reaches no other test program.
// Call before anything reads a setting; returns true for use in a static initializer.
bool UsePrivateDeploySettings();

}  // namespace qorvin::testing
