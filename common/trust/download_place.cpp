// Folders and names of downloads; see download_place.h.
#include "download_place.h"

#include <windows.h>

#include "digest.h"

namespace qorvin::trust {
namespace {

// A value outside the listed kinds falls to the shared L"Qorvinia_Other" folder.
const wchar_t* FolderName(DownloadKind kind) {
  switch (kind) {
    case DownloadKind::kAdvertisement: return L"Qorvinia_Ads";
    case DownloadKind::kHallInstaller: return L"Qorvinia_Halls";
    case DownloadKind::kFlashGame: return L"Qorvinia_Flash";
    case DownloadKind::kCompanionInstaller: return L"Qorvinia_Companion";
  }
  return L"Qorvinia_Other";
}

// Only ASCII capitals are folded, which is all ExtensionFromUrl lets through.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return text;
}

}  // namespace

std::wstring DownloadFolder(const std::wstring& root, DownloadKind kind) {
  if (root.empty()) return std::wstring();
  std::wstring folder = root;
  // A root given with or without its separator yields one backslash, e.g. L"D:\\dl" gives
  // L"D:\\dl\\Qorvinia_Ads\\".
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + FolderName(kind) + L"\\";
}

std::wstring DownloadName(const std::string& url, const std::wstring& extension) {
  // The first 16 digest bytes become 32 hex digits, so the same URL always maps to the same name
  // and the server has no say in it.
  const std::string digest = DigestOf(DigestKind::kSha256, url.data(), url.size());
  if (digest.size() < 16) return std::wstring();
  return ToHexW(digest.substr(0, 16)) + extension;
}

std::wstring PlaceDownload(const std::wstring& root, DownloadKind kind, const std::string& url,
                           const std::wstring& extension) {
  const std::wstring folder = DownloadFolder(root, kind);
  const std::wstring name = DownloadName(url, extension);
  if (folder.empty() || name.empty()) return std::wstring();
  // Only the kind's own folder is created, so root must already exist; a folder already present is
  // accepted.
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return std::wstring();
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  // A link in its place would send the downloads elsewhere.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return std::wstring();
  }
  return folder + name;
}

// Cuts off query and fragment, then keeps the text after the last slash and its last dot.
std::wstring ExtensionFromUrl(const std::string& url, const std::wstring& allowed, const std::wstring& fallback) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) path = path.substr(slash + 1);
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return fallback;
  std::wstring extension;
  for (size_t i = dot; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // Non-ASCII bytes in the extension give the fallback rather than a converted character.
    if (c > 0x7F) return fallback;
    extension += static_cast<wchar_t>(c);
  }
  extension = Lower(extension);
  const std::wstring list = L"|" + Lower(allowed) + L"|";
  // Both sides are lower-cased and bracketed by '|', so L".PNG" matches in L".png|.jpg" but L".pn"
  // does not; a bare "." (size 1) is refused.
  if (extension.size() < 2 || list.find(L"|" + extension + L"|") == std::wstring::npos) return fallback;
  return extension;
}

}  // namespace qorvin::trust
