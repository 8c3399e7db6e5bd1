// Unpacking zip archives over minizip into Win32 files: the archive is opened with minizip's
// Win32 file functions and unpacked by UnzipEntries (unzip_entries.h), which checks it as a
// whole before anything is written (see mini_unzip.h).
#include "mini_unzip.h"

#include <windows.h>

#include <minizip/unzip.h>
// After unzip.h: it relies on zlib's macros.
#include <minizip/iowin32.h>

#include <memory>

#include "text_convert.h"
#include "unique_handle.h"

namespace qorvin {
namespace {

struct UnzCloser {
  void operator()(void* file) const noexcept { unzClose(file); }
};
using unique_unzfile = std::unique_ptr<void, UnzCloser>;

std::wstring TrimSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

class FileTarget final : public UnzipTarget {
 public:
  std::wstring DecodeName(const char* raw, size_t length, bool utf8) override {
    // Names without the UTF-8 flag are in the code page of the machine that made the archive;
    // the ANSI code page is the usual one for the packages this system receives.
    const std::string_view name(raw, length);
    return utf8 ? FromUtf8(name, Decoding::kStrict) : FromCodePage(CP_ACP, name);
  }

  bool EnsureFolder(const std::wstring& folder) override {
    if (folder.empty()) return false;
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const size_t slash = folder.find_last_of(L'\\', folder.size() - 1);
    if (slash != std::wstring::npos && slash > 0) {
      const std::wstring parent = folder.substr(0, slash);
      // "C:" and "\\server\share" roots are not created.
      if (!(parent.size() == 2 && parent[1] == L':') && !EnsureFolder(parent)) return false;
    }
    return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  }

  bool OpenFile(const std::wstring& path) override {
    const DWORD existing = GetFileAttributesW(path.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
      SetFileAttributesW(path.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
    }
    file_.reset(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    path_ = path;
    return static_cast<bool>(file_);
  }

  bool Write(const char* data, size_t size) override {
    // WriteFile takes a DWORD count; larger buffers go in slices.
    constexpr size_t kSlice = size_t{1} << 30;
    while (size > 0) {
      const DWORD want = static_cast<DWORD>(size > kSlice ? kSlice : size);
      DWORD done = 0;
      if (!WriteFile(file_.get(), data, want, &done, nullptr) || done != want) return false;
      data += want;
      size -= want;
    }
    return true;
  }

  void CloseFile(bool keep) override {
    file_.reset();
    if (!keep) DeleteFileW(path_.c_str());
  }

 private:
  unique_file file_;
  std::wstring path_;
};

}  // namespace

int mini_unzip_dll(const char* zipPath, const char* targetFolder) noexcept {
  if (!zipPath || !targetFolder || !*zipPath || !*targetFolder) return kUnzipBadArgument;
  try {
    const std::wstring zip = FromCodePage(CP_ACP, zipPath);
    const std::wstring folder = FromCodePage(CP_ACP, targetFolder);
    return MiniUnzip(zip, folder, MiniUnzipLimits());
  } catch (...) {  // std::bad_alloc converting the paths
    return kUnzipBadArgument;
  }
}

int mini_unzip_dll(const wchar_t* zipPath, const wchar_t* targetFolder) noexcept {
  if (!zipPath || !targetFolder) return kUnzipBadArgument;
  try {
    return MiniUnzip(zipPath, targetFolder, MiniUnzipLimits());
  } catch (...) {
    return kUnzipBadArgument;
  }
}

int MiniUnzip(const std::wstring& zipPath, const std::wstring& targetFolder,
              const MiniUnzipLimits& limits, const std::wstring& topFolder) noexcept {
  try {
    const std::wstring base = TrimSeparators(targetFolder);
    if (zipPath.empty() || base.empty()) return kUnzipBadArgument;

    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    unique_unzfile zip(unzOpen2_64(zipPath.c_str(), &io));
    if (!zip) return kUnzipCannotOpen;
    FileTarget target;
    return UnzipEntries(zip.get(), base, limits, target, topFolder);
  } catch (...) {
    return kUnzipTooLarge;
  }
}

}  // namespace qorvin
