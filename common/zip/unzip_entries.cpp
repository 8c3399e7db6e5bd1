// The whole-archive check and the unpacking loop of mini_unzip, free of any platform header so
// that the fuzz build can run it natively (see unzip_entries.h).
#include "unzip_entries.h"

#include <minizip/unzip.h>

#include <cwchar>
#include <cwctype>
#include <vector>

#include "device_names.h"

namespace qorvin {
namespace {

constexpr uLong kUtf8NameFlag = 1u << 11;
constexpr uLong kEncryptedFlag = 1u << 0;

// The current entry's name (separators turned into backslashes) and its header.
bool CurrentEntry(unzFile zip, UnzipTarget& target, std::wstring* name, unz_file_info64* info) {
  if (unzGetCurrentFileInfo64(zip, info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    return false;
  }
  std::vector<char> raw(info->size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(zip, info, raw.data(), static_cast<uLong>(raw.size()), nullptr, 0,
                              nullptr, 0) != UNZ_OK) {
    return false;
  }
  const size_t length = info->size_filename;
  *name = target.DecodeName(raw.data(), length, (info->flag & kUtf8NameFlag) != 0);
  if (name->size() == 0 && length > 0) name->assign(1, L'\0');  // undecodable: refused later
  for (wchar_t& ch : *name) {
    if (ch == L'/') ch = L'\\';
  }
  return true;
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

int ExtractCurrent(unzFile zip, UnzipTarget& target, const std::wstring& path,
                   uint64_t declaredSize, uint64_t* totalWritten, uint64_t maxTotal) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return kUnzipBadArchive;
  if (!target.OpenFile(path)) {
    unzCloseCurrentFile(zip);
    return kUnzipWriteFailed;
  }
  int result = kUnzipOk;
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
    if (!target.Write(buffer.data(), static_cast<size_t>(n))) {
      result = kUnzipWriteFailed;
      break;
    }
  }
  if (result == kUnzipOk && written != declaredSize) result = kUnzipCorrupt;
  const int closed = unzCloseCurrentFile(zip);
  if (result == kUnzipOk && closed != UNZ_OK) result = kUnzipCorrupt;
  target.CloseFile(result == kUnzipOk);
  return result;
}

// Takes the archive's top folder `top` off an entry name; false when the entry lies elsewhere.
// The folder's own entry ("top\\") leaves an empty name.
bool StripTopFolder(std::wstring* name, const std::wstring& top) {
  if (top.empty()) return true;
  if (name->size() <= top.size() || (*name)[top.size()] != L'\\') return false;
  for (size_t i = 0; i < top.size(); ++i) {
    if (std::towlower((*name)[i]) != std::towlower(top[i])) return false;
  }
  name->erase(0, top.size() + 1);
  return true;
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

int UnzipEntries(void* handle, const std::wstring& base, const MiniUnzipLimits& limits,
                 UnzipTarget& target, const std::wstring& topFolder) noexcept {
  try {
    unzFile zip = static_cast<unzFile>(handle);
    if (zip == nullptr) return kUnzipCannotOpen;
    if (base.empty()) return kUnzipBadArgument;
    if (!topFolder.empty() && (!IsSafeRelativePath(topFolder) || topFolder.find_first_of(L"\\/") != std::wstring::npos)) {
      return kUnzipBadArgument;
    }
    unz_global_info64 global;
    if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) return kUnzipBadArchive;
    if (global.number_entry > limits.maxEntries) return kUnzipTooLarge;

    // First pass: nothing is written unless every entry is acceptable.
    uint64_t declaredTotal = 0;
    uint64_t count = 0;
    for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
      if (rc != UNZ_OK) return kUnzipBadArchive;
      if (++count > limits.maxEntries) return kUnzipTooLarge;
      std::wstring name;
      unz_file_info64 info;
      if (!CurrentEntry(zip, target, &name, &info)) return kUnzipBadArchive;
      if (!IsSafeRelativePath(name) || !StripTopFolder(&name, topFolder)) return kUnzipUnsafeEntry;
      if (info.flag & kEncryptedFlag) return kUnzipBadArchive;
      if (info.uncompressed_size > limits.maxTotalBytes ||
          declaredTotal + info.uncompressed_size > limits.maxTotalBytes) {
        return kUnzipTooLarge;
      }
      declaredTotal += info.uncompressed_size;
    }

    if (!target.EnsureFolder(base)) return kUnzipWriteFailed;
    uint64_t written = 0;
    for (int rc = unzGoToFirstFile(zip); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(zip)) {
      if (rc != UNZ_OK) return kUnzipBadArchive;
      std::wstring name;
      unz_file_info64 info;
      if (!CurrentEntry(zip, target, &name, &info)) return kUnzipBadArchive;
      // The directory was checked above, but a second read of it is outside data again.
      if (!IsSafeRelativePath(name) || !StripTopFolder(&name, topFolder)) return kUnzipUnsafeEntry;
      if (name.empty()) continue;  // the top folder's own entry: that is `base`
      const std::wstring path = base + L'\\' + name;
      if (name.back() == L'\\') {
        if (!target.EnsureFolder(path.substr(0, path.size() - 1))) return kUnzipWriteFailed;
        continue;
      }
      if (!target.EnsureFolder(ParentOf(path))) return kUnzipWriteFailed;
      const int result = ExtractCurrent(zip, target, path, info.uncompressed_size, &written,
                                        limits.maxTotalBytes);
      if (result != kUnzipOk) return result;
    }
    return kUnzipOk;
  } catch (...) {  // only std::bad_alloc can arrive here: a name or buffer too large
    return kUnzipTooLarge;
  }
}

}  // namespace qorvin
