// The state machine of one game (game_item.h).
#include "game_item.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "confined_delete.h"
#include "confined_path.h"
#include "game_document.h"
#include "game_info_cache.h"
#include "part_checksum.h"
#include "part_url_cipher.h"
#include "path_util.h"
#include "variant_holders.h"
#include "zkdata_library.h"
#include "unique_handle.h"

namespace qorvin::deskara {
namespace {

bool Exists(const std::wstring& path) {
  return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

std::wstring ExtensionOf(const std::wstring& name) {
  const size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? std::wstring() : Lower(name.substr(dot));
}

// "%.0fB", "%.0fK", "%.1fM" or "%.1fG" of a size in bytes.
std::wstring SizeText(double v) {
  wchar_t text[64];
  if (v < 1024) swprintf(text, 64, L"%.0fB", v);
  else if (v < 1048576) swprintf(text, 64, L"%.0fK", v / 1024);
  else if (v < 1073741824) swprintf(text, 64, L"%.1fM", v / 1048576);
  else swprintf(text, 64, L"%.1fG", v / 1073741824);
  return text;
}

void SetBstr(unique_variant& v, const std::wstring& text) { (void)v.set_bstr(text); }

void SetMapText(const ZkDataRef& map, const char* key, const std::wstring& text) {
  (void)map.Item(key).SetText(text.c_str());
}

void SetMapInt(const ZkDataRef& map, const char* key, int32_t value) { (void)map.Item(key).SetInt(value); }

// Holds a ZkData value as a VARIANT for an event; the event's receiver takes its own reference.
void SetZkData(unique_variant& v, const ZkDataRef& value) {
  if (value.empty()) return;
  value.get()->AddRef();
  v.set_dispatch(value.get());
}

}  // namespace

CGameItem::CGameItem(GameHall& hall, std::wstring gameId, int hallId, int target)
    : hall_(hall), id_(std::move(gameId)), hallId_(hallId), target_(target) {}

CGameItem::~CGameItem() { Stop(false); }

std::wstring CGameItem::PartPath(const GamePart& part) const {
  const bool first = !parts_.empty() && &part == &parts_.front();
  return hall_.StorePath() + L"\\Download\\" + id_ + L"\\" + part.name + (first ? L".exe" : L".rar");
}

std::wstring CGameItem::GamesFolderPath(const std::wstring& folder) const {
  return hall_.StorePath() + L"\\Games\\" + folder;
}

std::wstring CGameItem::InstallBase() const {
  const std::wstring games = hall_.StorePath() + L"\\Games";
  if (gameFolder_.empty() || _wcsicmp(gameFolder_.c_str(), name_.c_str()) == 0) return games;
  return games + L"\\" + gameFolder_;
}

std::wstring CGameItem::InstallFolder() const {
  if (name_.empty()) return std::wstring();
  return InstallBase() + L"\\" + name_ + L"\\" + name_ + L"\\";
}

bool CGameItem::GameFolderTaken(const std::wstring& folder) const {
  // Claimed in another game's record?
  const std::wstring manager = hall_.ManagerFolder();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW((manager + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchLimitToDirectories,
                                 nullptr, 0);
  bool taken = false;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !IsGameId(data.cFileName) || id_ == data.cFileName) continue;
      wchar_t claimed[MAX_PATH * 2] = {};
      GetPrivateProfileStringW(L"config", L"gamefolder", L"", claimed, MAX_PATH * 2,
                               (manager + L"\\" + data.cFileName + L"\\config.ini").c_str());
      taken = _wcsicmp(claimed, GamesFolderPath(folder).c_str()) == 0;
    } while (!taken && FindNextFileW(find, &data));
    FindClose(find);
  }
  if (taken) return true;
  // Holding files no record claims (a game installed before folders were claimed, or whose
  // record is gone): not this game's to install into, nor to delete later.
  const std::wstring path = GamesFolderPath(folder);
  find = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  do {
    if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) taken = true;
  } while (!taken && FindNextFileW(find, &data));
  FindClose(find);
  return taken;
}

bool CGameItem::ClaimGameFolder() {
  if (!gameFolder_.empty()) return true;
  if (!IsSafeName(name_)) return false;
  // "<name>" when it is free, else "<name>_<id>" (and, should even that be taken, numbered).
  for (int n = 0; n < 100; ++n) {
    const std::wstring candidate = n == 0 ? name_ : name_ + L"_" + id_ + (n == 1 ? L"" : L"_" + std::to_wstring(n));
    if (!IsSafeName(candidate) || GameFolderTaken(candidate)) continue;
    gameFolder_ = candidate;
    WriteRecord(L"config", L"gamefolder", GamesFolderPath(gameFolder_));
    ComputePaths();
    return true;
  }
  return false;
}

void CGameItem::ReleaseGameFolder() {
  if (gameFolder_.empty()) return;
  gameFolder_.clear();
  WritePrivateProfileStringW(L"config", L"gamefolder", nullptr, record_.c_str());
  ComputePaths();
}

void CGameItem::RemoveEmptyGameFolders() const {
  if (!IsSafeName(name_)) return;
  // Only empty folders go: RemoveDirectory leaves a folder that still holds anything.
  const std::wstring base = InstallBase();
  RemoveDirectoryW((base + L"\\" + name_).c_str());
  if (base != hall_.StorePath() + L"\\Games") RemoveDirectoryW(base.c_str());
}

void CGameItem::WriteRecord(const wchar_t* section, const wchar_t* key, const std::wstring& value) const {
  CreateDirectoryW(hall_.ManagerFolder().c_str(), nullptr);
  CreateDirectoryW(FolderOf(record_).c_str(), nullptr);
  WritePrivateProfileStringW(section, key, value.c_str(), record_.c_str());
}

std::wstring CGameItem::ReadRecord(const wchar_t* section, const wchar_t* key) const {
  wchar_t value[2048] = {};
  GetPrivateProfileStringW(section, key, L"", value, 2048, record_.c_str());
  return value;
}

void CGameItem::Load() {
  record_ = hall_.ManagerFolder() + L"\\" + id_ + L"\\config.ini";
  detail_ = ReadRecord(L"config", L"detail");
  installer_ = ReadRecord(L"config", L"setup");
  startup_ = ReadRecord(L"config", L"startup");
  cmdline_ = ReadRecord(L"config", L"cmdline");
  const std::wstring storedProgress = ReadRecord(L"download", L"progress");
  progress_ = storedProgress.empty() ? 0 : _wtoi(storedProgress.c_str());

  const std::wstring stored = ReadRecord(L"config", L"state");
  // The claim names its folder in full, so a claim in another store is no claim here (and the
  // store move rewrites it with the record's other paths).
  const std::wstring claimed = ReadRecord(L"config", L"gamefolder");
  gameFolder_ = LastComponent(claimed);
  if (!IsSafeName(gameFolder_) || _wcsicmp(claimed.c_str(), GamesFolderPath(gameFolder_).c_str()) != 0) gameFolder_.clear();
  int computed = 1;
  ZkDataRef document;
  if (hall_.InfoCache().Get(id_, hallId_, &document) && TakeOverInfo(document)) {
    // A game installed before folders were claimed holds "Games\<name>": its record says so.
    if (gameFolder_.empty() && hallId_ != kEmulatorHall && _wtoi(stored.c_str()) >= 5 && IsSafeName(name_)) {
      gameFolder_ = name_;
      WriteRecord(L"config", L"gamefolder", GamesFolderPath(gameFolder_));
      ComputePaths();
    }
    // A PC game's program file alone proves nothing: a failed or interrupted installation can
    // leave one behind. The game is installed when its record says the last installation
    // succeeded (state 6 is written only then) and the program is still there.
    const bool pcInstalled = hallId_ != kEmulatorHall && _wtoi(stored.c_str()) == 6 && Exists(startup_);
    if (hallId_ == kEmulatorHall && Exists(startup_)) {
      computed = 4;
      if (hall_.Emulators().Prepare(id_, info_, this) == CEmulatorMgr::kReady) {
        ComputePaths();
        if (CopyRom()) computed = 6;
      }
    } else if (pcInstalled) {
      computed = 6;
    } else if (Exists(installer_)) {
      computed = 4;
      target_ = 7;
    } else if (progress_ < 0 || progress_ == 100) {
      computed = 1;
    } else {
      computed = Exists(detail_) ? 3 : 1;
    }
  }
  target_ = std::max(target_, computed);
  if (!stored.empty() && _wtoi(stored.c_str()) > computed) {
    downloading_ = false;
    progress_ = 0;
    computed = 1;
    target_ = 2;
  }
  Enter(computed);
}

bool CGameItem::TakeOverInfo(const ZkDataRef& document) {
  // A document the hall cannot use safely is not taken over: the item stays at state 1.
  const std::wstring name = GameAttribute(document, id_, "name");
  const std::vector<DocumentPart> clients = DocumentParts(document, id_, "clients");
  if (!IsSafeName(name) || clients.empty()) return false;
  const std::wstring startFile = clients.front().startupFile;
  if (!startFile.empty() && !IsConfinedRelativePath(startFile)) return false;
  std::vector<GamePart> parts;
  int clientCount = 0, patchCount = 0;
  const std::string keyText = hall_.PartUrlKeyText();
  for (const char* list : {"clients", "patches"}) {
    const bool patch = list[0] == 'p';
    int index = 0;
    for (const DocumentPart& entry : patch ? DocumentParts(document, id_, list) : clients) {
      if (entry.fileUrl.empty()) continue;
      const std::string url = ToAnsi(FromUtf8(DecipherPartUrl(entry.fileUrl, ToAnsi(id_), keyText)));
      if (url.empty()) continue;
      GamePart part;
      part.name = id_ + L"_" + (patch ? L"p" : L"") + std::to_wstring(index++);
      part.key = PartKey(entry.key);
      part.url = url;
      parts.push_back(std::move(part));
      ++(patch ? patchCount : clientCount);
    }
  }
  if (clientCount == 0) return false;

  info_ = document;
  detail_ = hall_.ManagerFolder() + L"\\" + id_ + L"\\game.xml";
  WriteRecord(L"config", L"detail", detail_);
  name_ = name;
  startFile_ = startFile;
  if (parts_.empty()) {
    parts_ = std::move(parts);
    clientParts_ = clientCount;
    patchParts_ = patchCount;
    firstPart_ = parts_.front().name;
  }
  ComputePaths();
  return true;
}

void CGameItem::ComputePaths() {
  installer_ = hall_.StorePath() + L"\\Download\\" + id_ + L"\\" + id_ + L"_0.exe";
  WriteRecord(L"config", L"setup", installer_);
  if (hallId_ == kEmulatorHall) {
    const std::wstring program = hall_.Emulators().ProgramPath(id_, info_);
    if (!program.empty()) startup_ = program;
  } else if (!startFile_.empty() && !name_.empty()) {
    startup_ = InstallFolder() + startFile_;
    WriteRecord(L"config", L"startup", startup_);
  }
}

void CGameItem::SetDownloading(bool on) {
  if (downloading_ == on) return;
  downloading_ = on;
  hall_.PostGameStatus(id_);
}

void CGameItem::Enter(int state) {
  if (state == state_ || stopped_) return;
  state_ = state;
  WriteRecord(L"config", L"state", std::to_wstring(state));
  hall_.PostGameStatus(id_);
  if (state_ < target_) {
    StepForward();
  } else if (state_ > target_) {
    StepBack();
  }
}

void CGameItem::MoveForward(int target) {
  if (target < state_) return;
  target_ = target;
  if (state_ < target_) StepForward();
}

void CGameItem::MoveBack(int target) {
  target_ = std::min(target, state_);
  if (target_ < state_) StepBack();
}

bool CGameItem::OnInfoArrived() {
  ZkDataRef document;
  if (!hall_.InfoCache().Get(id_, hallId_, &document) || !TakeOverInfo(document)) return false;
  if (state_ <= 1) Enter(2);
  return true;
}

void CGameItem::StepForward() {
  switch (state_) {
    case 1: {
      ZkDataRef document;
      if (hall_.InfoCache().Get(id_, hallId_, &document) && TakeOverInfo(document)) {
        Enter(2);
        hall_.FireConfigDownloadOk(id_, info_);
      }
      break;
    }
    case 2:
    case 3:
      if (!downloading_ && CheckParts()) Enter(4);
      break;
    case 4:
      if (hallId_ == kEmulatorHall) {
        if (hall_.Emulators().Prepare(id_, info_, this) == CEmulatorMgr::kReady) OnEmulatorReady();
      } else {
        Enter(5);
      }
      break;
    case 5:
      if (hallId_ == kEmulatorHall) {
        if (CopyRom()) Enter(6);
      } else if (!installing_) {
        Install();
      }
      break;
    case 6:
      if (target_ == 7) Launch();
      break;
    default:
      break;
  }
}

void CGameItem::StepBack() {
  switch (state_) {
    case 2:
      Enter(1);
      break;
    case 3:
      if (downloading_) CancelDownloads();
      Enter(2);
      break;
    case 4:
      Enter(3);
      break;
    case 5:
      if (installing_ && setup_) {
        setup_->Cancel(false);
        installing_ = false;
      } else if (hallId_ != kEmulatorHall && !name_.empty() && !gameFolder_.empty()) {
        // Only a game that claimed its folder installed anything there: another game of the
        // same name may live in "Games\<name>".
        if (!setup_) {
          setup_ = std::make_unique<CGameSetup>();
          (void)setup_->Attach(this);
          setup_->SetDeleteBoundary(hall_.StorePath() + L"\\Games");
        }
        const std::wstring installed = InstallFolder();
        setup_->Uninstall(id_, installed, name_);
        // The installer made "<name>" around the installation folder; once that is gone the
        // folders around it are left empty, and empty folders go too.
        RemoveEmptyGameFolders();
        if (!Exists(installed)) ReleaseGameFolder();
      }
      Enter(4);
      break;
    case 6:
      Enter(5);
      break;
    default:
      break;
  }
}

bool CGameItem::CheckParts() {
  bool all = true;
  for (const GamePart& part : parts_) {
    const std::wstring path = PartPath(part);
    if (Exists(path)) continue;
    all = false;
    SetDownloading(true);
    Enter(3);
    CreateDirectoryW((hall_.StorePath() + L"\\Download").c_str(), nullptr);
    CreateDirectoryW(FolderOf(path).c_str(), nullptr);
    FileDownloadSetting setting;
    setting.url = part.url;
    setting.type = 0;
    setting.savePath = ToAnsi(path);
    CFileDownloadManager::DownloadFile(this, &setting);
  }
  return all;
}

void CGameItem::CancelDownloads() {
  for (const GamePart& part : parts_) CFileDownloadManager::CancelDownloadFile(part.url.c_str());
  SetDownloading(false);
}

void CGameItem::Pause() {
  if (downloading_) CancelDownloads();
}

void CGameItem::OnDownloadEvent(FileDownloadInfo* info) {
  if (!info || stopped_) return;
  size_t index = parts_.size();
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (parts_[i].url == info->url) index = i;
  }
  if (index == parts_.size()) return;

  ZkDataRef map = ZkDataLibrary::Instance().Create();
  const double bytesPerSecond = static_cast<double>(info->speed) * 1024.0;
  SetMapText(map, "speed", SizeText(bytesPerSecond) + L"/s");
  SetMapInt(map, "speedvalue", static_cast<int32_t>(bytesPerSecond));
  SetMapInt(map, "status", info->status);
  SetMapText(map, "filesize_str", SizeText(info->fileSize));
  SetMapInt(map, "filesize", info->fileSize);
  SetMapInt(map, "completesize", info->completedSize);
  SetMapText(map, "url", FromAnsi(info->url));
  SetMapText(map, "gameid", id_);
  SetMapText(map, "gamename", parts_.size() > 1 ? name_ + L" - part" + std::to_wstring(index + 1) : name_);

  if (info->status == 1) {
    unique_variant progress;
    SetZkData(progress, map);
    hall_.Fire(L"GameDownloadNotify", progress.get(), nullptr);
    if (info->fileSize > 0) {
      progress_ = static_cast<int>(std::min<int64_t>(100, static_cast<int64_t>(info->completedSize) * 100 / info->fileSize));
      WriteRecord(L"download", L"progress", std::to_wstring(progress_));
    }
    SetDownloading(true);
  } else if (info->status == 2) {
    completedBytes_ += static_cast<uint64_t>(std::max(0, info->fileSize));
    parts_[index].localPath = FromAnsi(info->result);
    const bool all = std::all_of(parts_.begin(), parts_.end(), [](const GamePart& p) { return Exists(p.localPath); });
    if (all) {
      SetMapText(map, "file", FromAnsi(info->result));
      unique_variant complete;
      SetZkData(complete, map);
      hall_.Fire(L"GameDownloadComplete", complete.get(), nullptr);
      progress_ = 100;
      WriteRecord(L"download", L"progress", L"100");
      SetDownloading(false);
      Enter(4);
    }
  } else if (info->status == 3 && downloading_) {
    SetDownloading(false);
  } else if (info->status == 6) {
    // A part the engine gave up on is announced with its status, so that the skin can tell the
    // user; the item stays in state 3, downloading, until it is paused and continued (a retry).
    unique_variant failed;
    SetZkData(failed, map);
    hall_.Fire(L"GameDownloadNotify", failed.get(), nullptr);
  }
}

void CGameItem::FireSetupEvent(int code) {
  unique_variant id, value;
  SetBstr(id, id_);
  value.set_i4(code);
  hall_.Fire(L"SetupEvent", id.get(), value.get());
}

void CGameItem::Install() {
  problem_.clear();
  // A program file already in the installation folder is no reason to skip the installer: an
  // installed game sits in state 6 and never comes here, so such a file is what a failed
  // installation left. Only a game without parts has nothing to install.
  if (parts_.empty()) {
    Enter(6);
    return;
  }
  if (!setup_) {
    setup_ = std::make_unique<CGameSetup>();
    if (FAILED(setup_->Attach(this))) {
      FireSetupEvent(GameSetupEvent::kInstallFailed);
      return;
    }
    setup_->SetDeleteBoundary(hall_.StorePath() + L"\\Games");
  }
  if (!ClaimGameFolder()) {
    FireSetupEvent(GameSetupEvent::kInstallFailed);
    return;
  }
  // Every part is code about to run: each must match the checksum its document names.
  std::vector<PartCheck> checks;
  uint64_t bytes = 0;
  for (const GamePart& part : parts_) {
    checks.push_back({PartPath(part), part.key});
    bytes += FileSize(PartPath(part));
  }
  setup_->SetPartChecks(std::move(checks));
  const uint64_t megabytes = (bytes + (1 << 20) - 1) >> 20;
  installing_ = true;
  if (FAILED(setup_->Install(id_, installer_, InstallFolder(), megabytes, clientParts_, 0))) {
    installing_ = false;
    FireSetupEvent(GameSetupEvent::kInstallFailed);
  }
}

void CGameItem::OnSetupResult(const std::wstring&, int code, const std::wstring&) {
  if (code == GameSetupEvent::kInstalled || code == GameSetupEvent::kInstallFailed) installing_ = false;
  if (code == GameSetupEvent::kInstalled) {
    startup_ = InstallFolder() + startFile_;
    WriteRecord(L"config", L"startup", startup_);
    Enter(6);
  }
  FireSetupEvent(code);
}

void CGameItem::OnSetupRefused(const std::wstring&, const std::wstring& reason) { problem_ = reason; }

void CGameItem::OnSetupProgress(const std::wstring&, int percent) {
  unique_variant id, value;
  SetBstr(id, id_);
  value.set_i4(percent);
  hall_.Fire(L"SetupProgress", id.get(), value.get());
}

void CGameItem::PartFileName(std::wstring* fileName, const std::wstring& partName) {
  fileName->clear();
  for (const GamePart& part : parts_) {
    if (_wcsicmp(part.name.c_str(), partName.c_str()) == 0) {
      const std::wstring path = PartPath(part);
      *fileName = path.substr(path.find_last_of(L'\\') + 1);
    }
  }
}

void CGameItem::OnEmulatorReady() {
  startup_ = hall_.Emulators().ProgramPath(id_, info_);
  WriteRecord(L"config", L"startup", startup_);
  const std::wstring rom = GameAttribute(info_, id_, "pkgName");
  const std::wstring extension = ExtensionOf(rom);
  if (extension == L".zip") {
    cmdline_ = rom.substr(0, rom.size() - 4) + L" -window";
  } else if (extension == L".nes" || extension == L".fds" || extension == L".sfc" || extension == L".smc") {
    cmdline_ = L".\\roms\\" + rom;
  }
  WriteRecord(L"config", L"cmdline", cmdline_);
  Enter(5);
}

bool CGameItem::CopyRom() {
  SetDownloading(false);
  const std::wstring source = Exists(installer_) ? installer_ : (parts_.empty() ? L"" : parts_.front().localPath);
  if (!Exists(source)) return false;
  // A ROM is data the emulator reads, not code: it must match the MD5 its document names, and
  // one whose document names none is taken as it came.
  if (!parts_.empty() && !parts_.front().key.empty() && !FileMatchesMd5(source, parts_.front().key)) {
    DeleteFileW(source.c_str());
    FireSetupEvent(GameSetupEvent::kInstallFailed);
    return false;
  }
  const std::wstring folder = hall_.Emulators().RomFolder(id_, info_);
  const std::wstring rom = GameAttribute(info_, id_, "pkgName");
  if (folder.empty() || !IsSafeName(rom)) return false;
  CreateDirectoryW(FolderOf(folder).c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  if (!CopyFileW(source.c_str(), (folder + L"\\" + rom).c_str(), FALSE)) return false;
  FireSetupEvent(GameSetupEvent::kInstalled);
  return true;
}

bool CGameItem::StartGame() {
  if (lastPid_) {
    const unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, lastPid_));
    DWORD code = 0;
    if (process && GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE) return true;
  }
  if (state_ != 6) {
    target_ = 7;
    StepForward();
    return true;
  }
  return Launch();
}

bool CGameItem::Launch() {
  ComputePaths();
  if (!Exists(startup_)) return false;
  // An emulator's program came out of a downloaded package: it starts only when it is verified
  // now. (An installed game's program is what its verified installer put there.)
  if (hallId_ == kEmulatorHall && !hall_.Emulators().ProgramAdmitted(id_, info_)) return false;
  // The path is quoted: installation folders are named after games, and names hold blanks.
  std::wstring commandLine = L"\"" + startup_ + L"\" " + cmdline_;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (ExtensionOf(startup_) == L".bat") {
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION process = {};
  const std::wstring folder = FolderOf(startup_);
  if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, folder.c_str(),
                      &startup, &process)) {
    return false;
  }
  const unique_process_information started(process);
  lastPid_ = process.dwProcessId;
  return true;
}

bool CGameItem::OpenGamePath() {
  std::wstring target = startup_;
  if (hallId_ == kEmulatorHall) {
    const std::wstring folder = hall_.Emulators().RomFolder(id_, info_);
    const std::wstring rom = GameAttribute(info_, id_, "pkgName");
    target = folder.empty() || rom.empty() ? std::wstring() : folder + L"\\" + rom;
  }
  if (target.empty()) return false;
  const std::wstring parameters = L"/select, " + target;
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", L"explorer", parameters.c_str(), nullptr, SW_SHOWNORMAL)) > 32;
}

void CGameItem::Stop(bool deleteFiles) {
  if (setup_) {
    if (installing_) setup_->Cancel(true);
    setup_->Stop();
    installing_ = false;
  }
  if (state_ == 3 && CFileDownloadManager::bLoaded) {
    for (const GamePart& part : parts_) CFileDownloadManager::CancelDownloadFile(part.url.c_str());
  }
  downloading_ = false;
  if (hallId_ == kEmulatorHall && !info_.empty()) hall_.Emulators().Forget(id_, info_, this);
  stopped_ = true;
  if (!deleteFiles) return;
  const std::wstring store = hall_.StorePath();
  DeleteFolderInside(store + L"\\Download\\" + id_, store + L"\\Download");
  // The installed game (the folder of its program with it), and what an uninstall could not
  // remove, go with the game; only from the folder this game claimed, never from another game's
  // of the same name.
  if (hallId_ != kEmulatorHall && IsSafeName(name_) && !gameFolder_.empty()) {
    const std::wstring installed = InstallFolder();
    if (Exists(installed)) DeleteFolderInside(installed.substr(0, installed.size() - 1), store + L"\\Games");
    RemoveEmptyGameFolders();
    if (!Exists(installed)) ReleaseGameFolder();
  }
}

}  // namespace qorvin::deskara
