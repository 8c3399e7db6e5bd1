// What the flash hall component downloads and how the results reach the page: the game's
// information script (from the static content server, or from the local copy of a stored game),
// the related-games list, and the flash file itself, which is moved into the flash store and
// recorded in the local game register. Completions are matched to the exact URL this component
// requested, so a flash file and a script served by the same host are never confused.
//
// Threads: everything here runs on the component's thread, where the download engine reports.
#include "swiftel_core.h"

#include <shlobj.h>

#include <memory>
#include <vector>

#include "call_params.h"
#include "deploy_settings.h"
#include "download_place.h"
#include "game_path.h"
#include "server_text.h"
#include "swiftel_util.h"
#include "text_convert.h"
#include "variant_holders.h"
#include "unique_handle.h"

namespace qorvin {
namespace {

// How much of a script the page gets.
constexpr DWORD kScriptLimit = 6144;

constexpr int kDownloading = 1;
constexpr int kCompleted = 2;
constexpr int kFailed = 6;

// "下载过程出现错误！"
constexpr wchar_t kDownloadFailedText[] = L"\x4e0b\x8f7d\x8fc7\x7a0b\x51fa\x73b0\x9519\x8bef\xff01";

std::string ReadHead(const std::wstring& path, DWORD limit) {
  std::string bytes;
  const unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return bytes;
  bytes.resize(limit);
  DWORD read = 0;
  if (!ReadFile(file.get(), &bytes[0], limit, &read, nullptr)) read = 0;
  bytes.resize(read);
  return bytes;
}

LONGLONG FileSize(const std::wstring& path) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

void CSwiftelCore::StartInformationScript() {
  const std::wstring& id = commandLine_.gameId;
  if (gameManagerFolder_.empty() || !flash::IsSafeGameId(id)) return;
  const std::wstring localFlash = GameInfoValue(L"GameLocalURL", id);
  const std::wstring localScript = GameInfoValue(L"GameLocalJS", id);
  const auto set = [](const std::wstring& value) { return !value.empty() && value != L"0"; };
  if (set(localFlash) && set(localScript) && FileExists(localFlash) && FileExists(localScript)) {
    // Played from the local copy; the page hears of it once INIT has returned.
    PostMessageW(window_, flash::kStoredGameMessage, 0, 0);
    return;
  }
  const std::wstring folder = gameManagerFolder_ + L"\\" + id;
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  const std::wstring gamePath = MakeGamePath(id);
  if (gamePath.empty()) return;
  scriptPath_ = folder + L"\\" + id + L".js";
  scriptUrl_ = ToAnsi(L"http://" + deploy::Setting(deploy::Key::StaticServer) + L"/flashgame/js/" + gamePath + L".js");
  FileDownloadSetting setting;
  setting.url = scriptUrl_;
  setting.type = 2;
  setting.savePath = ToAnsi(scriptPath_);
  downloadsUsed_ = true;
  (void)CFileDownloadManager::DownloadFile(this, &setting);
}

void CSwiftelCore::OnStoredGameScript() noexcept try {
  const std::wstring& id = commandLine_.gameId;
  if (!flash::IsSafeGameId(id)) return;
  RaiseScript(GameInfoValue(L"GameLocalJS", id), GameInfoValue(L"GameLocalURL", id));
}
catch (...) {
}

void CSwiftelCore::RaiseScript(const std::wstring& file, const std::wstring& flashPath) {
  // The servers write their scripts in GBK (or UTF-8), whatever this machine's code page is.
  const std::wstring text = WidenServerText(ReadHead(file, kScriptLimit));
  unique_variant first, second;
  if (text.rfind(L"var gameArr", 0) == 0) {
    if (SUCCEEDED(first.set_bstr(flashPath)) && SUCCEEDED(second.set_bstr(text)))
      (void)Notify(L"getflashinfo", first.get(), second.get());
  } else if (text.rfind(L"var recommendArr", 0) == 0) {
    if (SUCCEEDED(first.set_bstr(text))) (void)Notify(L"getrelate", first.get());
  }
}

void CSwiftelCore::CallBack(const wchar_t* event, const VARIANT& param) noexcept {
  if (!callback_) return;
  // Keep the callback alive across the call: the page may replace it from inside.
  com_ptr<IDispatch> callback = callback_;
  VARIANT args[3];
  VariantInit(&args[0]);  // param2 (last first)
  args[1] = param;
  VariantInit(&args[2]);
  V_VT(&args[2]) = VT_BSTR;
  V_BSTR(&args[2]) = SysAllocString(event);
  DISPPARAMS params = {args, nullptr, 3, 0};
  VARIANT ignored;
  VariantInit(&ignored);
  (void)callback->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &ignored, nullptr,
                         nullptr);
  VariantClear(&ignored);
  SysFreeString(V_BSTR(&args[2]));
}

HRESULT CSwiftelCore::DownloadFlash(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept try {
  std::wstring url;
  RETURN_IF_FAILED(ReadBstrParam(p1, &url));
  if (url.empty()) return E_INVALIDARG;
  StartFlashDownload(url, commandLine_.gameId);
  return S_OK;
}
CATCH_RETURN()

void CSwiftelCore::StartFlashDownload(const std::wstring& url, const std::wstring& gameId) {
  const std::string request = ToAnsi(url);
  if (!flashUrl_.empty() && flashUrl_ != request) (void)CFileDownloadManager::CancelDownloadFile(flashUrl_.c_str());
  flashUrl_ = request;
  flashGameId_ = gameId;
  FileDownloadSetting setting;
  setting.url = request;
  setting.type = 0;
  // The game lands in the flash downloads' own folder under a name the box makes; it takes its
  // name from its URL only when it moves into the flash store.
  setting.savePath = ToAnsi(trust::PlaceDownload(FromAnsi(CFileDownloadManager::GetDownloadTempPath()),
                                                 trust::DownloadKind::kFlashGame, request, L".swf"));
  downloadsUsed_ = true;
  (void)CFileDownloadManager::DownloadFile(this, &setting);
  flashTicks_ = GetTickCount();
}

HRESULT CSwiftelCore::DownloadRelate(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept try {
  std::wstring url;
  RETURN_IF_FAILED(ReadBstrParam(p1, &url));
  if (url.empty() || gameManagerFolder_.empty()) return E_INVALIDARG;
  const std::wstring folder = gameManagerFolder_ + L"\\relate";
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  relateUrl_ = ToAnsi(url);
  FileDownloadSetting setting;
  setting.url = relateUrl_;
  setting.type = 2;
  setting.savePath = ToAnsi(folder + L"\\relate.js");
  downloadsUsed_ = true;
  (void)CFileDownloadManager::DownloadFile(this, &setting);
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::DownloadIcon(const VARIANT& p1, const VARIANT& p2, VARIANT*) noexcept try {
  flash::CFlashIconDownloader::Request request;
  request.hall = flash::kFlashHallId;
  RETURN_IF_FAILED(ReadBstrParam(p1, &request.game));
  RETURN_IF_FAILED(ReadBstrParam(p2, &request.url));
  if (gameManagerFolder_.empty()) return E_FAIL;
  flash::CFlashIconDownloader::Servers servers;
  servers.picture = L"http://" + deploy::Setting(deploy::Key::PictureServer);
  servers.minigame = L"http://" + deploy::Setting(deploy::Key::MiniGameServer);
  servers.emulator = L"http://" + deploy::Setting(deploy::Key::EmulatorServer);
  icons_.Queue(window_, gameManagerFolder_ + L"\\relate", servers, request, true);
  return S_OK;
}
CATCH_RETURN()

void CSwiftelCore::OnIconReady(LPARAM lParam) noexcept try {
  std::unique_ptr<std::wstring> id(reinterpret_cast<std::wstring*>(lParam));
  if (!id || id->empty() || gameManagerFolder_.empty()) return;
  std::wstring icon = gameManagerFolder_ + L"\\relate\\" + *id + L".png";
  if (!FileExists(icon)) icon = gameManagerFolder_ + L"\\relate\\" + *id + L".jpg";
  unique_variant first, second;
  if (SUCCEEDED(first.set_bstr(*id)) && SUCCEEDED(second.set_bstr(icon))) (void)Notify(L"iconcomplete", first.get(), second.get());
}
catch (...) {
}

void CSwiftelCore::OnDownloadEvent(FileDownloadInfo* info) try {
  if (!info) return;
  const bool isFlash = !flashUrl_.empty() && info->url == flashUrl_;
  const bool isCompanion = !companionUrl_.empty() && info->url == companionUrl_;
  switch (info->status) {
    case kDownloading:
      if (isCompanion && info->fileSize > 0) {
        unique_variant percent;
        V_VT(percent.get()) = VT_I4;
        V_I4(percent.get()) = static_cast<LONG>(static_cast<LONGLONG>(info->completedSize) * 100 / info->fileSize);
        (void)Notify(L"DownloadLumoraStatus", percent.get());
      }
      if (isFlash && info->fileSize > 0) {
        VARIANT percent;
        VariantInit(&percent);
        V_VT(&percent) = VT_I4;
        V_I4(&percent) = static_cast<LONG>(static_cast<LONGLONG>(info->completedSize) * 100 / info->fileSize);
        CallBack(L"DownloadFlashStatus", percent);
      }
      return;
    case kCompleted:
      if (!scriptUrl_.empty() && info->url == scriptUrl_) {
        RaiseScript(FromAnsi(info->result), std::wstring());
      } else if (!relateUrl_.empty() && info->url == relateUrl_) {
        RaiseScript(FromAnsi(info->result), std::wstring());
      } else if (isCompanion) {
        companionUrl_.clear();
        RunCompanionInstaller(FromAnsi(info->result));
      } else if (isFlash) {
        flashUrl_.clear();
        StoreDownloadedFlash(*info);
      }
      return;
    case kFailed: {
      if (isFlash) flashUrl_.clear();
      if (isCompanion) companionUrl_.clear();
      unique_variant message;
      if (SUCCEEDED(message.set_bstr(std::wstring(kDownloadFailedText)))) (void)Notify(L"InstallLumoraError", message.get());
      return;
    }
    default:
      return;
  }
}
catch (...) {
}

void CSwiftelCore::StoreDownloadedFlash(const FileDownloadInfo& info) {
  const std::wstring downloaded = FromAnsi(info.result);
  const std::string url = info.url.substr(0, info.url.find_first_of("?#"));
  const std::wstring name = LastComponent(FromAnsi(url));
  const std::wstring store = FlashStoreFolder();
  // A file shorter than the size the server announced was cut short: it is no game.
  const LONGLONG size = FileSize(downloaded);
  if (size < 0 || (info.fileSize > 0 && size != info.fileSize) || store.empty() || !flash::IsSafeFileStem(name)) {
    if (size >= 0) DeleteFileW(downloaded.c_str());
    unique_variant message;
    if (SUCCEEDED(message.set_bstr(std::wstring(kDownloadFailedText)))) (void)Notify(L"InstallLumoraError", message.get());
    return;
  }
  const std::wstring target = store + L"\\" + name;
  constexpr DWORD kMove = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED;
  if (!MoveFileExW(downloaded.c_str(), target.c_str(), kMove)) {
    const DWORD error = GetLastError();
    if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) return;
    SHCreateDirectoryExW(nullptr, store.c_str(), nullptr);
    if (!MoveFileExW(downloaded.c_str(), target.c_str(), kMove)) return;
  }
  if (writeToConfig_ && flash::IsSafeGameId(flashGameId_)) (void)WriteGameInfoValue(L"GameLocalURL", flashGameId_, target);
  unique_variant path;
  if (SUCCEEDED(path.set_bstr(target))) CallBack(L"DownloadFlashComplete", *path.get());
}

}  // namespace qorvin
