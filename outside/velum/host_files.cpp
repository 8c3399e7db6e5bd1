// The installer helpers of the host object; see host_files.h.
#include "host_files.h"

#include <algorithm>
#include <cwctype>

#include "com_ptr.h"

#include "confined_path.h"
#include "deploy_settings.h"
#include "document_signature.h"
#include "http_transfer.h"
#include "mini_unzip.h"
#include "path_util.h"
#include "package_check.h"
#include "skin_runtime.h"
#include "text_convert.h"
#include "text_util.h"
#include "velum_module.h"
#include "whole_file.h"

namespace qorvin::velum {

namespace {

// Whether the text survives the trip through the ANSI code page the download engine takes.
bool AnsiSafe(const std::wstring& text) {
  // Converts to the ANSI code page and back. Any character the code page cannot hold comes back
  // different, so the text is refused.
  return FromCodePage(CP_ACP, ToCodePage(CP_ACP, text)) == text;
}

bool IsDriveRoot(const std::wstring& path) {
  const std::wstring normal = NormalizeSeparators(path);
  // After normalizing separators, "C:" or "C:\" (two or three characters with a colon second)
  // counts as a drive root.
  return normal.size() <= 3 && normal.size() >= 2 && normal[1] == L':';
}

}  // namespace

namespace {

constexpr UINT kProgressTimer = 1;
constexpr UINT kProgressPeriodMs = 100;
constexpr wchar_t kWindowClass[] = L"VelumHostDownloads";

}  // namespace

// One download: its transfer record (shared with the worker thread, which may outlive the
// request when it is cancelled) and the script's functions.
class HostDownloads::Request {
 public:
  // Takes its own reference on each script function. The references are held until the request is
  // destroyed, which Finished delays until after the final call.
  Request(uint32_t id, std::wstring file, std::wstring sha256, IDispatch* function, IDispatch* progress)
      : id_(id), file_(std::move(file)), sha256_(std::move(sha256)), function_(function), progress_(progress) {
    function_->AddRef();
    if (progress_) progress_->AddRef();
  }
  ~Request() {
    // Tells a still-running worker to stop. A request whose transfer was never set has nothing to
    // mark.
    if (transfer) transfer->abandoned.store(true);
    function_->Release();
    if (progress_) progress_->Release();
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  uint32_t id() const noexcept { return id_; }
  const std::wstring& file() const noexcept { return file_; }
  const std::wstring& sha256() const noexcept { return sha256_; }
  IDispatch* function() const noexcept { return function_; }
  IDispatch* progress() const noexcept { return progress_; }

  std::string document;  // a document whose signature is being fetched (see OnTransferEnded)
  // True during the second transfer, which fetches the signature for `document`.
  bool awaitingSignature = false;

  std::shared_ptr<fetchor::HttpTransfer> transfer;
  // Lets ReportProgress skip calls when no new bytes have arrived.
  uint64_t reported = 0;  // the byte count the progress function last got

 private:
  uint32_t id_;
  std::wstring file_;    // empty: the body is handed to the function
  std::wstring sha256_;  // empty: not checked
  IDispatch* function_;  // one reference
  IDispatch* progress_;  // one reference, or null
};

HostDownloads::HostDownloads(SkinRuntime* runtime) noexcept : runtime_(runtime) {}

HostDownloads::~HostDownloads() {
  // Cancels first, so no script function is called while the window goes away.
  CancelAll();
  if (window_) DestroyWindow(window_);
}

bool HostDownloads::EnsureWindow() noexcept {
  if (window_) return true;
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // The class may already be registered by another instance in this module, so it is registered
  // only when it is missing.
  if (!GetClassInfoExW(ModuleInstance(), kWindowClass, &wc)) {
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HostDownloads::Procedure;
    wc.hInstance = ModuleInstance();
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExW(&wc)) return false;
  }
  // A message-only window. The worker's end message and the progress timer reach OnMessage through
  // it on this thread.
  window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ModuleInstance(), this);
  return window_ != nullptr;
}

LRESULT HostDownloads::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == fetchor::WM_DOWNLOAD_DONE) {
    // The end message carries the transfer id in lParam; wParam 0 is taken as success.
    OnTransferEnded(static_cast<uint32_t>(lParam), wParam == 0);
    return 0;
  }
  if (message == WM_TIMER && wParam == kProgressTimer) {
    OnProgressTimer();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring HostDownloads::Start(const std::wstring& url, const std::wstring& file, const std::wstring& sha256,
                                  IDispatch* function, IDispatch* progress) {
  if (!runtime_) return L"the skin is closing";
  if (!function) return L"no function to call when the download ends";
  if (_wcsnicmp(url.c_str(), L"http://", 7) != 0 || url.size() <= 7 || !AnsiSafe(url)) {
    return L"only http:// addresses can be downloaded";
  }
  if (!file.empty() && (!IsPlainFullPath(NormalizeSeparators(file)) || !AnsiSafe(file))) {
    return L"the download's file is not a plain full path";
  }
  if (!sha256.empty() && (sha256.size() != 64 || sha256.find_first_not_of(L"0123456789abcdefABCDEF") != std::wstring::npos)) {
    return L"the checksum is not 64 hexadecimal digits";
  }
  for (const auto& request : requests_) {
    // One transfer per address; the comparison ignores case.
    if (_wcsicmp(request->transfer->url.c_str(), url.c_str()) == 0) return L"that address is already being downloaded";
  }
  if (!EnsureWindow()) return L"the download cannot be watched (no window)";
  // The file path is stored normalized, the same form later lowercased into stored_ and looked up
  // by Remove.
  auto request = std::make_unique<Request>(nextId_++, NormalizeSeparators(file), sha256, function, progress);
  auto transfer = std::make_shared<fetchor::HttpTransfer>();
  transfer->id = request->id();
  transfer->url = url;
  transfer->maxBytes = deploy::SettingNumber(deploy::Key::PlainHttpMaxBytes);
  transfer->window = window_;
  request->transfer = transfer;
  // On failure, the unique_ptr destroys the request, which marks the transfer abandoned and
  // releases the script's references.
  if (!fetchor::StartHttpTransfer(transfer)) return L"the download cannot be started (no thread)";
  requests_.push_back(std::move(request));
  // The timer runs only while some request has a progress function; OnProgressTimer kills it once
  // none does.
  if (progress) SetTimer(window_, kProgressTimer, kProgressPeriodMs, nullptr);
  // An empty string means the download started; any other text is the reason it did not.
  return L"";
}

// Linear search. The returned pointer is valid only until requests_ changes, which any script call
// may cause.
HostDownloads::Request* HostDownloads::Find(uint32_t id) noexcept {
  for (const auto& request : requests_) {
    if (request->id() == id) return request.get();
  }
  return nullptr;
}

void HostDownloads::ReportProgress(uint32_t id) noexcept {
  Request* request = Find(id);
  if (!runtime_ || !request || !request->progress()) return;
  const uint64_t received = request->transfer->received.load();
  // Nothing new since the last report, so the script is not called.
  if (received == request->reported) return;
  request->reported = received;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[0]) = VT_R8;
  V_R8(&args[0]) = static_cast<double>(received);
  V_VT(&args[1]) = VT_R8;
  V_R8(&args[1]) = static_cast<double>(request->transfer->announced.load());
  // The script may start or end downloads from here; the request is looked up again afterwards.
  com_ptr<IDispatch> progress(request->progress());
  runtime_->CallScript(progress.get(), args, 2);
}

void HostDownloads::OnProgressTimer() noexcept {
  // Ids are copied first, since each progress call may add or remove requests and invalidate
  // iteration over requests_.
  std::vector<uint32_t> ids;
  for (const auto& request : requests_) {
    if (request->progress()) ids.push_back(request->id());
  }
  if (ids.empty() && window_) KillTimer(window_, kProgressTimer);
  for (uint32_t id : ids) ReportProgress(id);
}

void HostDownloads::OnTransferEnded(uint32_t id, bool opened) noexcept {
  Request* request = Find(id);
  if (!request) return;  // cancelled meanwhile
  ReportProgress(id);    // the last bytes, before the end
  // Looked up again because the progress call above may have cancelled or finished the request.
  request = Find(id);
  if (!request) return;
  if (!opened) {
    // In the signature phase, a failed transfer means the signature could not be fetched.
    Finished(id, false, request->awaitingSignature ? L"the document has no signature" : L"the download failed");
    return;
  }
  std::string bytes = std::move(request->transfer->bytes);
  if (request->file().empty()) {
    // A document handed to the script: with a pinned document key it is believed only with its
    // valid signature, fetched from beside it, as the box's own components do.
    const std::wstring key = trust::PinnedDocumentKey();
    if (key.empty()) {
      Finished(id, true, DecodeSkinText(bytes));
    } else if (!request->awaitingSignature) {
      request->document = std::move(bytes);
      request->awaitingSignature = true;
      auto transfer = std::make_shared<fetchor::HttpTransfer>();
      transfer->id = id;
      const std::string url = ToCodePage(CP_ACP, request->transfer->url);
      const std::string signatureUrl = trust::SignatureUrl(url);
      transfer->url.assign(signatureUrl.begin(), signatureUrl.end());
      transfer->maxBytes = 4096;
      transfer->window = window_;
      request->transfer = transfer;
      if (!fetchor::StartHttpTransfer(transfer)) Finished(id, false, L"the document's signature cannot be fetched");
    } else if (!trust::DocumentSignatureValid(request->document, bytes, key)) {
      Finished(id, false, L"the document's signature is not valid");
    } else {
      Finished(id, true, DecodeSkinText(request->document));
    }
    return;
  }
  const std::wstring file = request->file();
  const size_t slash = file.find_last_of(L'\\');
  // Takes the folder part of the path. An empty body counts as a failure, as does a folder or
  // atomic write that fails (nonzero return).
  if (bytes.empty() || !EnsureFolderTree(file.substr(0, slash)) ||
      WriteWholeFileAtomically(file.c_str(), bytes.data(), bytes.size()) != 0) {
    Finished(id, false, L"the downloaded file could not be stored");
    return;
  }
  // Frees the downloaded bytes before the stored file is hashed.
  std::string().swap(bytes);
  if (!request->sha256().empty() && !fetchor::FileMatchesSha256(file, request->sha256())) {
    // What did not match is never left for anyone to run.
    DeleteFileW(file.c_str());
    Finished(id, false, L"the downloaded file does not match its checksum");
    return;
  }
  // Only files recorded here can later be deleted through Remove.
  stored_.insert(Lower(file));
  Finished(id, true, file);
}

void HostDownloads::Finished(uint32_t id, bool ok, const std::wstring& text) noexcept {
  auto it = std::find_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r->id() == id; });
  if (it == requests_.end()) return;
  // The request is taken out of requests_ before the script runs, so a re-entrant Find no longer
  // sees it. Its function stays referenced until `done` goes out of scope.
  std::unique_ptr<Request> done = std::move(*it);  // freed after the call
  requests_.erase(it);
  // After CancelAll, requests still end quietly, without calling the script.
  if (!runtime_) return;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[0]) = VT_BOOL;
  V_BOOL(&args[0]) = ok ? VARIANT_TRUE : VARIANT_FALSE;
  // If the string cannot be allocated, args[1] stays VT_EMPTY and the script gets an empty second
  // argument.
  if (BSTR value = SysAllocString(text.c_str())) {
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = value;
  }
  runtime_->CallScript(done->function(), args, 2);
  // Frees the BSTR; args[0] holds no resource.
  VariantClear(&args[1]);
}

bool HostDownloads::Remove(const std::wstring& file) {
  const auto it = stored_.find(Lower(NormalizeSeparators(file)));
  if (it == stored_.end()) return false;
  stored_.erase(it);
  // The path is forgotten even when the delete fails. A file that is already gone counts as
  // removed.
  return DeleteFileW(file.c_str()) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void HostDownloads::CancelAll() noexcept {
  // Cleared first, so Finished, ReportProgress and Start all see the runtime as closing.
  runtime_ = nullptr;
  // Each request marks its transfer abandoned as it goes; a worker still reading stops at its
  // next chunk, and its end message finds no request any more.
  requests_.clear();
  if (window_) KillTimer(window_, kProgressTimer);
}

std::wstring UnzipInto(const std::wstring& zip, const std::wstring& folder) {
  const std::wstring target = NormalizeSeparators(folder);
  // Refuses relative paths and bare drives such as "C:\", so an archive is never unpacked straight
  // into a drive root.
  if (!IsPlainFullPath(target) || IsDriveRoot(target)) {
    return L"the folder must be a full path such as C:\\Games\\Qorvin, not a drive itself";
  }
  // Checked up front, so a missing archive gets its own message rather than "cannot be opened".
  if (GetFileAttributesW(zip.c_str()) == INVALID_FILE_ATTRIBUTES) return L"the archive is missing";
  switch (MiniUnzip(zip, target, MiniUnzipLimits{})) {
    case kUnzipOk:
      return L"";
    case kUnzipCannotOpen:
      return L"the archive cannot be opened";
    case kUnzipBadArchive:
    case kUnzipCorrupt:
      return L"the archive is damaged";
    case kUnzipUnsafeEntry:
      return L"the archive names a file outside the folder";
    case kUnzipTooLarge:
      return L"the archive is too large";
    case kUnzipWriteFailed:
      return L"the files cannot be written into " + target;
    default:
      return L"the archive cannot be unpacked";
  }
}

// Matches the names exactly, including case. An unknown name returns false and leaves `*value`
// untouched.
bool DeploySettingByName(const std::wstring& name, std::wstring* value) {
  static const struct {
    const wchar_t* name;
    deploy::Key key;
  } kNames[] = {
      {L"DownloadServer", deploy::Key::DownloadServer}, {L"StatServer", deploy::Key::StatServer},
      {L"StaticServer", deploy::Key::StaticServer},     {L"PictureServer", deploy::Key::PictureServer},
      {L"UpdateServer", deploy::Key::UpdateServer},     {L"AdServer", deploy::Key::AdServer},
      {L"DynamicServer", deploy::Key::DynamicServer},   {L"EmulatorServer", deploy::Key::EmulatorServer},
      {L"ComakerFlashServer", deploy::Key::ComakerFlashServer}, {L"MiniGameServer", deploy::Key::MiniGameServer},
  };
  for (const auto& entry : kNames) {
    if (name == entry.name) {
      *value = deploy::Setting(entry.key);
      return true;
    }
  }
  return false;
}

std::wstring ExpandEnvironment(const std::wstring& text) {
  // The first call asks for the size needed, terminating null included.
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring out(size, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), &out[0], size);
  // Falls back to the unexpanded text on failure, or when the second call needs more room than the
  // first reported.
  if (written == 0 || written > size) return text;
  // `written` includes the terminating null, which is dropped here.
  out.resize(written - 1);
  return out;
}

}  // namespace qorvin::velum
