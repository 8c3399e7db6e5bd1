// The installer helpers of the host object; see host_files.h.
#include "host_files.h"

#include <algorithm>
#include <cwctype>

#include "confined_path.h"
#include "deploy_settings.h"
#include "file_downloader.h"
#include "mini_unzip.h"
#include "package_check.h"
#include "skin_runtime.h"
#include "text_util.h"

namespace qorvin::velum {

namespace {

std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

std::string ToAnsi(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

// Whether the text survives the trip through the ANSI code page the download engine takes.
bool AnsiSafe(const std::wstring& text) {
  const std::string narrow = ToAnsi(text);
  const int n = MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
  std::wstring back(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), &back[0], n);
  return back == text;
}

bool IsDriveRoot(const std::wstring& path) {
  const std::wstring normal = NormalizeSeparators(path);
  return normal.size() <= 3 && normal.size() >= 2 && normal[1] == L':';
}

}  // namespace

// One download: the engine's callback object, alive until the engine has reported its end (or
// it was cancelled).
class HostDownloads::Request final : public FileDownloadEvent {
 public:
  Request(HostDownloads* owner, std::string url, std::wstring file, std::wstring sha256, IDispatch* function)
      : owner_(owner), url_(std::move(url)), file_(std::move(file)), sha256_(std::move(sha256)), function_(function) {
    function_->AddRef();
  }
  ~Request() { function_->Release(); }

  void OnDownloadEvent(FileDownloadInfo* info) override {
    if (info->status == 2) {
      if (file_.empty()) {
        owner_->Finished(this, true, DecodeSkinText(info->result));
      } else if (!sha256_.empty() && !fetchor::FileMatchesSha256(file_, sha256_)) {
        // What did not match is never left for anyone to run.
        DeleteFileW(file_.c_str());
        owner_->Finished(this, false, L"the downloaded file does not match its checksum");
      } else if (GetFileAttributesW(file_.c_str()) == INVALID_FILE_ATTRIBUTES) {
        owner_->Finished(this, false, L"the downloaded file could not be stored");
      } else {
        owner_->stored_.insert(Lower(file_));
        owner_->Finished(this, true, file_);
      }
    } else if (info->status == 6) {
      owner_->Finished(this, false, L"the download failed");
    }
  }

  const std::string& url() const noexcept { return url_; }
  IDispatch* function() const noexcept { return function_; }

 private:
  HostDownloads* owner_;
  std::string url_;
  std::wstring file_;    // empty: the body is handed to the function
  std::wstring sha256_;  // empty: not checked
  IDispatch* function_;  // one reference
};

HostDownloads::HostDownloads(SkinRuntime* runtime) noexcept : runtime_(runtime) {}

HostDownloads::~HostDownloads() { CancelAll(); }

std::wstring HostDownloads::Start(const std::wstring& url, const std::wstring& file, const std::wstring& sha256,
                                  IDispatch* function) {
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
  const std::string narrowUrl = ToAnsi(url);
  for (const auto& request : requests_) {
    if (request->url() == narrowUrl) return L"that address is already being downloaded";
  }
  requests_.push_back(std::make_unique<Request>(this, narrowUrl, file, sha256, function));
  FileDownloadSetting setting;
  setting.url = narrowUrl;
  setting.type = 2;  // plain HTTP, done by the engine itself
  setting.savePath = ToAnsi(NormalizeSeparators(file));
  fetchor::CFileDownloader::Instance().DownloadFile(requests_.back().get(), setting);
  return L"";
}

void HostDownloads::Finished(Request* request, bool ok, const std::wstring& text) noexcept {
  auto it = std::find_if(requests_.begin(), requests_.end(), [&](const auto& r) { return r.get() == request; });
  if (it == requests_.end()) return;
  std::unique_ptr<Request> done = std::move(*it);  // freed after the call; the engine is done with it
  requests_.erase(it);
  if (!runtime_) return;
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  V_VT(&args[0]) = VT_BOOL;
  V_BOOL(&args[0]) = ok ? VARIANT_TRUE : VARIANT_FALSE;
  if (BSTR value = SysAllocString(text.c_str())) {
    V_VT(&args[1]) = VT_BSTR;
    V_BSTR(&args[1]) = value;
  }
  runtime_->CallScript(done->function(), args, 2);
  VariantClear(&args[1]);
}

bool HostDownloads::Remove(const std::wstring& file) {
  const auto it = stored_.find(Lower(file));
  if (it == stored_.end()) return false;
  stored_.erase(it);
  return DeleteFileW(file.c_str()) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
}

void HostDownloads::CancelAll() noexcept {
  runtime_ = nullptr;
  // A cancelled request is removed by the engine without a notification, so its callback object
  // can go right away.
  for (const auto& request : requests_) fetchor::CFileDownloader::Instance().CancelDownloadFile(request->url().c_str());
  requests_.clear();
}

std::wstring UnzipInto(const std::wstring& zip, const std::wstring& folder) {
  const std::wstring target = NormalizeSeparators(folder);
  if (!IsPlainFullPath(target) || IsDriveRoot(target)) {
    return L"the folder must be a full path such as C:\\Games\\Qorvin, not a drive itself";
  }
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
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring out(size, L'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), &out[0], size);
  if (written == 0 || written > size) return text;
  out.resize(written - 1);
  return out;
}

}  // namespace qorvin::velum
