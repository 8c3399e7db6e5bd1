// The method table, events and hidden window of CPCGameLogic (pc_game_logic.h).
#include "pc_game_logic.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <memory>

#include "call_params.h"
#include "component_module.h"
#include "deploy_settings.h"
#include "game_document.h"
#include "script_data_loader.h"
#include "script_to_zkdata.h"
#include "zkdata_library.h"
#include "zkdata_to_script.h"
#include "message_window.h"

namespace qorvin {
namespace {

// Registered by CreateMessageWindow for the hidden window that turns posted status messages into
// "GameStatusChanged" events.
constexpr wchar_t kWindowClass[] = L"QorvinPCGameLogicWindow";
constexpr LONG kPcHall = 1000001;

// The folder of the running executable, without its final slash; empty when the path holds no
// slash. GetModuleFileNameW returns the number of characters written, so the string is cut there
// rather than at the buffer's size.
std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH * 2] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring folder(path, n);
  const size_t slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// Trailing slashes go but a drive root keeps its own: "D:\Store\\" becomes "D:\Store", while "C:\"
// (three characters) stays "C:\".
std::wstring WithoutFinalSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Creates the parents first. A slash at index 2 or lower is the one after a drive letter, so for
// "D:\Store\Games" the recursion reaches "D:\Store" and stops before "D:". A parent that fails is
// not reported; the result comes only from the last CreateDirectoryW, and an existing path of any
// kind counts as success.
bool CreateFolderTree(const std::wstring& folder) {
  if (folder.size() < 3) return false;
  if (GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const size_t slash = folder.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash > 2) CreateFolderTree(folder.substr(0, slash));
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace

CPCGameLogic::Methods::Table CPCGameLogic::MethodTable() noexcept {
  // Both uninstall names lead to the same method, which moves the item back to state 4
  // (downloaded). Names not listed here are unknown to the component.
  static const Row kRows[] = {
      {L"INIT", &CPCGameLogic::Init},
      {L"ONLUMORAADDGAME", &CPCGameLogic::AddGame},
      {L"CREATEDOWNLOADGAME", &CPCGameLogic::CreateDownloadGame},
      {L"PAUSEDOWNLOADGAME", &CPCGameLogic::PauseDownloadGame},
      {L"CONTINUEDOWNLOADGAME", &CPCGameLogic::ContinueDownloadGame},
      {L"DELETEDOWNLOADGAME", &CPCGameLogic::DeleteDownloadGame},
      {L"GETGAMEINFO", &CPCGameLogic::GetGameInfo},
      {L"GETGAMESTATUS", &CPCGameLogic::GetGameStatus},
      {L"SETUPGAME", &CPCGameLogic::SetupGame},
      {L"CANCELSETUPGAME", &CPCGameLogic::CancelSetupGame},
      {L"UNINSTALLGAME", &CPCGameLogic::UninstallGame},
      {L"UNINSTALLGAMETODOWNLOADEDSTATE", &CPCGameLogic::UninstallGame},
      {L"STARTGAME", &CPCGameLogic::StartGame},
      {L"SETSTOREPATH", &CPCGameLogic::SetStorePath},
      {L"OPENGAMEPATH", &CPCGameLogic::OpenGamePath},
      {L"DELETEGAME", &CPCGameLogic::DeleteGame},
  };
  return Methods::MakeTable(kRows);
}

HRESULT CPCGameLogic::OnFinalConstruct() noexcept try {
  // The window is created before anything else so that PostGameStatus has a target.
  // zkdataRequested_ records whether the request succeeded, so the destructor releases the library
  // only when it holds it.
  RETURN_IF_FAILED(deskara::CreateMessageWindow(kWindowClass, WindowProc, this, &window_));
  zkdataRequested_ = ZkDataLibrary::Instance().Request();

  wchar_t appData[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
    managerFolder_ = WithoutFinalSlash(appData) + L"\\Qorvinia\\GameManager";
  }
  wchar_t store[MAX_PATH * 2] = {};
  const std::wstring config = ProgramFolder() + L"\\MD.cfg";
  // StorePath in "[Setting]" of MD.cfg beside the executable; an absent file or key leaves the
  // empty default.
  GetPrivateProfileStringW(L"Setting", L"StorePath", L"", store, MAX_PATH * 2, config.c_str());
  storePath_ = WithoutFinalSlash(store);
  // Without a configured store the hall keeps games in its own folder rather than relative to
  // whatever drive the process runs on.
  if (storePath_.size() < 3 && !managerFolder_.empty()) storePath_ = WithoutFinalSlash(appData) + L"\\Qorvinia\\Store";
  // The result is ignored: a store that cannot be created shows up later, when files are written
  // into it.
  CreateFolderTree(storePath_);

  // The cache reports arrivals through OnGameInfoArrived. The emulator manager gets a function
  // rather than a copy, so a later SetStorePath reaches it.
  infoCache_.SetOwner(this);
  infoCache_.SetManagerFolder(managerFolder_);
  emulators_.SetStorePath([this] { return storePath_; });
  return S_OK;
}
CATCH_RETURN()

CPCGameLogic::~CPCGameLogic() {
  // Items go first because each one keeps a reference to this hall and uses its cache, emulator
  // manager and window while it is destroyed.
  items_.clear();
  infoCache_.Clear();  // its values live in zkdata.dll, which the release below may unload
  if (window_) {
    // With the pointer cleared, WindowProc ignores any message that arrives while the window is
    // being destroyed.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (zkdataRequested_) ZkDataLibrary::Instance().Release();
}

std::string CPCGameLogic::PartUrlKeyText() const { return deploy::SettingA(deploy::Key::PartUrlKey); }

void CPCGameLogic::PostGameStatus(const std::wstring& gameId) {
  // The ID is carried as two numbers: its length in wParam and its value in lParam. For "0042"
  // that is 4 and 42. Posting rather than sending delivers the event after the item's current step
  // has finished.
  if (window_) PostMessageW(window_, kGameStatusMessage, gameId.size(), _wtoi(gameId.c_str()));
}

void CPCGameLogic::Fire(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) {
  (void)Notify(event, param1, param2);
}

void CPCGameLogic::FireConfigDownloadOk(const std::wstring& gameId, const ZkDataRef& info) {
  unique_variant id, script;
  (void)id.set_bstr(gameId);
  // When no information is present the script value stays empty and the event still fires.
  if (!info.empty()) (void)ZkDataToScript(ScriptDataLoader::Instance()).Convert(info.get(), script.get());
  (void)Notify(L"GameConfigDownloadOk", id.get(), script.get());
}

void CPCGameLogic::OnGameInfoArrived(const std::wstring& gameId) {
  const auto found = items_.find(gameId);
  if (found == items_.end()) return;
  deskara::CGameItem& item = *found->second;
  // Only an item still waiting for information (state 0 or 1) takes the document. An arrival for
  // an item already at 2 or beyond is ignored, and so is one that OnInfoArrived finds unusable; in
  // both cases no event fires.
  if (item.state() <= 1 && item.OnInfoArrived()) FireConfigDownloadOk(gameId, item.info());
}

LRESULT CALLBACK CPCGameLogic::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CPCGameLogic*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == kGameStatusMessage) {
    // The ID travels as a number and its width, so leading zeros come back.
    wchar_t id[32] = {};
    // The width comes back as the zero-padding width, capped at 20: wParam 4 and lParam 42 print
    // "0042".
    swprintf(id, 32, L"%0*d", static_cast<int>(wParam > 20 ? 20 : wParam), static_cast<int>(lParam));
    // The item may have been removed by DeleteGame since the message was posted; the message is
    // then dropped without an event.
    const auto found = self->items_.find(id);
    if (found != self->items_.end()) {
      unique_variant gameId, status;
      (void)gameId.set_bstr(id);
      ZkDataRef map = self->StatusMap(*found->second);
      if (!map.empty()) {
        map.get()->AddRef();
        status.set_dispatch(map.get());
      }
      (void)self->Notify(L"GameStatusChanged", gameId.get(), status.get());
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

ZkDataRef CPCGameLogic::StatusMap(const deskara::CGameItem& item) const {
  // Create fails when zkdata.dll is not available; callers receive an empty map.
  ZkDataRef map = ZkDataLibrary::Instance().Create();
  if (map.empty()) return map;
  (void)map.Item("state").SetInt(static_cast<int32_t>(item.state()));
  (void)map.Item("downloadstate").SetYesNo(item.downloading());
  (void)map.Item("setupstate").SetYesNo(item.installing());
  (void)map.Item("downloadprogress").SetInt(static_cast<int32_t>(item.progress()));
  (void)map.Item("gamename").SetText(item.name().c_str());
  // Beside the keys every skin knows: why the last installation was refused, when it was.
  if (!item.problem().empty()) (void)map.Item("problem").SetText(item.problem().c_str());
  return map;
}

// An ID that names no item is not an error: the call succeeds and *item is null. Only a parameter
// that is not a BSTR fails.
HRESULT CPCGameLogic::FindItem(const VARIANT& param, deskara::CGameItem** item) {
  std::wstring id;
  RETURN_IF_FAILED(ReadBstrParam(param, &id));
  const auto found = items_.find(id);
  *item = found == items_.end() ? nullptr : found->second.get();
  return S_OK;
}

// The answer says whether the item exists, not whether the action did anything. For example, Pause
// on an item that is not downloading still answers yes.
template <class Action>
HRESULT CPCGameLogic::WithItem(const VARIANT& param, VARIANT* result, Action action) {
  deskara::CGameItem* item = nullptr;
  RETURN_IF_FAILED(FindItem(param, &item));
  if (item) action(*item);
  SetI2BoolResult(result, item != nullptr);
  return S_OK;
}

HRESULT CPCGameLogic::Init(const VARIANT&, const VARIANT&, VARIANT*) { return S_OK; }

HRESULT CPCGameLogic::AddGame(const VARIANT& param1, const VARIANT& param2, VARIANT* result) try {
  const VARIANT& value = ParamValue(param1);
  // Accepts either an object that already implements IZkData or a script object, which is
  // converted through the zkdata module; anything else is rejected before an ID is read.
  if ((V_VT(&value) != VT_DISPATCH && V_VT(&value) != VT_UNKNOWN) || !V_UNKNOWN(&value)) return E_INVALIDARG;
  com_ptr<IZkData> zk;
  ZkDataRef map;
  if (SUCCEEDED(V_UNKNOWN(&value)->QueryInterface(IID_IZkData, reinterpret_cast<void**>(zk.put())))) {
    map = ZkDataRef(ZkDataLibrary::Instance().module(), zk);
  } else if (V_VT(&value) == VT_DISPATCH && ZkDataLibrary::Instance().module()) {
    map = ScriptToZkData(*ZkDataLibrary::Instance().module()).Convert(V_DISPATCH(&value));
  }
  std::wstring id;
  LONG hallId = kPcHall;
  if (map.HasKey("id")) {
    const ZkDataRef idValue = map.Item("id");
    // A numeric ID (type 2) becomes its decimal text, so 1234 and "1234" name the same game.
    id = idValue.Type() == 2 ? std::to_wstring(idValue.GetInt()) : idValue.GetText();
  }
  if (map.HasKey("hallid")) {
    const ZkDataRef hall = map.Item("hallid");
    hallId = hall.Type() == 2 ? static_cast<LONG>(hall.GetInt()) : ParseDecimal(hall.GetText());
  }
  LONG target = 2;
  if (V_VT(&ParamValue(param2)) == VT_I4) target = V_I4(&ParamValue(param2));
  // Only targets 1 through 7 are used: a VT_I4 of 9, or a parameter of another type, gives 2
  // (information present).
  if (target < 1 || target > 7) target = 2;
  // Any hall other than the emulator games' is a PC game; a hall without an information
  // document on the content server leaves its game waiting for the information.
  if (!deskara::IsGameId(id) || items_.count(id)) {
    SetI2BoolResult(result, false);
    return S_OK;
  }
  auto item = std::make_unique<deskara::CGameItem>(*this, id, hallId, static_cast<int>(target));
  deskara::CGameItem& added = *item;
  // The item is stored before Load so that any lookup of the ID in items_ while Load runs (status
  // messages, arrivals from the information cache) finds it.
  items_[id] = std::move(item);
  added.Load();
  SetI2BoolResult(result, true);
  return S_OK;
}
CATCH_RETURN()

HRESULT CPCGameLogic::CreateDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  // Downloading, continuing and setting up all set the target to 6 (installed); the item steps
  // only as far as its current state allows.
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.MoveForward(6); });
}
HRESULT CPCGameLogic::PauseDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.Pause(); });
}
HRESULT CPCGameLogic::ContinueDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.MoveForward(6); });
}
HRESULT CPCGameLogic::DeleteDownloadGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  // Deleting the download steps back to 2, information present.
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.MoveBack(2); });
}
HRESULT CPCGameLogic::SetupGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.MoveForward(6); });
}
HRESULT CPCGameLogic::CancelSetupGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.MoveBack(4); });
}
HRESULT CPCGameLogic::UninstallGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  return WithItem(param1, result, [](deskara::CGameItem& item) { item.MoveBack(4); });
}

HRESULT CPCGameLogic::OpenGamePath(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  deskara::CGameItem* item = nullptr;
  RETURN_IF_FAILED(FindItem(param1, &item));
  SetI2BoolResult(result, item && item->OpenGamePath());
  return S_OK;
}

HRESULT CPCGameLogic::GetGameInfo(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  if (!result) return E_INVALIDARG;
  deskara::CGameItem* item = nullptr;
  RETURN_IF_FAILED(FindItem(param1, &item));
  // S_FALSE with result untouched when the game is unknown or its information has not arrived.
  if (!item || item->info().empty()) return S_FALSE;
  unique_variant script;
  RETURN_IF_FAILED(ZkDataToScript(ScriptDataLoader::Instance()).Convert(item->info().get(), script.get()));
  SetResult(result, std::addressof(script));
  return S_OK;
}

HRESULT CPCGameLogic::GetGameStatus(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  if (!result) return E_INVALIDARG;
  deskara::CGameItem* item = nullptr;
  RETURN_IF_FAILED(FindItem(param1, &item));
  if (!item) return S_FALSE;
  ZkDataRef map = StatusMap(*item);
  // E_FAIL here means the status map could not be created, not that the game is unknown (that case
  // is S_FALSE).
  if (map.empty()) return E_FAIL;
  unique_variant status;
  map.get()->AddRef();
  status.set_dispatch(map.get());
  SetResult(result, std::addressof(status));
  return S_OK;
}

HRESULT CPCGameLogic::StartGame(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  std::wstring commandLine;
  RETURN_IF_FAILED(ReadBstrParam(param1, &commandLine));
  std::wstring id;
  int argc = 0;
  // An empty line is skipped because CommandLineToArgvW returns the program's own path for an
  // empty string. The ID is the token after "-gameid", matched without regard to case; when none
  // follows, id stays empty and no item matches.
  wchar_t** argv = commandLine.empty() ? nullptr : CommandLineToArgvW(commandLine.c_str(), &argc);
  for (int i = 0; argv && i + 1 < argc; ++i) {
    if (_wcsicmp(argv[i], L"-gameid") == 0) {
      id = argv[i + 1];
      break;
    }
  }
  if (argv) LocalFree(argv);
  const auto found = items_.find(id);
  // "No" also for an installed game whose program cannot be started, so the skin can say so.
  const bool started = found != items_.end() && found->second->StartGame();
  SetI2BoolResult(result, started);
  return S_OK;
}

HRESULT CPCGameLogic::SetStorePath(const VARIANT& param1, const VARIANT&, VARIANT*) {
  std::wstring folder;
  RETURN_IF_FAILED(ReadBstrParam(param1, &folder));
  // "C:\" passes the length check and is accepted; "" and "C:" are refused. The new store applies
  // to paths computed from now on; items keep files already placed in the old store.
  folder = WithoutFinalSlash(folder);
  if (folder.size() < 3) return E_INVALIDARG;
  storePath_ = folder;
  CreateFolderTree(storePath_);
  return S_OK;
}

HRESULT CPCGameLogic::DeleteGame(const VARIANT& param1, const VARIANT& param2, VARIANT*) {
  std::wstring id;
  RETURN_IF_FAILED(ReadBstrParam(param1, &id));
  const VARIANT& flag = ParamValue(param2);
  // Files are deleted only for a VT_BOOL true; any other type keeps them.
  const bool deleteFiles = V_VT(&flag) == VT_BOOL && V_BOOL(&flag) != VARIANT_FALSE;
  const auto found = items_.find(id);
  if (found == items_.end()) return S_OK;
  // The item leaves items_ before Stop runs, so status messages that Stop causes no longer find
  // it; the item is destroyed when this method returns.
  std::unique_ptr<deskara::CGameItem> item = std::move(found->second);
  items_.erase(found);
  item->Stop(deleteFiles);
  return S_OK;
}

}  // namespace qorvin
