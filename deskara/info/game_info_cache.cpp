// Fetching, storing and parsing the game information documents (game_info_cache.h).
#include "game_info_cache.h"

#include <windows.h>

#include "deploy_settings.h"
#include "document_signature.h"
#include "game_document.h"
#include "content_location.h"
#include "zkdata_library.h"
#include "unique_handle.h"

namespace qorvin::deskara {
namespace {

// These two values are handed to the ZkData object in Parse before decoding. kMaxDocumentBytes (4
// << 20 = 4,194,304 bytes) caps both the document and its ".sig" file.
constexpr uint32_t kFormatXml = 1;
constexpr uint32_t kXmlElements = 0x2000;
constexpr LONGLONG kMaxDocumentBytes = 4 << 20;

// Reads the whole file in a single ReadFile. A missing file, an empty one, one above
// kMaxDocumentBytes or a short read gives false, and `bytes` may already have been resized by
// then.
bool ReadSmallFile(const std::wstring& path, std::string* bytes) {
  const unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 && size.QuadPart <= kMaxDocumentBytes;
  if (ok) {
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    ok = ReadFile(file.get(), &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) && read == bytes->size();
  }
  return ok;
}

}  // namespace

// Each pending_ key is a request URL, so the document and signature downloads still in flight are
// both cancelled. Nothing is cancelled once the download manager is no longer loaded.
CGameInfoCache::~CGameInfoCache() {
  if (!CFileDownloadManager::bLoaded) return;
  for (const auto& fetch : pending_) CFileDownloadManager::CancelDownloadFile(fetch.first.c_str());
}

std::string CGameInfoCache::DocumentUrl(const std::wstring& gameId, int hallId) {
  const char* folder = hallId == kPcHall ? "/pcgame/js/" : hallId == kEmulatorHall ? "/emgame/js/" : nullptr;
  if (!folder) return std::string();
  const std::string path = GamePathOf(ToAnsi(gameId));
  if (path.empty()) return std::string();
  return "http://" + ContentServerHost() + folder + path + ".xml";
}

std::wstring CGameInfoCache::DocumentPath(const std::wstring& gameId) const {
  return managerFolder_ + L"\\" + gameId + L"\\game.xml";
}

// On any failure *document is left as it was. The signature is checked against the exact bytes
// that are then decoded.
bool CGameInfoCache::Parse(const std::wstring& path, ZkDataRef* document) const {
  std::string bytes;
  if (!ReadSmallFile(path, &bytes)) return false;
  // The document names the game's parts and their checksums: with a pinned document key it is
  // believed only with its valid signature beside it, on disk as when it arrived.
  const std::wstring key = trust::PinnedDocumentKey();
  if (!key.empty()) {
    std::string signature;
    if (!ReadSmallFile(path + L".sig", &signature) || !trust::DocumentSignatureValid(bytes, signature, key)) return false;
  }
  ZkDataRef parsed = ZkDataLibrary::Instance().Create();
  if (parsed.empty() || FAILED(parsed.SetFormat(kFormatXml)) || FAILED(parsed.SetFlag(kXmlElements, true))) return false;
  if (parsed.Decode(bytes.data(), bytes.size()) != 0) return false;
  *document = std::move(parsed);
  return true;
}

// The lookup order is memory, then the stored file, then a fetch. The pending_ check on the URL
// keeps repeated calls from starting a second download while one is outstanding.
bool CGameInfoCache::Get(const std::wstring& gameId, int hallId, ZkDataRef* document) {
  const auto found = documents_.find(gameId);
  if (found != documents_.end()) {
    *document = found->second;
    return true;
  }
  ZkDataRef parsed;
  if (Parse(DocumentPath(gameId), &parsed)) {
    documents_[gameId] = parsed;
    *document = parsed;
    return true;
  }
  const std::string url = DocumentUrl(gameId, hallId);
  if (url.empty() || pending_.count(url)) return false;
  CreateDirectoryW(managerFolder_.c_str(), nullptr);
  CreateDirectoryW((managerFolder_ + L"\\" + gameId).c_str(), nullptr);
  // The document and its signature are both registered under the same game ID. OnDownloadEvent
  // uses this to wait until both requests have ended.
  pending_[url] = gameId;
  FileDownloadSetting setting;
  setting.url = url;
  setting.type = 2;
  setting.savePath = ToAnsi(DocumentPath(gameId));
  CFileDownloadManager::DownloadFile(this, &setting);
  if (!trust::PinnedDocumentKey().empty()) {
    FileDownloadSetting signature;
    signature.url = trust::SignatureUrl(url);
    signature.type = 2;
    signature.savePath = ToAnsi(DocumentPath(gameId) + L".sig");
    pending_[signature.url] = gameId;
    CFileDownloadManager::DownloadFile(this, &signature);
  }
  return false;
}

void CGameInfoCache::OnDownloadEvent(FileDownloadInfo* info) {
  // Only statuses 2 and 6 end a request here. Any other status leaves its pending_ entry in place.
  if (!info || (info->status != 2 && info->status != 6)) return;
  const auto found = pending_.find(info->url);
  if (found == pending_.end()) return;
  const std::wstring gameId = found->second;
  pending_.erase(found);  // a failed fetch is tried again on the next request
  // The document and its signature: the one that arrives last decides.
  for (const auto& other : pending_) {
    if (other.second == gameId) return;
  }
  // Only the last arrival's status is checked. If an earlier part failed, its file is missing and
  // Parse rejects the document.
  if (info->status != 2) return;
  ZkDataRef parsed;
  if (!Parse(DocumentPath(gameId), &parsed)) {
    // A damaged or unsigned document is fetched again later.
    DeleteFileW(DocumentPath(gameId).c_str());
    DeleteFileW((DocumentPath(gameId) + L".sig").c_str());
    return;
  }
  documents_[gameId] = parsed;
  // The owner is told only after the document is stored in memory, so a Get from inside the
  // callback succeeds.
  if (owner_) owner_->OnGameInfoArrived(gameId);
}

}  // namespace qorvin::deskara
