// SHA-256 of a file through the install's one digest helper (see package_check.h).
#include "package_check.h"

#include "digest.h"

namespace qorvin::fetchor {

std::wstring FileSha256(const std::wstring& path) {
  return trust::ToHexW(trust::FileDigest(trust::DigestKind::kSha256, path));
}

bool FileMatchesSha256(const std::wstring& path, const std::wstring& expectedHex) {
  if (expectedHex.size() != 64) return false;
  const std::wstring actual = FileSha256(path);
  if (actual.size() != 64) return false;
  for (size_t i = 0; i < 64; ++i) {
    wchar_t ch = expectedHex[i];
    if (ch >= L'A' && ch <= L'F') ch = static_cast<wchar_t>(ch - L'A' + L'a');
    if (ch != actual[i]) return false;
  }
  return true;
}

}  // namespace qorvin::fetchor
