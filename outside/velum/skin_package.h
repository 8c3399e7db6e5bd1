// A skin package (".fsp"): a zip archive holding the layout file and the skin's scripts and
// other files. The whole package is read into memory when it is opened, within fixed limits, so
// that the file is not held open while the UI runs; entries are found by name, ignoring case and
// treating "/" and "\" alike. Entry names never reach the file system.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "skin_package_reader.h"

namespace qorvin::velum {

class SkinPackage {
 public:
  // Limits that keep a hostile package from exhausting memory.
  static constexpr size_t kMaxEntries = kSkinMaxEntries;
  static constexpr size_t kMaxEntryBytes = kSkinMaxEntryBytes;
  static constexpr size_t kMaxTotalBytes = kSkinMaxTotalBytes;

  // Reads every file entry of the zip archive at `path`. On failure returns an error and sets
  // `error` to a short description; the package is left empty.
  [[nodiscard]] HRESULT Open(const std::wstring& path, std::wstring* error) noexcept;

  // The bytes of the entry `name`, or nullptr when the package has no such file.
  const std::string* Find(const std::wstring& name) const noexcept;
  size_t size() const noexcept { return entries_.size(); }

 private:
  SkinEntries entries_;
};

}  // namespace qorvin::velum
