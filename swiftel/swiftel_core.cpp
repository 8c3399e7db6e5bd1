// The method table of CSwiftelCore and its handlers: the window's game and command line, the
// local game register, saving to the game box and asking whether the game is saved, snapshots,
// and the game's speed, pause and sound.
#include "swiftel_core.h"

#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <wininet.h>

#include <cstdio>

#include "call_params.h"
#include "component_module.h"
#include "game_shortcut.h"
#include "script_data_loader.h"
#include "snapshot.h"
#include "speed_control.h"
#include "swiftel_util.h"
#include "window_finder.h"
#include "zkdata_library.h"
#include "zkdata_to_script.h"

namespace qorvin {
namespace {

using flash::FileExists;
using flash::FolderOf;
using flash::ProfileString;

constexpr wchar_t kWindowClass[] = L"SwiftelLogicWindow";
// Posted by the peer's receiver thread: a reply of the box (wParam 1: bring the window to top).
constexpr UINT kBoxReplyMessage = 2024;
// Posted by the peer's receiver thread: the box asks this window to close.
constexpr UINT kCloseRequestMessage = WM_APP + 9;

// Core Audio exists from Windows Vista (6.0) on.
bool HasCoreAudio() noexcept {
  OSVERSIONINFOEXW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  version.dwMajorVersion = 6;
  version.dwMinorVersion = 0;
  DWORDLONG condition = 0;
  condition = VerSetConditionMask(condition, VER_MAJORVERSION, VER_GREATER_EQUAL);
  condition = VerSetConditionMask(condition, VER_MINORVERSION, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION, condition) != FALSE;
}

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

// The file version of this module as four numbers; false without a version resource.
bool ModuleVersion(WORD parts[4]) noexcept {
  std::wstring path;
  if (FAILED(CComponentModule::Instance().Path(&path))) return false;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (!size) return false;
  std::vector<BYTE> data(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
      !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    return false;
  parts[0] = HIWORD(fixed->dwFileVersionMS);
  parts[1] = LOWORD(fixed->dwFileVersionMS);
  parts[2] = HIWORD(fixed->dwFileVersionLS);
  parts[3] = LOWORD(fixed->dwFileVersionLS);
  return true;
}

// The extension of a game URL from its last ".", when it is a plain extension (letters and
// digits, at most eight); anything else could carry a path and gives no extension.
std::wstring UrlExtension(const std::wstring& url) {
  const size_t dot = url.find_last_of(L'.');
  if (dot == std::wstring::npos) return std::wstring();
  const std::wstring extension = url.substr(dot);
  if (extension.size() < 2 || extension.size() > 9) return std::wstring();
  for (size_t i = 1; i < extension.size(); ++i) {
    if (!iswalnum(extension[i])) return std::wstring();
  }
  return extension;
}

// Runs `program` with `arguments` through the shell with `verb`, waits for it and returns its
// exit code (or -1 when it could not be started).
LONG RunAndWait(const std::wstring& program, const std::wstring& arguments, const wchar_t* verb) noexcept {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb;
  info.lpFile = program.c_str();
  info.lpParameters = arguments.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) return -1;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  const BOOL read = GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return read ? static_cast<LONG>(code) : -1;
}

// The file of `url` in the WinINet cache, or empty.
std::wstring CachedFile(const std::wstring& url) {
  DWORD size = 0;
  GetUrlCacheEntryInfoW(url.c_str(), nullptr, &size);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::wstring();
  std::vector<BYTE> buffer(size);
  auto* entry = reinterpret_cast<INTERNET_CACHE_ENTRY_INFOW*>(buffer.data());
  if (!GetUrlCacheEntryInfoW(url.c_str(), entry, &size) || !entry->lpszLocalFileName) return std::wstring();
  return entry->lpszLocalFileName;
}

// A fresh token for one saved query: 16 random bytes as hex, or "" when no random bytes came.
std::string NewQueryToken() {
  unsigned char bytes[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

ATOM RegisterWindowClass(WNDPROC proc) noexcept {
  static ATOM atom = 0;
  CRITICAL_SECTION* lock = CComponentModule::Instance().WindowClassLock();
  if (lock) EnterCriticalSection(lock);
  if (!atom) {
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = CComponentModule::Instance().Handle();
    windowClass.lpszClassName = kWindowClass;
    atom = RegisterClassExW(&windowClass);
    if (!atom && GetLastError() == ERROR_CLASS_ALREADY_EXISTS) atom = 1;
  }
  if (lock) LeaveCriticalSection(lock);
  return atom;
}

}  // namespace

CSwiftelCore::CSwiftelCore(IUnknown* outer) noexcept
    : CScriptedComponent(outer),
      zkdataRequested_(ZkDataLibrary::Instance().Request()),
      peer_(ZkDataLibrary::Instance().module(), this) {}

CSwiftelCore::~CSwiftelCore() {
  icons_.Stop();
  if (downloadsUsed_) (void)CFileDownloadManager::Uninit();
  peer_.ClosePeer();
  if (window_) {
    MarkFlashWindowGame(window_, markedGameId_, std::wstring());
    DestroyWindow(window_);
  }
  mute_.Release();
  if (zkdataRequested_) ZkDataLibrary::Instance().Release();
}

HRESULT CSwiftelCore::OnFinalConstruct() noexcept {
  replyEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!replyEvent_) return HRESULT_FROM_WIN32(GetLastError());
  if (RegisterWindowClass(&WindowProc)) {
    window_ = CreateWindowExW(0, kWindowClass, kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              CComponentModule::Instance().Handle(), this);
  }
  // Without a peer the window still works alone; the box is simply not told.
  if (zkdataRequested_) (void)peer_.Open();
  return S_OK;
}

CSwiftelCore::Methods::Table CSwiftelCore::MethodTable() noexcept {
  static const Row kRows[] = {
      {L"INIT", &CSwiftelCore::Init},
      {L"UNINIT", &CSwiftelCore::Uninit},
      {L"EXIT", &CSwiftelCore::Exit},
      {L"GETVERSIONINT", &CSwiftelCore::GetVersionInt},
      {L"GETVERSIONSTRING", &CSwiftelCore::GetVersionString},
      {L"GETLOCALGAMEFILEPATH", &CSwiftelCore::GetLocalGameFilePath},
      {L"STOREFLASHGAME", &CSwiftelCore::StoreFlashGame},
      {L"ISFLASHGAMESTORED", &CSwiftelCore::IsFlashGameStored},
      {L"GETCURRENTFLASHGAMEID", &CSwiftelCore::GetCurrentFlashGameId},
      {L"GETSTARTTYPE", &CSwiftelCore::GetStartType},
      {L"GETISSAVED", &CSwiftelCore::GetIsSaved},
      {L"SAVETOLUMORA", &CSwiftelCore::SaveToLumora},
      {L"SHOWWEBPAGE", &CSwiftelCore::ShowWebPage},
      {L"REPORT", &CSwiftelCore::Report},
      {L"SETFLASHGAMETITLE", &CSwiftelCore::SetFlashGameTitle},
      {L"SETFLASHGAMEID", &CSwiftelCore::SetFlashGameId},
      {L"GETLOACLPAGEFILEPATH", &CSwiftelCore::GetLocalPageFilePath},
      {L"ISLOACLPAGEFILESEXIST", &CSwiftelCore::IsLocalPageFileExist},
      {L"SETCALLBACK", &CSwiftelCore::SetCallback},
      {L"GETCMDLINEPARAM", &CSwiftelCore::GetCmdLineParam},
      {L"SETMUTE", &CSwiftelCore::SetMute},
      {L"SETSPEED", &CSwiftelCore::SetSpeed},
      {L"SNAPSHOT", &CSwiftelCore::Snapshot},
      {L"CHECKMAINGAME", &CSwiftelCore::CheckMainGame},
      {L"OPENFOLDER", &CSwiftelCore::OpenFolder},
      {L"PAUSE", &CSwiftelCore::Pause},
      {L"RESUME", &CSwiftelCore::Resume},
      {L"DOWNLOADFLASH", &CSwiftelCore::DownloadFlash},
      {L"DOWNLOADRELATE", &CSwiftelCore::DownloadRelate},
      {L"GRADE", &CSwiftelCore::Grade},
      {L"STARTGAMEFROMRE", &CSwiftelCore::StartGameFromRe},
      {L"UPDATELOACLPAGEFILES", &CSwiftelCore::UpdateLocalPageFiles},
      {L"LAUNCHLUMORA", &CSwiftelCore::LaunchLumora},
      {L"INSTALLLUMORA", &CSwiftelCore::InstallLumora},
      {L"INSTALLLUMORACANCEL", &CSwiftelCore::InstallLumoraCancel},
      {L"DOWNLOADICON", &CSwiftelCore::DownloadIcon},
  };
  return Methods::MakeTable(kRows);
}

// ---- paths -----------------------------------------------------------------------------------

std::wstring CSwiftelCore::ProgramFolder() const { return FolderOf(ProgramPath()); }

std::wstring CSwiftelCore::ProgramPath() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path;
}

std::wstring CSwiftelCore::FlashStoreFolder() const {
  std::wstring store = ProfileString(settingsPath_, L"Setting", L"StorePath", L"");
  while (!store.empty() && (store.back() == L'\\' || store.back() == L'/')) store.pop_back();
  // Without a configured store the games go to the box's own folder (as the PC hall does), never
  // relative to whatever drive or folder the process runs in.
  if (store.size() < 3 && !gameManagerFolder_.empty()) store = FolderOf(gameManagerFolder_) + L"\\Store";
  return store.size() < 3 ? std::wstring() : store + L"\\FlashGame";
}

std::wstring CSwiftelCore::GameInfoValue(const wchar_t* prefix, const std::wstring& gameId) const {
  if (gameManagerFolder_.empty()) return std::wstring();
  const std::wstring key = prefix + gameId;
  return ProfileString(FlashInfoPath(), L"FlashGameInfo", key.c_str(), L"");
}

bool CSwiftelCore::WriteGameInfoValue(const wchar_t* prefix, const std::wstring& gameId,
                                      const std::wstring& value) const {
  if (gameManagerFolder_.empty() || !flash::IsSafeGameId(gameId)) return false;
  SHCreateDirectoryExW(nullptr, (gameManagerFolder_ + L"\\Config").c_str(), nullptr);
  const std::wstring key = prefix + gameId;
  return WritePrivateProfileStringW(L"FlashGameInfo", key.c_str(), value.c_str(), FlashInfoPath().c_str()) != FALSE;
}

void CSwiftelCore::ReadCommandLine(const std::wstring& commandLine) {
  processArgs_ = flash::SplitCommandLine(commandLine);
  commandLine_.Read(processArgs_);
}

void CSwiftelCore::MarkWindowGame() noexcept try {
  std::wstring id = flash::IsSafeGameId(commandLine_.gameId) ? commandLine_.gameId : std::wstring();
  if (id == markedGameId_) return;
  MarkFlashWindowGame(window_, markedGameId_, id);
  markedGameId_ = std::move(id);
} catch (...) {
}

// ---- lifecycle -------------------------------------------------------------------------------

HRESULT CSwiftelCore::Init(const VARIANT&, const VARIANT&, VARIANT*) noexcept try {
  initTicks_ = GetTickCount();
  ReadCommandLine(GetCommandLineW());
  MarkWindowGame();
  (void)Notify(L"BringToFront");
  mute_.Prepare();

  ZkDataRef started = ZkDataLibrary::Instance().Create();
  started.Item("nGameID").SetText(commandLine_.gameId.c_str());
  started.Item("nHallID").SetInt(static_cast<int32_t>(flash::kFlashHallId));
  started.Item("nProcessID").SetInt(static_cast<uint32_t>(GetCurrentProcessId()));
  (void)peer_.SendCommand(flash::kCmdWindowStarted, started, flash::kBoxProductId);

  // The settings file sits in the program folder (named there as "<program path>\\..\\MD.cfg").
  settingsPath_ = ProgramFolder() + L"\\MD.cfg";
  wchar_t appData[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData))) {
    gameManagerFolder_ = std::wstring(appData) + L"\\Qorvinia\\GameManager";
    SHCreateDirectoryExW(nullptr, gameManagerFolder_.c_str(), nullptr);
  }
  const std::wstring writeToConfig = ProfileString(settingsPath_, L"cfg", L"writetocfg", L"1");
  writeToConfig_ = writeToConfig.empty() ? 0 : writeToConfig[0] - L'0';
  initialised_ = true;
  // The boss key needs the settings file, so it comes once that is known.
  ReadBossKeySetting();
  RegisterBossKey();
  AutoAddGame();
  StartInformationScript();
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::Uninit(const VARIANT&, const VARIANT&, VARIANT*) noexcept try {
  // The key is free before the others hear that this window ends.
  if (holdsBossKey_ && window_) UnregisterHotKey(window_, kBossKeyId);
  holdsBossKey_ = false;
  if (window_) KillTimer(window_, kBossKeyTimer);
  if (initialised_) {
    ZkDataRef closed = ZkDataLibrary::Instance().Create();
    closed.Item("GameID").SetText(commandLine_.gameId.c_str());
    closed.Item("HallID").SetInt(static_cast<int32_t>(flash::kFlashHallId));
    closed.Item("ProcessID").SetInt(static_cast<uint32_t>(GetCurrentProcessId()));
    (void)peer_.SendCommand(flash::kCmdWindowClosed, closed);
    initialised_ = false;
  }

  icons_.Stop();
  // Nothing may report to this object once it is gone.
  if (downloadsUsed_) (void)CFileDownloadManager::Uninit();
  downloadsUsed_ = false;
  flashUrl_.clear();
  mute_.Release();
  peer_.ClosePeer();
  if (window_) {
    MarkFlashWindowGame(window_, markedGameId_, std::wstring());
    markedGameId_.clear();
    DestroyWindow(window_);
    window_ = nullptr;
  }
  callback_.reset();
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::Exit(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  TerminateProcess(GetCurrentProcess(), 0);
  return S_OK;
}

// ---- the game and its command line -----------------------------------------------------------

HRESULT CSwiftelCore::GetVersionInt(const VARIANT&, const VARIANT&, VARIANT* result) noexcept {
  WORD v[4] = {};
  if (!ModuleVersion(v)) return E_FAIL;
  SetI4Result(result, static_cast<LONG>(v[0]) * 100000 + static_cast<LONG>(v[1]) * 1000 + v[3]);
  return S_OK;
}

HRESULT CSwiftelCore::GetVersionString(const VARIANT&, const VARIANT&, VARIANT* result) noexcept try {
  WORD v[4] = {};
  if (!ModuleVersion(v)) return E_FAIL;
  wchar_t text[64];
  swprintf(text, 64, L"%u.%u.%u.%u", v[0], v[1], v[2], v[3]);
  return SetBstrResult(result, std::wstring(text));
}
CATCH_RETURN()

HRESULT CSwiftelCore::GetCurrentFlashGameId(const VARIANT&, const VARIANT&, VARIANT* result) noexcept {
  return SetBstrResult(result, commandLine_.gameId);
}

HRESULT CSwiftelCore::GetStartType(const VARIANT&, const VARIANT&, VARIANT* result) noexcept {
  return SetBstrResult(result, commandLine_.startType);
}

HRESULT CSwiftelCore::SetFlashGameId(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring id;
  if (FAILED(ReadBstrParam(p1, &id))) {
    SetBoolResult(result, false);
    return S_OK;
  }
  commandLine_.gameId = std::move(id);
  MarkWindowGame();
  SetBoolResult(result, true);
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::GetCmdLineParam(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring name, value;
  RETURN_IF_FAILED(ReadBstrParam(p1, &name));
  if (processArgs_.empty()) processArgs_ = flash::SplitCommandLine(GetCommandLineW());
  if (!flash::FindArgument(processArgs_, name, &value)) return S_OK;  // VT_EMPTY
  return SetBstrResult(result, value);
}
CATCH_RETURN()

HRESULT CSwiftelCore::ShowWebPage(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  (void)Notify(L"ShowWebPage");
  return S_OK;
}

HRESULT CSwiftelCore::Report(const VARIANT& p1, const VARIANT& p2, VARIANT*) noexcept {
  // Accepted and not sent anywhere, as the statistics service has no such report.
  LONG kind = 0;
  std::wstring text;
  if (FAILED(ReadI4Param(p1, &kind)) || FAILED(ReadBstrParam(p2, &text))) return E_INVALIDARG;
  return S_OK;
}

HRESULT CSwiftelCore::SetFlashGameTitle(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept {
  (void)Notify(L"SetFlashGameTitle", &ParamValue(p1));
  return S_OK;
}

HRESULT CSwiftelCore::SetCallback(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept {
  const VARIANT& value = ParamValue(p1);
  if (V_VT(&value) != VT_DISPATCH) return E_INVALIDARG;
  callback_ = com_ptr<IDispatch>(V_DISPATCH(&value));
  return S_OK;
}

HRESULT CSwiftelCore::CheckMainGame(const VARIANT&, const VARIANT&, VARIANT* result) noexcept {
  SetBoolResult(result, FindWindowByTitle(kBoxWindowTitle) != nullptr);
  return S_OK;
}

HRESULT CSwiftelCore::OpenFolder(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept try {
  std::wstring path;
  RETURN_IF_FAILED(ReadBstrParam(p1, &path));
  // The path is one quoted argument of explorer; a quote inside it could add others.
  if (path.empty() || path.find(L'"') != std::wstring::npos) return E_INVALIDARG;
  std::wstring commandLine = L"explorer.exe \"" + path + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return HRESULT_FROM_WIN32(GetLastError());
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return S_OK;
}
CATCH_RETURN()

// ---- the local game register -----------------------------------------------------------------

HRESULT CSwiftelCore::GetLocalGameFilePath(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring id;
  RETURN_IF_FAILED(ReadBstrParam(p1, &id));
  std::wstring path = flash::IsSafeGameId(id) ? GameInfoValue(L"GameLocalURL", id) : std::wstring();
  if (!FileExists(path)) path.clear();
  return SetBstrResult(result, path);
}
CATCH_RETURN()

HRESULT CSwiftelCore::IsFlashGameStored(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept try {
  std::wstring id;
  RETURN_IF_FAILED(ReadBstrParam(p1, &id));
  LONG mode = 0;
  if (FAILED(ReadI4Param(p2, &mode))) mode = 0;
  bool stored = flash::IsSafeGameId(id) && FileExists(GameInfoValue(L"GameLocalURL", id));
  if (stored && mode == 1) stored = FileExists(GameInfoValue(L"GameShellLink", id));
  SetBoolResult(result, stored);
  return S_OK;
}
CATCH_RETURN()

HRESULT CSwiftelCore::GetLocalPageFilePath(const VARIANT&, const VARIANT&, VARIANT* result) noexcept try {
  return SetBstrResult(result, ProgramFolder() + L"\\PageGameLoader\\");
}
CATCH_RETURN()

HRESULT CSwiftelCore::IsLocalPageFileExist(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring name;
  RETURN_IF_FAILED(ReadBstrParam(p1, &name));
  // A page file is a plain name inside the page folder.
  const bool exists = flash::IsSafeFileStem(name) && FileExists(ProgramFolder() + L"\\PageGameLoader\\" + name);
  SetI4Result(result, exists ? 1 : 0);
  return S_OK;
}
CATCH_RETURN()

// ---- the game box ----------------------------------------------------------------------------

HRESULT CSwiftelCore::SaveToLumora(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring text;
  RETURN_IF_FAILED(ReadBstrParam(p1, &text));
  const std::vector<std::wstring> args = flash::SplitCommandLine(text);
  const std::wstring id = args.size() > 0 ? args[0] : std::wstring();
  const std::wstring url = args.size() > 1 ? args[1] : std::wstring();
  const std::wstring name = args.size() > 2 ? args[2] : std::wstring();
  // The box keeps games by numeric id; anything else could not be one of its games.
  if (!flash::IsSafeGameId(id)) {
    SetBoolResult(result, false);
    return S_OK;
  }
  const std::wstring store = FlashStoreFolder();
  if (!store.empty() && flash::IsSafeFileStem(name)) {
    const std::wstring local = store + L"\\" + name + UrlExtension(url);
    if (FileExists(local)) (void)WriteGameInfoValue(L"GameLocalURL", id, local);
  }
  if (!gameManagerFolder_.empty()) {
    const std::wstring script = gameManagerFolder_ + L"\\" + id + L"\\" + id + L".js";
    if (FileExists(script)) (void)WriteGameInfoValue(L"GameLocalJS", id, script);
  }
  ZkDataRef save = ZkDataLibrary::Instance().Create();
  save.Item("GameID").SetInt(static_cast<int32_t>(ParseDecimal(id)));
  save.Item("HallID").SetInt(static_cast<int32_t>(flash::kFlashHallId));
  save.Item("name").SetText(name.c_str());
  (void)peer_.SendCommand(flash::kCmdSaveToBox, save, flash::kBoxProductId);
  SetBoolResult(result, true);
  return S_OK;
}
CATCH_RETURN()

bool CSwiftelCore::AskBoxWhetherSaved() noexcept try {
  if (!CompanionInstalled() || !FindWindowByTitle(kCompanionWindowTitle)) return false;
  // The box sends the token back with its answer, so an answer to another query, or one made
  // up with another token, is not taken for this one's. Without random bytes the query goes
  // without a token, as a box that knows none expects it.
  const std::string token = NewQueryToken();
  {
    std::lock_guard<std::mutex> hold(replyLock_);
    awaitingReply_ = true;
    savedReply_ = false;
    queryToken_ = token;
    ResetEvent(replyEvent_.get());
  }
  ZkDataRef query = ZkDataLibrary::Instance().Create();
  query.Item("GameID").SetText(commandLine_.gameId.c_str());
  query.Item("HallID").SetInt(static_cast<int32_t>(flash::kFlashHallId));
  if (!token.empty()) query.Item("QueryToken").SetText(std::string_view(token));
  const bool sent = peer_.SendCommand(flash::kCmdIsSaved, query);
  if (sent) WaitForSingleObject(replyEvent_.get(), kSavedQueryWait);
  std::lock_guard<std::mutex> hold(replyLock_);
  // A reply that comes later than the wait belongs to no query and is dropped.
  const bool saved = !awaitingReply_ && savedReply_;
  awaitingReply_ = false;
  queryToken_.clear();
  return saved;
} catch (...) {
  std::lock_guard<std::mutex> hold(replyLock_);
  awaitingReply_ = false;
  queryToken_.clear();
  return false;
}

HRESULT CSwiftelCore::GetIsSaved(const VARIANT&, const VARIANT&, VARIANT* result) noexcept try {
  LONG answer = 0;
  const std::wstring& id = commandLine_.gameId;
  if (flash::IsSafeGameId(id) && FileExists(GameInfoValue(L"GameShellLink", id))) ++answer;
  if (AskBoxWhetherSaved()) ++answer;
  SetI4Result(result, answer);
  return S_OK;
}
CATCH_RETURN()

void CSwiftelCore::OnBoxReply(const std::wstring& op, bool saved, const std::string& token) noexcept {
  if (op == L"RetFlashSaved") {
    // Taken here, where it arrives, because the component's thread is waiting for it. Only
    // an outstanding query takes a reply, and only the first. A box that answers without a
    // token (it knows none) is believed; a reply that carries one must carry the query's.
    std::lock_guard<std::mutex> hold(replyLock_);
    if (!awaitingReply_ || (!token.empty() && token != queryToken_)) return;
    awaitingReply_ = false;
    savedReply_ = saved;
    SetEvent(replyEvent_.get());
  } else if (op == L"BringWndToTop") {
    PostMessageW(window_, kBoxReplyMessage, 1, 0);
  }
}

void CSwiftelCore::OnCloseRequest() noexcept {
  // Closing runs on the component's thread: the peer cannot be closed from its own receiver.
  PostMessageW(window_, kCloseRequestMessage, 0, 0);
}

// ---- the window ------------------------------------------------------------------------------

LRESULT CALLBACK CSwiftelCore::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<CSwiftelCore*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (!self || message == WM_NCCREATE || message == WM_NCDESTROY) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT CSwiftelCore::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  if (OnBossKeyMessage(message, wParam, lParam)) return 0;
  switch (message) {
    case WM_COPYDATA:
      OnCommandLineHandedOver(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
      return TRUE;
    case kBoxReplyMessage:
      if (wParam == 1) (void)Notify(L"BringToFront");
      return 0;
    case flash::kStoredGameMessage:
      OnStoredGameScript();
      return 0;
    case WM_TIMER:
      if (wParam == kInstallerTimer) OnInstallerTimer();
      return 0;
    case flash::kIconReadyMessage:
      OnIconReady(lParam);
      return 0;
    case kCloseRequestMessage: {
      VARIANT none;
      VariantInit(&none);
      // Keep this object alive across UNINIT, which destroys the window we are in.
      AddRef();
      (void)Uninit(none, none, nullptr);
      (void)Exit(none, none, nullptr);
      Release();
      return 0;
    }
    default:
      return DefWindowProcW(window_, message, wParam, lParam);
  }
}

void CSwiftelCore::OnCommandLineHandedOver(const COPYDATASTRUCT* data) noexcept try {
  if (!data || !data->lpData) return;
  // The sender's text may lack its terminator: take exactly the bytes it handed over.
  std::wstring text(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t));
  const size_t end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  const std::wstring previousGame = commandLine_.gameId;
  ReadCommandLine(text);
  MarkWindowGame();
  if (commandLine_.gameId == previousGame) {
    (void)Notify(L"BringToFront");
  } else {
    callback_.reset();
    (void)Notify(L"Refresh");
  }
}
catch (...) {
}

// ---- storing a game with its shortcut -----------------------------------------------------

bool CSwiftelCore::StoreGame(const std::wstring& id, const std::wstring& url, const std::wstring& name) {
  if (!flash::IsSafeGameId(id) || !flash::IsSafeFileStem(name)) {
    (void)Notify(L"ShellLinkUncreated");
    return false;
  }
  const std::wstring store = FlashStoreFolder();
  if (!store.empty()) {
    const std::wstring local = store + L"\\" + name + UrlExtension(url);
    if (!FileExists(local)) {
      const std::wstring cached = CachedFile(url);
      if (!cached.empty()) {
        SHCreateDirectoryExW(nullptr, store.c_str(), nullptr);
        const std::wstring copy = store + L"\\" + name + UrlExtension(cached);
        CopyFileW(cached.c_str(), copy.c_str(), FALSE);
        if (FileExists(copy)) (void)WriteGameInfoValue(L"GameLocalURL", id, copy);
      } else if (url.rfind(L"http://", 0) == 0 || url.rfind(L"https://", 0) == 0) {
        StartFlashDownload(url, id);
      }
    }
  }

  wchar_t desktop[MAX_PATH] = {};
  bool made = false;
  std::wstring link;
  const std::wstring helper = ProgramFolder() + L"\\ShellLinkCreater.exe";
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, SHGFP_TYPE_CURRENT, desktop)) &&
      FileExists(helper)) {
    // "<name>.lnk" unless a file of that name is not this hall's shortcut of the game; then the
    // next free "<name> (n).lnk". The desktop is the user's own: the helper runs as the user and
    // is never started elevated to write there.
    const std::wstring program = ProgramPath();
    bool claimed = false;
    link = ClaimGameShortcutPath(desktop, name, program, id, &claimed);
    if (!link.empty()) {
      const std::wstring arguments = L"-gameid " + id + L" -sourcefile \"" + program + L"\" -link \"" + link + L"\"";
      made = RunAndWait(helper, arguments, L"open") == 1;
      if (!made && claimed) DeleteFileW(link.c_str());
    }
  }
  if (!made) {
    (void)Notify(L"ShellLinkUncreated");
    return false;
  }
  (void)WriteGameInfoValue(L"GameShellLink", id, link);
  unique_variant idValue, linkValue;
  if (SUCCEEDED(idValue.set_bstr(id)) && SUCCEEDED(linkValue.set_bstr(link)))
    (void)Notify(L"ShellLinkCreated", idValue.get(), linkValue.get());

  const std::wstring ini = FlashInfoPath();
  SHCreateDirectoryExW(nullptr, (gameManagerFolder_ + L"\\Config").c_str(), nullptr);
  const LONG count = ParseDecimal(ProfileString(ini, L"FavouriteGames", L"RecentFlashGameNum", L"0")) + 1;
  const std::wstring number = std::to_wstring(count);
  WritePrivateProfileStringW(L"FavouriteGames", L"RecentFlashGameNum", number.c_str(), ini.c_str());
  WritePrivateProfileStringW(L"FavouriteGames", (L"RecentFlashGameID" + number).c_str(), id.c_str(), ini.c_str());
  (void)WriteGameInfoValue(L"GameName", id, name);
  return true;
}

void CSwiftelCore::AutoAddGame() {
  if (!commandLine_.hasAutoAddGame) return;
  const flash::FlashCommandLine& line = commandLine_;
  if (_wcsicmp(line.autoAddGame.c_str(), L"tomygame") == 0) {
    const std::wstring companion = CompanionProgram();
    if (!companion.empty()) ShellExecuteW(nullptr, L"open", companion.c_str(), L" -starttype flash ", nullptr, SW_SHOWNORMAL);
    unique_variant text;
    VARIANT none;
    VariantInit(&none);
    VARIANT saved;
    VariantInit(&saved);
    if (SUCCEEDED(text.set_bstr(line.gameId + L" " + line.gameUrl + L" " + line.gameName)))
      (void)SaveToLumora(*text.get(), none, &saved);
    VariantClear(&saved);
  } else {
    (void)StoreGame(line.gameId, line.gameUrl, line.gameName);
  }
}

HRESULT CSwiftelCore::StoreFlashGame(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring text;
  RETURN_IF_FAILED(ReadBstrParam(p1, &text));
  const std::vector<std::wstring> args = flash::SplitCommandLine(text);
  const bool stored = StoreGame(args.size() > 0 ? args[0] : std::wstring(), args.size() > 1 ? args[1] : std::wstring(),
                                args.size() > 2 ? args[2] : std::wstring());
  SetBoolResult(result, stored);
  return S_OK;
}
CATCH_RETURN()

// ---- snapshots -------------------------------------------------------------------------------

HRESULT CSwiftelCore::Snapshot(const VARIANT& p1, const VARIANT&, VARIANT* result) noexcept try {
  std::wstring prefix;
  RETURN_IF_FAILED(ReadBstrParam(p1, &prefix));
  // Beside the program folder (named as "<program path>\\..\\..\\PrintScreen").
  const std::wstring folder = FullPath(ProgramFolder() + L"\\..\\PrintScreen");
  std::wstring file;
  RETURN_IF_FAILED(flash::TakeSnapshot(folder, prefix, &file));
  ZkDataRef picture = ZkDataLibrary::Instance().Create();
  picture.Item("picPath").SetText(folder.c_str());
  picture.Item("picFile").SetText(file.c_str());
  if (picture.empty()) return E_FAIL;
  ZkDataToScript convert(ScriptDataLoader::Instance());
  return convert.Convert(picture.get(), result);
}
CATCH_RETURN()

// ---- speed, pause and sound ------------------------------------------------------------------

HRESULT CSwiftelCore::SetSpeed(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept {
  const VARIANT& value = ParamValue(p1);
  double factor;
  if (V_VT(&value) == VT_R8) {
    factor = V_R8(&value);
  } else if (V_VT(&value) == VT_I4) {
    factor = static_cast<double>(V_I4(&value));
  } else {
    return E_INVALIDARG;
  }
  return speed::CSpeedControl::Instance().SetSpeed(factor);
}

HRESULT CSwiftelCore::Pause(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  speed::CSpeedControl::Instance().Pause();
  return S_OK;
}

HRESULT CSwiftelCore::Resume(const VARIANT&, const VARIANT&, VARIANT*) noexcept {
  speed::CSpeedControl::Instance().Resume();
  return S_OK;
}

HRESULT CSwiftelCore::SetMute(const VARIANT& p1, const VARIANT&, VARIANT*) noexcept {
  const VARIANT& value = ParamValue(p1);
  if (V_VT(&value) != VT_BOOL) return E_INVALIDARG;
  const bool soundOn = V_BOOL(&value) != VARIANT_FALSE;
  if (HasCoreAudio()) {
    (void)mute_.SetSoundOn(soundOn);
  } else {
    // Older systems have no per-process session to mute; the hook is made sure of instead (it
    // is installed only once).
    (void)speed::CSpeedControl::Instance().InstallHook();
  }
  return S_OK;
}

}  // namespace qorvin
