// Unpacking zip archives over minizip, with the archive checked as a whole before anything is
// written (see mini_unzip.h).
#include "mini_unzip.h"

#include <windows.h>

#include <minizip/unzip.h>
// After unzip.h: it relies on zlib's macros.
#include <minizip/iowin32.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "device_names.h"
#include "unique_handle.h"

namespace qorvin {
namespace {

struct UnzCloser {
  void operator()(void* file) const noexcept { unzClose(file); }
};
using unique_unzfile = std::unique_ptr<void, UnzCloser>;

constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr uLong kEncryptedFlag = 1u << 0;

std::wstring Widen(const char* text, int length, UINT codePage, bool strict) {
  if (length <= 0) return std::wstring();
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int n = MultiByteToWideChar(codePage, flags, text, length, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(codePage, flags, text, length, &wide[0], n);
  return wide;
}

// The current entry's name (separators turned into backslashes) and its header.
bool CurrentEntry(unzFile zip, std::wstring* name, unz_file_info64* info) {
  if (unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  std::vector<char> raw(info->size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return false;
  }
  const int length = static_cast<int>(info->size_filename);
  // Names without the UTF-8 flag are in the code page of the machine that made the archive;
  // the ANSI code page is the usual one for the packages this system receives.
  *name = (info->flag & kUtf8NameFlag) ? Widen(raw.data(), length, CP_UTF8, true)
                                       : Widen(raw.data(), length, CP_ACP, false);
  if (name->size() == 0 && length > 0) name->assign(1, L'\0');  // undecodable: refused later
  for (wchar_t& ch : *name) {
    if (ch == L'/') ch = L'\\';
  }
  return true;
}

bool EnsureFolder(const std::wstring& folder) {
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

std::wstring TrimSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

int ExtractCurrent(unzFile zip, const std::wstring& target, uint64_t declaredSize,
                   uint64_t* totalWritten, uint64_t maxTotal) {
  const DWORD existing = GetFileAttributesW(target.c_str());
  if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(target.c_str(), existing & ~FILE_ATTRIBUTE_READONLY);
  }
  if (unzOpenCurrentFile(zip) != UNZ_OK) return kUnzipBadArchive;
  int result = kUnzipOk;
  {
    unique_file out(CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) {
      unzCloseCurrentFile(zip);
      return kUnzipWriteFailed;
    }
    std::vector<char> buffer(64 * 1024);
    uint64_t written = 0;
    for (;;) {
      const int n = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()));
      if (n == 0) break;
      if (n < 0) {
        result = kUnzipCorrupt;
        break;
      }
      written += static_cast<uint64_t>(n);
      *totalWritten += static_cast<uint64_t>(n);
      // The header's size was checked against the limit; a stream that inflates beyond it lies.
      if (written > declaredSize || *totalWritten > maxTotal) {
        result = kUnzipTooLarge;
        break;
      }
      DWORD done = 0;
      if (!WriteFile(out.get(), buffer.data(), static_cast<DWORD>(n), &done, nullptr) ||
          done != static_cast<DWORD>(n)) {
        result = kUnzipWriteFailed;
        break;
      }
    }
    if (result == kUnzipOk && written != declaredSize) result = kUnzipCorrupt;
  }
  const int closed = unzCloseCurrentFile(zip);
  if (result == kUnzipOk && closed != UNZ_OK) result = kUnzipCorrupt;
  if (result != kUnzipOk) DeleteFileW(target.c_str());
  return result;
}

}  // namespace

bool IsSafeRelativePath(const std::wstring& name) {
  if (name.empty() || name.size() > 4096) return false;
  if (name.front() == L'\\' || name.front() == L'/') return false;  // rooted or UNC
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    const bool last = end == std::wstring::npos;
    if (last) end = name.size();
    const std::wstring part = name.substr(start, end - start);
    if (part.empty()) return false;  // "a\\b"
    if (part == L"." || part == L"..") return false;
    // Windows drops trailing dots and spaces, which would make "..." or ". ." climb.
    if (part.back() == L'.' || part.back() == L' ') return false;
    if (IsDeviceName(part)) return false;  // "con", "aux.txt", "COM1.log" open devices
    for (wchar_t ch : part) {
      if (ch < 0x20 || wcschr(L"<>:\"|?*", ch) != nullptr) return false;  // ':' = drive, stream
    }
    if (last) break;
    start = end + 1;
  }
  return true;
}

int mini_unzip_dll(const char* zipPath, const char* targetFolder) noexcept {
  if (!zipPath || !targetFolder || !*zipPath || !*targetFolder) return kUnzipBadArgument;
  try {
    const std::wstring zip = Widen(zipPath, static_cast<int>(strlen(zipPath)), CP_ACP, false);
    const std::wstring folder =
        Widen(targetFolder, static_cast<int>(strlen(targetFolder)), CP_ACP, false);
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
              const MiniUnzipLimits& limits) noexcept {
  try {
    const std::wstring base = TrimSeparators(targetFolder);
    if (zipPath.empty() || base.empty()) return kUnzipBadArgument;

    zlib_filefunc64_def io;
    fill_win32_filefunc64W(&io);
    unique_unzfile zip(unzOpen2_64(zipPath.c_str(), &io));
    if (!zip) return kUnzipCannotOpen;

    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) return kUnzipBadArchive;
    if (global.number_entry > limits.maxEntries) return kUnzipTooLarge;

    // First pass: nothing is written unless every entry is acceptable.
    uint64_t declaredTotal = 0;
    uint64_t count = 0;
    for (int rc = unzGoToFirstFile(zip.get()); rc != UNZ_END_OF_LIST_OF_FILE;
         rc = unzGoToNextFile(zip.get())) {
      if (rc != UNZ_OK) return kUnzipBadArchive;
      if (++count > limits.maxEntries) return kUnzipTooLarge;
      std::wstring name;
      unz_file_info64 info;
      if (!CurrentEntry(zip.get(), &name, &info)) return kUnzipBadArchive;
      if (!IsSafeRelativePath(name)) return kUnzipUnsafeEntry;
      if (info.flag & kEncryptedFlag) return kUnzipBadArchive;
      if (info.uncompressed_size > limits.maxTotalBytes ||
          declaredTotal + info.uncompressed_size > limits.maxTotalBytes) {
        return kUnzipTooLarge;
      }
      declaredTotal += info.uncompressed_size;
    }

    if (!EnsureFolder(base)) return kUnzipWriteFailed;
    uint64_t written = 0;
    for (int rc = unzGoToFirstFile(zip.get()); rc != UNZ_END_OF_LIST_OF_FILE;
         rc = unzGoToNextFile(zip.get())) {
      if (rc != UNZ_OK) return kUnzipBadArchive;
      std::wstring name;
      unz_file_info64 info;
      if (!CurrentEntry(zip.get(), &name, &info)) return kUnzipBadArchive;
      const std::wstring target = base + L'\\' + name;
      if (name.back() == L'\\') {
        if (!EnsureFolder(TrimSeparators(target))) return kUnzipWriteFailed;
        continue;
      }
      const size_t slash = target.find_last_of(L'\\');
      if (!EnsureFolder(target.substr(0, slash))) return kUnzipWriteFailed;
      const int result =
          ExtractCurrent(zip.get(), target, info.uncompressed_size, &written, limits.maxTotalBytes);
      if (result != kUnzipOk) return result;
    }
    return kUnzipOk;
  } catch (...) {  // only std::bad_alloc can arrive here: a name or buffer too large
    return kUnzipTooLarge;
  }
}

}  // namespace qorvin
