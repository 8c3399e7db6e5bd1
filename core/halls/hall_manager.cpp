// The hall peer holder of the game box core (see hall_manager.h).
#include "hall_manager.h"

#include <shellapi.h>

#include <algorithm>
#include <cwctype>

#include "game_manager.h"
#include "hall_downloader.h"
#include "unique_handle.h"
#include "variant_holders.h"

namespace qorvin::halls {

namespace {

// Compares the whole argument with the option, ignoring case, so "-GameID" matches "-gameid" but
// "-gameid5" does not.
bool SameOption(const std::wstring& arg, const wchar_t* option) { return _wcsicmp(arg.c_str(), option) == 0; }

std::wstring Trim(const std::wstring& text) {
  // Only space, tab, CR and LF are trimmed; text made only of these gives an empty string.
  const size_t first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return std::wstring();
  const size_t last = text.find_last_not_of(L" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Accepts an optional leading minus and then ASCII digits only, so "+5", " 5" and "5x" are refused
// and *value is left untouched on any refusal.
bool ParseDecimal(const std::wstring& text, LONG* value) {
  // Eleven characters is the longest form that can fit, "-2147483648"; longer text cannot be in
  // range, so it is refused before any conversion.
  if (text.empty() || text.size() > 11) return false;
  size_t i = text[0] == L'-' ? 1 : 0;
  // A lone "-" has no digits and is refused.
  if (i == text.size()) return false;
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < L'0' || text[j] > L'9') return false;
  const long long n = _wtoi64(text.c_str());
  // Eleven digits such as "99999999999" pass the checks above, so the range is checked on the
  // 64-bit value.
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *value = static_cast<LONG>(n);
  return true;
}

// Case-insensitive suffix test used to pick how a hall program is launched, e.g. "Hall.EXE"
// matches ".exe".
bool EndsWithNoCase(const std::wstring& text, const wchar_t* tail) {
  const size_t n = wcslen(tail);
  return text.size() >= n && _wcsicmp(text.c_str() + text.size() - n, tail) == 0;
}

}  // namespace

std::vector<std::wstring> SplitArguments(const std::wstring& commandLine) {
  std::vector<std::wstring> args;
  // The splitter reads its first argument as a program name, which a leading blank would make
  // empty; and an empty line would give the calling program's own name.
  const std::wstring line = Trim(commandLine);
  if (line.empty()) return args;
  int n = 0;
  // The returned array is allocated by the system as one block and must be freed with LocalFree,
  // which is done once it has been copied.
  LPWSTR* argv = CommandLineToArgvW(line.c_str(), &n);
  if (!argv) return args;
  for (int i = 0; i < n; ++i) args.emplace_back(argv[i]);
  LocalFree(argv);
  return args;
}

// Integers are accepted from INT32_MIN up to UINT32_MAX, so an unsigned 32-bit value such as a
// process id fits; the cast keeps its low 32 bits. Text goes through ParseDecimal, so "5" is read
// but "abc" or "" fails.
bool ReadIntField(const ZkDataRef& command, const char* key, LONG* value) {
  if (!command.HasKey(key)) return false;
  const ZkDataRef field = command.Item(key);
  const ULONG type = field.Type();
  if (type == ZKDATA_INT) {
    const int64_t n = field.GetInt();
    if (n < INT32_MIN || n > static_cast<int64_t>(UINT32_MAX)) return false;
    *value = static_cast<LONG>(n);
    return true;
  }
  if (type == ZKDATA_STR) return ParseDecimal(field.GetText(), value);
  return false;
}

HallManager::HallManager() noexcept = default;

HallManager::~HallManager() { Close(); }

// Yields an empty reference before Init has set the module, and callers test for that.
ZkDataRef HallManager::NewMap() const noexcept { return module_ ? ZkDataRef::Create(*module_) : ZkDataRef(); }

void HallManager::Init(HallHost* host, const ZkDataModule* module, const std::wstring& hallListPath,
                       const std::wstring& programFolder) {
  // A repeated Init, or one without a host or module, does nothing; initialised_ is set even when
  // the list later proves empty.
  if (initialised_ || !host || !module) return;
  initialised_ = true;
  host_ = host;
  module_ = module;
  programFolder_ = programFolder;
  halls_ = ReadHallList(*module, hallListPath);
  if (halls_.empty()) return;  // no halls: no peer
  std::vector<LONG> partners;
  // The map is ordered, so partners are passed in ascending hall id.
  for (const auto& hall : halls_) partners.push_back(hall.first);
  (void)host_->OpenHallPeer(partners);
  // Sent only after the peer is open, so halls that were already running report their processes
  // (10005/10022) into the map.
  for (const auto& hall : halls_) SendOperation(hall.first, "GetGameProcList");
}

void HallManager::Close() noexcept {
  if (!initialised_) return;
  // The peer is closed first so that no receiver-thread command arrives while the halls,
  // downloader and queue below are being cleared.
  if (host_) host_->CloseHallPeer();
  downloader_.reset();
  host_ = nullptr;
  halls_.clear();
  {
    std::lock_guard<std::mutex> hold(workLock_);
    work_.clear();
  }
  initialised_ = false;
}

bool HallManager::FindHall(LONG hallId, HallInfo* info) const {
  const auto it = halls_.find(hallId);
  if (it == halls_.end()) return false;
  if (info) *info = it->second;
  return true;
}

// An unlisted hall counts as limit 1, which files its processes under game id -1.
LONG HallManager::LimitOf(LONG hallId) const {
  const auto it = halls_.find(hallId);
  return it == halls_.end() ? 1 : it->second.limit;
}

void HallManager::SendOperation(LONG hallId, const char* op, const ZkDataRef* fields) noexcept {
  if (!host_ || halls_.find(hallId) == halls_.end()) return;
  // A non-empty map from the caller is used as the command itself; otherwise a fresh map is made.
  // Nothing is sent if no map exists or "_Op" cannot be set.
  ZkDataRef command = fields && *fields ? *fields : NewMap();
  if (!command || FAILED(command.Item("_Op").SetText(std::string_view(op)))) return;
  (void)host_->SendHallCommand(kCmdOperation, command, hallId);
}

LONG HallManager::CountRunning(LONG hallId, bool countHidden) {
  LONG running = 0;
  std::lock_guard<std::mutex> hold(processLock_);
  // Entries of other halls are left alone; entries of this hall are checked against the live
  // process.
  for (auto it = processes_.begin(); it != processes_.end();) {
    if (it->first.first != hallId) {
      ++it;
      continue;
    }
    bool alive = false;
    // A process that cannot be opened is treated as dead, like one whose exit code is no longer
    // STILL_ACTIVE.
    if (const unique_handle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, it->second.processId)}) {
      DWORD code = 0;
      alive = GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
    }
    if (!alive) {
      it = processes_.erase(it);  // a hall that died without telling us blocks nothing
      continue;
    }
    // Hidden starts (windowStatus 1) are kept but not counted unless countHidden is true.
    if (countHidden || it->second.windowStatus != 1) ++running;
    ++it;
  }
  return running;
}

void HallManager::SetProcess(LONG hallId, LONG gameId, const GameProcess& entry) {
  // Halls that run one process at a time keep it under the game id -1.
  const ProcessKey key(hallId, LimitOf(hallId) >= 2 ? gameId : -1);
  std::lock_guard<std::mutex> hold(processLock_);
  auto it = processes_.find(key);
  if (it != processes_.end()) {
    it->second = entry;
  } else if (processes_.size() < kMaxProcessEntries) {
    processes_.emplace(key, entry);
  }
}

std::map<HallManager::ProcessKey, HallManager::GameProcess> HallManager::Processes() const {
  std::lock_guard<std::mutex> hold(processLock_);
  return processes_;
}

LONG HallManager::Start(LONG hallId, const std::wstring& commandLine) {
  // A plain substring test: "-hide 1" anywhere in the line, including "-hide 10", marks the start
  // hidden.
  const bool hidden = commandLine.find(L"-hide 1") != std::wstring::npos;
  if (hallId == kLocalProgramsHall) {
    // A program the user added: its own command line, no hall program.
    std::wstring line = Trim(commandLine);
    if (line.empty()) return kStarted;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      // The started program is not added to the process map.
      const unique_process_information started(pi);
    }
    return kStarted;
  }
  HallInfo info;
  const bool listed = FindHall(hallId, &info);
  // An unlisted hall gets an empty program path, which is handled below as a missing program.
  const std::wstring program = listed ? programFolder_ + L"\\" + info.path : std::wstring();
  const DWORD attributes = program.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(program.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // The installation offer is skipped for hidden starts; for an unlisted hall it carries an
    // empty hall name.
    if (!hidden && host_ && module_) {
      ZkDataRef offer = NewMap();
      (void)offer.Item("HallID").SetInt(static_cast<int32_t>(hallId));
      (void)offer.Item("Argv").SetText(commandLine.c_str());
      (void)offer.Item("HallName").SetText(info.hallname.c_str());
      unique_variant object;
      if (ToScriptObject(offer, object.put())) host_->RaiseHallEvent(L"ConfirmInstallHallFile", object.get(), nullptr);
    }
    return kProgramMissing;
  }
  const LONG limit = listed ? info.limit : 1;
  const LONG running = CountRunning(hallId, false);
  ProcessKey key(hallId, -1);
  // Only halls of limit 2 or more file processes by game id; "-gameid" with no following value
  // gives game id 0, and without the option the key stays -1.
  if (limit > 1) {
    const std::vector<std::wstring> args = SplitArguments(commandLine);
    for (size_t i = 0; i < args.size(); ++i) {
      if (SameOption(args[i], L"-gameid")) {
        key.second = i + 1 < args.size() ? static_cast<LONG>(_wtol(args[i + 1].c_str())) : 0;
        break;
      }
    }
    bool known = false;
    {
      std::lock_guard<std::mutex> hold(processLock_);
      known = processes_.count(key) != 0;
    }
    // A game already in the map is brought to the front instead of being started twice.
    if (known) {
      ZkDataRef fields = NewMap();
      (void)fields.Item("GameID").SetInt(static_cast<int32_t>(key.second));
      SendOperation(hallId, "BringWndToTop", &fields);
      return kGameToFront;
    }
  }
  // The hall program receives the caller's line with " -starttype mgr " appended, trailing space
  // included.
  const std::wstring line = commandLine + L" -starttype mgr ";
  if (running < limit) {
    Launch(hallId, program, line, hidden, key);
    return kStarted;
  }
  // With limit 1: refresh 0 brings the running hall forward; otherwise the program is opened again
  // through the shell and that process is not recorded.
  if (running == limit) {
    // E.g. limit 3 with three visible processes running gives kLimitReached.
    if (limit != 1) return kLimitReached;
    if (info.refresh == 0) {
      SendOperation(hallId, "BringWndToTop");
      return kHallToFront;
    }
    ShellExecuteW(nullptr, L"open", program.c_str(), line.c_str(), nullptr, SW_SHOWNORMAL);
    return kStarted;
  }
  // A count above the limit starts nothing and still reports kStarted.
  return kStarted;
}

void HallManager::Launch(LONG hallId, const std::wstring& programPath, const std::wstring& commandLine, bool hidden,
                         const ProcessKey& key) {
  if (EndsWithNoCase(programPath, L".exe")) {
    std::wstring line = commandLine;  // CreateProcessW may write into it
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(programPath.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return;  // not recorded; the start still counts as done
    const unique_process_information started(pi);
    GameProcess entry;
    entry.processId = pi.dwProcessId;
    entry.windowStatus = hidden ? 1 : 0;
    std::lock_guard<std::mutex> hold(processLock_);
    // A key that is already present is overwritten even when the map is full.
    if (processes_.count(key) || processes_.size() < kMaxProcessEntries) processes_[key] = entry;
  } else if (EndsWithNoCase(programPath, L".dll")) {
    if (!host_) return;
    unique_variant hall, line;
    hall.set_i4(hallId);
    if (FAILED(line.set_bstr(commandLine))) return;
    host_->RaiseHallEvent(L"StartGame", hall.get(), line.get());
  }
}

bool HallManager::ToScriptObject(const ZkDataRef& map, VARIANT* out) const noexcept {
  return host_ && host_->ToScript(map, out);
}

void HallManager::AddToLibrary(LONG hallId, const std::wstring& gameId, const std::wstring& name,
                               const std::wstring& startArgv) {
  // Without a host or library, or if no map can be made, nothing is added.
  CGameManager* games = host_ ? host_->HallLibrary() : nullptr;
  ZkDataRef info = NewMap();
  if (!games || !info) return;
  (void)info.Item("name").SetText(name.c_str());
  (void)info.Item("startArgv").SetText(startArgv.c_str());
  (void)games->AddGame(hallId, gameId, info.get(), nullptr);
}

void HallManager::RecordStart(const std::wstring& gameId) {
  CGameManager* games = host_ ? host_->HallLibrary() : nullptr;
  if (games && !gameId.empty()) games->RecordStart(gameId);
}

LONG HallManager::StartGame(LONG hallId, const std::wstring& commandLine) {
  HallInfo info;
  if (FindHall(hallId, &info) && info.autoadd != 0) {
    std::wstring gameId, name;
    const std::vector<std::wstring> args = SplitArguments(commandLine);
    for (size_t i = 0; i < args.size(); ++i) {
      // Each matched option takes the next argument as its value, and a later repeat replaces an
      // earlier one; e.g. "-gameid 7 -gamename X" gives id "7", name "X".
      const bool isId = SameOption(args[i], L"-gameid"), isName = SameOption(args[i], L"-gamename");
      if (!isId && !isName) continue;
      const std::wstring value = i + 1 < args.size() ? args[i + 1] : std::wstring();
      ++i;  // the option consumes its value
      if (isId) gameId = value;
      else name = value;
    }
    // "0" and "42" are the ids of no real game.
    if (!gameId.empty() && gameId != L"0" && gameId != L"42") {
      // The library stores the caller's line as given, before "-starttype mgr" is added by Start.
      AddToLibrary(hallId, gameId, name, commandLine);
      RecordStart(gameId);
    }
  }
  return Start(hallId, commandLine);
}

bool HallManager::StartGameFromFlash(const std::wstring& text, LONG* result) {
  // The text is "gameId;anything;hallId": only the part before the first ";" and the part after
  // the second are used; a hall that is not a number reads as 0.
  const size_t first = text.find(L';');
  if (first == std::wstring::npos) return false;
  const size_t second = text.find(L';', first + 1);
  if (second == std::wstring::npos) return false;
  const std::wstring gameId = text.substr(0, first);
  const LONG hallId = static_cast<LONG>(_wtol(text.substr(second + 1).c_str()));
  CGameManager* games = host_ ? host_->HallLibrary() : nullptr;
  std::wstring argv = games ? games->StartArgv(hallId, gameId) : std::wstring();
  static const std::wstring kOperate = L"-operateid", kNoCmd = L"-nocmd";
  // Every "-operateid" in the stored line becomes "-nocmd" before " -operateid 2" is appended;
  // e.g. "... -operateid 9" becomes "... -nocmd 9 -operateid 2". The search resumes past the
  // inserted "-nocmd".
  for (size_t at = argv.find(kOperate); at != std::wstring::npos; at = argv.find(kOperate, at + kNoCmd.size()))
    argv.replace(at, kOperate.size(), kNoCmd);
  argv += L" -operateid 2";
  RecordStart(gameId);
  *result = Start(hallId, argv);
  return true;
}

void HallManager::StartRecGame(const std::wstring& commandLine) {
  const std::vector<std::wstring> args = SplitArguments(commandLine);
  // hallPos marks where "-hallid" and its value sit, so both are removed from the line handed on.
  size_t hallPos = 0;  // without "-hallid" the first two arguments are left out
  LONG hallId = 0;
  std::wstring gameId, name;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring value = i + 1 < args.size() ? args[i + 1] : std::wstring();
    if (SameOption(args[i], L"-hallid")) {
      hallPos = i;
      hallId = static_cast<LONG>(_wtol(value.c_str()));
    } else if (SameOption(args[i], L"-gamename")) {
      name = value;
    } else if (SameOption(args[i], L"-gameid")) {
      gameId = value;
    } else {
      continue;
    }
    // A matched option consumes its value; a later "-hallid" replaces the earlier position.
    ++i;
  }
  std::wstring line;
  for (size_t i = 0; i < args.size(); ++i) {
    // E.g. "-gameid 556 -hallid 1000108 -gamename Six" has hallPos 2, so arguments 2 and 3 are
    // dropped, giving "-gameid 556 -gamename Six ".
    if (i == hallPos || i == hallPos + 1) continue;
    // Arguments are rejoined unquoted, each followed by one space, so a value that held blanks
    // splits apart if this line is split again.
    line += args[i] + L" ";
  }
  HallInfo info;
  if (FindHall(hallId, &info) && info.autoadd != 0) AddToLibrary(hallId, gameId, name, line);
  RecordStart(gameId);
  (void)Start(hallId, line);
}

std::wstring HallManager::CanLogout() {
  for (const auto& hall : halls_) {
    // Halls are checked in ascending id; the first hall with logincheck set and a visible running
    // process is named, and an empty result means logout is allowed.
    if (hall.second.logincheck != 0 && CountRunning(hall.first, false) > 0) return hall.second.hallname;
  }
  return std::wstring();
}

void HallManager::CloseAllGames() noexcept {
  if (!host_) return;
  ZkDataRef command = NewMap();
  // The close request carries the box's own product id and goes to target -1.
  if (!command || FAILED(command.Item("HallID").SetInt(static_cast<int32_t>(kGameBoxProduct)))) return;
  (void)host_->SendHallCommand(kCmdCloseAll, command, -1);
}

void HallManager::InstallHall(LONG hallId, const std::wstring& argv) {
  HallInfo info;
  if (!host_ || !FindHall(hallId, &info)) return;  // an unknown hall: nothing, no event
  // Created lazily with this manager and the host; it lives until Close.
  if (!downloader_) downloader_ = std::make_unique<CGameHallDownloader>(this, host_);
  (void)downloader_->Install(info, argv, /*startAfterInstall=*/true);
}

// ---- commands from the halls (receiver thread) ----------------------------------------------

void HallManager::QueueWork(LONG commandId, const ZkDataRef& command) {
  if (!host_) return;
  {
    std::lock_guard<std::mutex> hold(workLock_);
    // Work beyond kMaxQueuedWork is dropped without notice.
    if (work_.size() >= kMaxQueuedWork) return;  // a flooding peer gets no more
    work_.emplace_back(commandId, command);
  }
  // The UI thread is asked to drain the queue only after the lock is released.
  host_->PostHallWork();
}

int HallManager::OnCommand(LONG commandId, const ZkDataRef& command) {
  // Commands that arrive before Init or after Close are ignored; every path answers 1.
  if (!initialised_ || !host_) return 1;
  LONG hall = 0, game = 0, pid = 0, status = 0;
  switch (commandId) {
    case kCmdGameStarted:
      if (ReadIntField(command, "HallID", &hall) && ReadIntField(command, "GameID", &game))
        host_->OnHallGameStarted(command.get());
      break;
    case kCmdRemoveGame:
      if (ReadIntField(command, "HallID", &hall) && ReadIntField(command, "GameID", &game)) QueueWork(commandId, command);
      break;
    case kCmdIsSaved:
      // GameID may be an integer or text here, so only its presence is required.
      if (ReadIntField(command, "HallID", &hall) && command.HasKey("GameID")) QueueWork(commandId, command);
      break;
    case kCmdProcessEnded: {
      // A 10004 carrying the box's own product id is ignored.
      if (!ReadIntField(command, "HallID", &hall) || hall == kGameBoxProduct) break;
      const bool perGame = LimitOf(hall) >= 2;
      // Halls of limit 2 or more need a numeric GameID to find the entry; limit-1 halls use -1
      // whatever GameID holds.
      if (perGame && !ReadIntField(command, "GameID", &game)) break;
      {
        std::lock_guard<std::mutex> hold(processLock_);
        processes_.erase(ProcessKey(hall, perGame ? game : -1));
      }
      // Queued after the entry is erased, so the map is already current when RunPendingWork sees
      // it.
      QueueWork(commandId, command);  // the boss key, on the UI thread
      break;
    }
    case kCmdProcessReport:
      if (ReadIntField(command, "HallID", &hall) && ReadIntField(command, "GameID", &game) &&
          ReadIntField(command, "ProcessID", &pid) && ReadIntField(command, "WndStatus", &status))
        SetProcess(hall, game, GameProcess{static_cast<DWORD>(pid), 0, status});
      break;
    case kCmdWindowStarted:
      // This command names its fields with an "n" prefix and carries no window status, so the
      // window is recorded as visible.
      if (ReadIntField(command, "nHallID", &hall) && ReadIntField(command, "nGameID", &game) &&
          ReadIntField(command, "nProcessID", &pid))
        SetProcess(hall, game, GameProcess{static_cast<DWORD>(pid), 0, 0});
      break;
    default:
      break;
  }
  return 1;
}

void HallManager::RunPendingWork() {
  std::vector<std::pair<LONG, ZkDataRef>> work;
  {
    std::lock_guard<std::mutex> hold(workLock_);
    // Swapping out the whole queue lets handlers run without the lock while the receiver thread
    // keeps queueing.
    work.swap(work_);
  }
  // The queue is emptied even when the host is gone, so stale work is not carried over.
  if (!host_) return;
  bool bossKey = false;
  for (const auto& item : work) {
    const ZkDataRef& command = item.second;
    LONG hall = 0, game = 0;
    (void)ReadIntField(command, "HallID", &hall);
    if (item.first == kCmdRemoveGame) {
      CGameManager* games = host_->HallLibrary();
      // Library ids are text, so the numeric game id is converted back, e.g. 9123 to "9123".
      if (games && ReadIntField(command, "GameID", &game)) (void)games->RemoveGame(std::to_wstring(game));
    } else if (item.first == kCmdIsSaved) {
      const ZkDataRef id = command.Item("GameID");
      const std::wstring gameId = id.Type() == ZKDATA_INT ? std::to_wstring(id.GetInt()) : id.GetText();
      CGameManager* games = host_->HallLibrary();
      // An empty game id always answers not saved.
      const bool saved = games && !gameId.empty() && games->Contains(hall, gameId);
      ZkDataRef fields = NewMap();
      if (!fields || FAILED(fields.Item("bSaved").SetInt(static_cast<int32_t>(saved ? 1 : 0)))) continue;
      // The asking window's token goes back with the answer, so that it can tell the box's
      // answer from one that another process made up.
      if (command.HasKey("QueryToken")) {
        constexpr size_t kMaxQueryToken = 64;
        const std::string token = command.Item("QueryToken").GetBytes();
        // A token longer than 64 bytes is left out and the answer is still sent; a token that fits
        // but cannot be set drops the answer.
        if (token.size() <= kMaxQueryToken && FAILED(fields.Item("QueryToken").SetText(std::string_view(token)))) continue;
      }
      SendOperation(hall, "RetFlashSaved", &fields);
    } else if (item.first == kCmdProcessEnded) {
      bossKey = true;
    }
  }
  // However many 10004 commands were queued, the boss key is registered again once per drain.
  if (bossKey) host_->RegisterBossKeyAgain();
}

}  // namespace qorvin::halls
