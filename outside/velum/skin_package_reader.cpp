// Reading the entries of a skin package with minizip, without any platform header; see
// skin_package_reader.h.
#include "skin_package_reader.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <cstdint>

namespace qorvin::velum {

SkinReadResult ReadSkinEntries(void* handle, SkinNameDecoder decode, SkinEntries* entries,
                               const wchar_t** error) noexcept {
  entries->clear();
  auto fail = [&](const wchar_t* what, SkinReadResult result) {
    if (error) *error = what;
    entries->clear();
    return result;
  };
  try {
    unzFile z = static_cast<unzFile>(handle);
    unz_global_info64 global{};
    if (unzGetGlobalInfo64(z, &global) != UNZ_OK) return fail(L"unreadable zip directory", SkinReadResult::kBadFormat);
    if (global.number_entry > kSkinMaxEntries) return fail(L"too many entries", SkinReadResult::kBadFormat);

    size_t total = 0;
    for (int rc = unzGoToFirstFile(z); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(z)) {
      if (rc != UNZ_OK) return fail(L"damaged zip directory", SkinReadResult::kBadFormat);
      if (entries->size() >= kSkinMaxEntries) return fail(L"too many entries", SkinReadResult::kBadFormat);
      unz_file_info64 info{};
      char rawName[512];
      if (unzGetCurrentFileInfo64(z, &info, rawName, sizeof rawName, nullptr, 0, nullptr, 0) != UNZ_OK ||
          info.size_filename >= sizeof rawName) {
        return fail(L"damaged or overlong entry name", SkinReadResult::kBadFormat);
      }
      std::wstring name = decode(std::string(rawName, info.size_filename), (info.flag & 0x800) != 0);
      if (name.empty()) return fail(L"unreadable entry name", SkinReadResult::kBadFormat);
      if (name.back() == L'/' || name.back() == L'\\') continue;  // a folder
      if (info.uncompressed_size > kSkinMaxEntryBytes || total + info.uncompressed_size > kSkinMaxTotalBytes) {
        return fail(L"an entry is too large", SkinReadResult::kTooLarge);
      }
      if (unzOpenCurrentFile(z) != UNZ_OK) {
        return fail(L"an entry cannot be opened (encrypted or unknown method)", SkinReadResult::kBadFormat);
      }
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
        return fail(L"an entry is damaged", SkinReadResult::kBadFormat);
      }
      bytes.resize(have);
      total += have;
      entries->emplace_back(std::move(name), std::move(bytes));
    }
    return SkinReadResult::kOk;
  } catch (...) {  // std::bad_alloc: nothing is kept
    return fail(L"out of memory", SkinReadResult::kTooLarge);
  }
}

}  // namespace qorvin::velum
