// MD5 of downloaded parts through the install's one digest helper (part_checksum.h).
#include "part_checksum.h"

#include <cctype>

#include "digest.h"

namespace qorvin::deskara {

std::string FileMd5Hex(const std::wstring& path) {
  return trust::ToHex(trust::FileDigest(trust::DigestKind::kMd5, path));
}

bool FileMatchesMd5(const std::wstring& path, const std::string& expectedHex) {
  if (expectedHex.size() != 32) return false;
  std::string expected = expectedHex;
  for (char& c : expected) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return FileMd5Hex(path) == expected;
}

}  // namespace qorvin::deskara
