// The game library, game information and icon parts of the game box core: CoreLibrary (see
// core_library.h), the core's manager steps that call it (INIT, timer 1004, messages 1025 and
// 7031, UNINIT) and the library methods of the core's method table.
#include "core_library.h"

#include <string>

#include "deploy_settings.h"
#include "game_info_mgr.h"
#include "game_path.h"
#include "icon_downloader.h"
#include "library_methods.h"
#include "lumora_core.h"
#include "script_data_loader.h"
#include "zkdata_library.h"

namespace qorvin {

namespace {

// MakeGamePath as the information and icon URLs use it (hex digits, "/" and the decimal id).
std::string GamePathA(const std::wstring& game_id) {
  // Narrows the wide game path one character at a time; the first character above 0x7F makes the
  // whole result "", so only all-ASCII paths reach the information and icon URLs.
  const std::wstring path = MakeGamePath(game_id);
  std::string out;
  for (wchar_t c : path) {
    if (c > 0x7F) return std::string();
    out.push_back(static_cast<char>(c));
  }
  return out;
}

std::string HttpA(deploy::Key key) { return "http://" + deploy::SettingA(key); }
std::wstring Http(deploy::Key key) { return L"http://" + deploy::Setting(key); }

}  // namespace

// The worker is stopped before the library goes, so icon messages it still sends while Stop waits
// find library_ in place; after Shutdown, OnIconDownloaded would ignore them.
CoreLibrary::~CoreLibrary() {
  // A core released without UNINIT: its worker must not outlive it.
  StopIconWorker();
  Shutdown();
}

// Null while zkdata is not loaded; library() and KeepStartedGame then do nothing.
const ZkDataModule* CoreLibrary::module() const noexcept { return ZkDataLibrary::Instance().module(); }

// Builds the manager on first use and reuses it after that. It returns null when the module is
// missing or construction throws, and builds a new one after Shutdown has reset library_.
CGameManager* CoreLibrary::library() noexcept try {
  if (!library_) {
    const ZkDataModule* zk = module();
    if (!zk) return nullptr;
    library_ = std::make_unique<CGameManager>(zk, &ScriptDataLoader::Instance());
  }
  return library_.get();
} catch (...) {
  return nullptr;
}

void CoreLibrary::Raise(const wchar_t* event, const VARIANT* p1, const VARIANT* p2) noexcept {
  // With no raise_ set, library events are dropped.
  if (raise_) raise_(owner_, event, p1, p2);
}

// Only a true Start result sets workerStarted_. A refused start, such as one beside a worker Stop
// left running, or a throw while building the config, leaves StopIconWorker with nothing to stop.
void CoreLibrary::StartIconWorker(HWND window, const std::wstring& game_data_root) noexcept try {
  IconDownloader::Config config;
  config.core_window = window;
  config.game_data_root = game_data_root;
  config.make_path = GamePathA;
  config.picture_server = Http(deploy::Key::PictureServer);
  config.minigame_server = Http(deploy::Key::MiniGameServer);
  config.emulator_server = Http(deploy::Key::EmulatorServer);
  workerStarted_ = IconDownloader::Instance().Start(config);
} catch (...) {
}

void CoreLibrary::StopIconWorker() noexcept {
  // Clearing the flag first makes a second call, such as UNINIT followed by the destructor, do
  // nothing.
  if (!workerStarted_) return;
  workerStarted_ = false;
  IconDownloader::Instance().Stop();
}

// Configures the process-wide information manager with the same path rule the icons use, then
// gives the library its services: this core as event sink, the information manager and the icon
// queue. Without a library nothing is configured.
void CoreLibrary::Init(const std::wstring& game_data_root) noexcept try {
  CGameManager* games = library();
  if (!games) return;
  CGameInfoMgr::Config info;
  info.module = module();
  info.make_path = GamePathA;
  info.content_server = HttpA(deploy::Key::StaticServer);
  info.comaker_flash_server = HttpA(deploy::Key::ComakerFlashServer);
  CGameInfoMgr::Instance().Configure(info);
  GameLibraryServices services;
  services.events = this;
  services.info = &CGameInfoMgr::Instance();
  services.icons = &IconDownloader::Instance();
  games->Init(game_data_root, services);
} catch (...) {
}

void CoreLibrary::Save() noexcept {
  // A failed save is not reported to the caller.
  if (library_) (void)library_->Save();
}

void CoreLibrary::Shutdown() noexcept {
  {
    // Pending start messages are dropped first, so a later OnGameStarted finds none.
    std::lock_guard<std::mutex> hold(startedLock_);
    started_.clear();
  }
  if (library_) {
    library_->Shutdown();
    // The library stops being a receiver before it is destroyed, so information that arrives later
    // is not delivered to it.
    CGameInfoMgr::Instance().ForgetReceiver(library_.get());
    library_.reset();
    CGameInfoMgr::Instance().Forget();
  }
}

// wParam carries the hall and lParam the game id string. A null or empty id, or a core without a
// library, is ignored.
void CoreLibrary::OnIconDownloaded(WPARAM wParam, LPARAM lParam) noexcept try {
  const wchar_t* id = reinterpret_cast<const wchar_t*>(lParam);
  if (!id || !*id || !library_) return;
  library_->OnIconReady(static_cast<LONG>(wParam), id);
} catch (...) {
}

void CoreLibrary::KeepStartedGame(IZkData* message) noexcept try {
  const ZkDataModule* zk = module();
  if (!message || !zk) return;
  VARIANT v;
  V_VT(&v) = VT_DISPATCH;
  V_DISPATCH(&v) = message;
  // The message is wrapped as a borrowed VT_DISPATCH; v is never cleared, so no reference is
  // released here.
  ZkDataRef copy = ZkDataRef::Create(*zk, &v);
  if (!copy) return;
  std::lock_guard<std::mutex> hold(startedLock_);
  // Beyond 1000 waiting messages, further ones are silently dropped.
  if (started_.size() < 1000) started_.push_back(std::move(copy));  // bounded against a flooding peer
} catch (...) {
}

void CoreLibrary::OnGameStarted() noexcept try {
  std::deque<ZkDataRef> started;
  {
    std::lock_guard<std::mutex> hold(startedLock_);
    // The whole queue is swapped out under the lock and handled outside it, so KeepStartedGame can
    // add while games are being added. Without a library, the taken messages are lost.
    started.swap(started_);
  }
  CGameManager* games = library();
  if (!games) return;
  for (const ZkDataRef& message : started) {
    const LONG hall = static_cast<LONG>(message.Item("HallID").GetInt());
    const std::wstring id = std::to_wstring(message.Item("GameID").GetInt());
    const std::wstring name = message.HasKey("name") ? message.Item("name").GetText() : std::wstring();
    wchar_t argv[64];
    // For example hall 1000001, GameID 42 and name "Chess" give "-gameid 42 -hallid 1000001
    // -gamename Chess".
    swprintf(argv, 64, L"-gameid %ls -hallid %d", id.c_str(), static_cast<int>(hall));
    (void)message.Item("startArgv").SetText((std::wstring(argv) + L" -gamename " + name).c_str());
    // Hall 0 is skipped, and a start is recorded only when AddGame accepts the game.
    if (hall != 0 && games->AddGame(hall, id, message.get(), nullptr)) games->RecordStart(id);
  }
} catch (...) {
}

// ---- the core's manager steps ------------------------------------------------------------------

void CLumoraCore::StartIconWorker() { library_.StartIconWorker(window_.hwnd(), gameDataRoot_); }
void CLumoraCore::StopIconWorker() { library_.StopIconWorker(); }
void CLumoraCore::OnIconDownloaded(WPARAM wParam, LPARAM lParam) { library_.OnIconDownloaded(wParam, lParam); }
// The manager steps only forward to library_, which holds the state.
void CLumoraCore::InitGameLibrary() { library_.Init(gameDataRoot_); }
void CLumoraCore::SaveGameLibrary() { library_.Save(); }
void CLumoraCore::ShutdownGameLibrary() { library_.Shutdown(); }
void CLumoraCore::OnGameStarted(WPARAM, LPARAM) { library_.OnGameStarted(); }

// Static function with the raise_ shape: core is cast back to the core object and the Notify
// result is dropped.
void CLumoraCore::RaiseLibraryEvent(void* core, const wchar_t* event, const VARIANT* p1, const VARIANT* p2) {
  (void)static_cast<CLumoraCore*>(core)->Notify(event, p1, p2);
}

// ---- the library methods ------------------------------------------------------------------------

#define QORVIN_LIBRARY_OR_FAIL(games)      \
  CGameManager* games = library_.library(); \
  if (!games) return E_FAIL

HRESULT CLumoraCore::AddGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT*) {
  // Every library method fails with E_FAIL when library() cannot make a library.
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::AddGame(*games, library_.module(), p1, p2);
}

HRESULT CLumoraCore::DeleteGameMethod(const VARIANT& p1, const VARIANT& p2, VARIANT*) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::DeleteGame(*games, p1, p2);
}

HRESULT CLumoraCore::SwapGameOrderMethod(const VARIANT& p1, const VARIANT& p2, VARIANT*) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::SwapGameOrder(*games, p1, p2);
}

HRESULT CLumoraCore::ResetGameOrderMethod(const VARIANT& p1, const VARIANT&, VARIANT* result) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::ResetGameOrder(*games, p1, result);
}

HRESULT CLumoraCore::ResetGameOrderByGameIdMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::ResetGameOrderByGameId(*games, p1, p2, result);
}

HRESULT CLumoraCore::ModifyGameItemInfoMethod(const VARIANT& p1, const VARIANT& p2, VARIANT*) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::ModifyGameItemInfo(*games, p1, p2);
}

HRESULT CLumoraCore::GetGameInfoMethod(const VARIANT& p1, const VARIANT& p2, VARIANT* result) {
  // The result pointer is checked first, so a null result gives E_INVALIDARG even when no library
  // can be made.
  if (!result) return E_INVALIDARG;
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::GetGameInfo(*games, p1, p2, result);
}

HRESULT CLumoraCore::OpenGamePathMethod(const VARIANT& p1, const VARIANT& p2, VARIANT*) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::OpenGamePath(*games, p1, p2);
}

HRESULT CLumoraCore::CreateShortcutMethod(const VARIANT& p1, const VARIANT&, VARIANT*) {
  QORVIN_LIBRARY_OR_FAIL(games);
  return library_methods::CreateShortcut(*games, p1);
}

HRESULT CLumoraCore::GetRealFileMethod(const VARIANT& p1, const VARIANT&, VARIANT* result) {
  // Needs no library, so it works even while zkdata is missing.
  return library_methods::GetRealFile(p1, result);
}

#undef QORVIN_LIBRARY_OR_FAIL

}  // namespace qorvin
