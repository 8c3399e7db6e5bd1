// Opening skin packages with minizip's Win32 file functions; the entries are read by
// ReadSkinEntries (skin_package_reader.h). See skin_package.h.
#include "skin_package.h"

// unzip.h first: it brings zlib's macros that iowin32.h relies on.
#include <minizip/unzip.h>
#include <minizip/iowin32.h>

#include <memory>

#include "result_macros.h"
#include "text_convert.h"

namespace qorvin::velum {

namespace {

struct ZipCloser {
  void operator()(void* zip) const noexcept { unzClose(static_cast<unzFile>(zip)); }
};
using unique_zip = std::unique_ptr<void, ZipCloser>;

// Entry names are UTF-8 when the archive says so (general purpose flag bit 11), else code page
// 437 as the zip format defines.
std::wstring EntryName(const std::string& raw, bool utf8) {
  return FromCodePage(utf8 ? CP_UTF8 : 437, raw);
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
  const wchar_t* what = L"";
  switch (ReadSkinEntries(zip.get(), EntryName, &entries_, &what)) {
    case SkinReadResult::kOk:
      return S_OK;
    case SkinReadResult::kTooLarge:
      return fail(what, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE));
    default:
      return fail(what, HRESULT_FROM_WIN32(ERROR_BAD_FORMAT));
  }
}
CATCH_RETURN()

const std::string* SkinPackage::Find(const std::wstring& name) const noexcept {
  for (const auto& entry : entries_) {
    if (SameName(entry.first, name)) return &entry.second;
  }
  return nullptr;
}

}  // namespace qorvin::velum
