// Reading skin packages with minizip; see skin_package.h.
#include "skin_package.h"

// unzip.h first: it brings zlib's macros that iowin32.h relies on.
#include <minizip/unzip.h>
#include <minizip/iowin32.h>

#include <algorithm>
#include <memory>

#include "result_macros.h"

namespace qorvin::velum {

namespace {

struct ZipCloser {
  void operator()(void* zip) const noexcept { unzClose(static_cast<unzFile>(zip)); }
};
using unique_zip = std::unique_ptr<void, ZipCloser>;

// Entry names are UTF-8 when the archive says so (general purpose flag bit 11), else code page
// 437 as the zip format defines.
std::wstring EntryName(const std::string& raw, uLong flags) {
  if (raw.empty()) return {};
  const UINT codePage = (flags & 0x800) ? CP_UTF8 : 437;
  const int size = static_cast<int>(raw.size());
  const int length = MultiByteToWideChar(codePage, 0, raw.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring name(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(codePage, 0, raw.data(), size, name.data(), length);
  return name;
}

bool SameName(const std::wstring& a, const std::wstring& b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i] == L'\\' ? L'/' : a[i];
    wchar_t y = b[i] == L'\\' ? L'/' : b[i];
    if (x == y) continue;
    if (CompareStringOrdinal(&x, 1, &y, 1, TRUE) != CSTR_EQUAL) return false;
  }
  return true;
}

}  // namespace

HRESULT SkinPackage::Open(const std::wstring& path, std::wstring* error) noexcept try {
  entries_.clear();
  auto fail = [&](const wchar_t* what, HRESULT hr) {
    if (error) *error = what;
    entries_.clear();
    return hr;
  };
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return fail(L"the file does not exist", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  }
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  unique_zip zip(unzOpen2_64(path.c_str(), &io));
  if (!zip) return fail(L"not a zip archive", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
  unzFile z = static_cast<unzFile>(zip.get());

  unz_global_info64 global{};
  if (unzGetGlobalInfo64(z, &global) != UNZ_OK) return fail(L"unreadable zip directory", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
  if (global.number_entry > kMaxEntries) return fail(L"too many entries", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));

  size_t total = 0;
  for (int rc = unzGoToFirstFile(z); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(z)) {
    if (rc != UNZ_OK) return fail(L"damaged zip directory", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    if (entries_.size() >= kMaxEntries) return fail(L"too many entries", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    unz_file_info64 info{};
    char rawName[512];
    if (unzGetCurrentFileInfo64(z, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK ||
        info.size_filename >= sizeof rawName) {
      return fail(L"damaged or overlong entry name", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    }
    std::wstring name = EntryName(std::string(rawName, info.size_filename), info.flag);
    if (name.empty()) return fail(L"unreadable entry name", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    if (name.back() == L'/' || name.back() == L'\\') continue;  // a folder
    if (info.uncompressed_size > kMaxEntryBytes || total + info.uncompressed_size > kMaxTotalBytes) {
      return fail(L"an entry is too large", HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    }
    if (unzOpenCurrentFile(z) != UNZ_OK) return fail(L"an entry cannot be opened (encrypted or unknown method)", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    // The directory's size is only a claim: read at most that much plus one byte, so a longer
    // stream shows up as damage instead of growing the buffer.
    std::string bytes(static_cast<size_t>(info.uncompressed_size) + 1, '\0');
    size_t have = 0;
    int got = 0;
    while (have < bytes.size() &&
           (got = unzReadCurrentFile(z, bytes.data() + have,
                                     static_cast<unsigned>(std::min<size_t>(bytes.size() - have, 1u << 20)))) > 0) {
      have += static_cast<size_t>(got);
    }
    const int closed = unzCloseCurrentFile(z);  // checks the CRC when the whole entry was read
    if (got < 0 || closed != UNZ_OK || have != info.uncompressed_size) {
      return fail(L"an entry is damaged", HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
    }
    bytes.resize(have);
    total += have;
    entries_.emplace_back(std::move(name), std::move(bytes));
  }
  return S_OK;
}
CATCH_RETURN()

const std::string* SkinPackage::Find(const std::wstring& name) const noexcept {
  for (const auto& entry : entries_) {
    if (SameName(entry.first, name)) return &entry.second;
  }
  return nullptr;
}

}  // namespace qorvin::velum
