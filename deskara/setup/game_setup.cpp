// The installation worker, the measuring thread, registry import, cancel and uninstall of
// CGameSetup (game_setup.h).
#include "game_setup.h"

#include <shellapi.h>

#include <cwctype>

#include "confined_delete.h"
#include "code_admission.h"
#include "registry_file.h"
#include "message_window.h"
#include "result_macros.h"

namespace qorvin::deskara {
namespace {

constexpr wchar_t kWindowClass[] = L"QorvinDeskaraGameSetup";
constexpr UINT_PTR kProgressTimer = 1;
constexpr DWORD kNotifyBufferBytes = 10240;

// Unlike the store helper, this one also strips the slash of a drive root: "C:\" becomes "C:".
std::wstring WithoutFinalSlash(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// An existing path counts only when it is a directory. The recursion stops before a parent that
// ends in ':', so "D:" is never created.
bool CreateFolderTree(const std::wstring& folder) {
  if (folder.empty()) return false;
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::wstring parent = ParentOf(folder);
  if (!parent.empty() && parent.size() < folder.size() && parent.back() != L':') CreateFolderTree(parent);
  return CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Files of 16 MiB or more are refused. An empty file succeeds with empty bytes, which
// ImportRegistryFile treats as nothing to do.
bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size;
  bool ok = GetFileSizeEx(file, &size) && size.QuadPart < (16 << 20);
  if (ok) {
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    ok = bytes->empty() || (ReadFile(file, &(*bytes)[0], static_cast<DWORD>(bytes->size()), &read, nullptr) &&
                            read == bytes->size());
  }
  CloseHandle(file);
  return ok;
}

bool ContainsNoCase(const std::wstring& text, const std::wstring& part) {
  if (part.empty()) return false;
  std::wstring a = text, b = part;
  for (wchar_t& c : a) c = static_cast<wchar_t>(std::towlower(c));
  for (wchar_t& c : b) c = static_cast<wchar_t>(std::towlower(c));
  return a.find(b) != std::wstring::npos;
}

}  // namespace

// The context lives on the worker's stack; the worker joins the measuring thread before returning,
// so the pointers stay valid for the whole measurement.
struct CGameSetup::MeasureContext {
  CGameSetup* self;
  HANDLE directory, stop;
  std::wstring games;
};

// Allocated by Install and owned by the worker thread. It takes copies of checks_ and timeLimitMs_
// at start, so changes to them do not reach a running installation.
struct CGameSetup::Job {
  CGameSetup* self;
  std::wstring gameId, installer, folder, gamesFolder;
  std::vector<PartCheck> checks;
  DWORD timeLimitMs;
  std::set<std::wstring> keep;  // part file names a clean-up after a failure leaves
};

CGameSetup::~CGameSetup() {
  // Stop runs first: it waits for workers while still dispatching the messages they send to
  // window_, which must exist until they end.
  Stop();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (cancel_) CloseHandle(cancel_);
}

// event_ is replaced on every call. The window and the manual-reset cancel event are created only
// once.
HRESULT CGameSetup::Attach(GameSetupEvent* event) noexcept {
  event_ = event;
  if (window_) return S_OK;
  if (!cancel_) {
    cancel_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!cancel_) return HRESULT_FROM_WIN32(GetLastError());
  }
  RETURN_IF_FAILED(CreateMessageWindow(kWindowClass, WindowProc, this, &window_));
  return S_OK;
}

HRESULT CGameSetup::Install(const std::wstring& gameId, const std::wstring& installerPath, const std::wstring& folder,
                            uint64_t expectedMb, int clientParts, int reserved) noexcept try {
  (void)clientParts, (void)reserved;
  if (gameId.empty() || installerPath.empty() || folder.empty() || !window_) return E_FAIL;
  gameId_ = gameId;
  installer_ = installerPath;
  folder_ = folder;
  // Example: 300 MB expected is 314572800 bytes, the denominator of the timer's progress.
  expectedBytes_ = expectedMb * 1024 * 1024;
  ULARGE_INTEGER freeBytes{};
  // Two levels up from the game's folder: "D:\Store\Games\X\X\" gives "D:\Store\Games". The
  // installer's working folder and the measured tree are both based on this path.
  const std::wstring games = ParentOf(ParentOf(WithoutFinalSlash(folder)));
  if (GetDiskFreeSpaceExW(games.empty() ? nullptr : games.c_str(), &freeBytes, nullptr, nullptr)) {
    freeBytes_ = freeBytes.QuadPart;
  }
  auto* job = new Job{this, gameId, installerPath, folder, games, checks_, timeLimitMs_, PartFileNames(gameId)};
  // Reset before the thread exists, so a cancel from an earlier installation does not stop this
  // one. installing_ is set first so that progress ticks are reported.
  ResetEvent(cancel_);
  installing_ = true;
  HANDLE worker = CreateThread(nullptr, 0, WorkerMain, job, 0, nullptr);
  if (!worker) {
    installing_ = false;
    delete job;
    return HRESULT_FROM_WIN32(GetLastError());
  }
  workers_.push_back(worker);
  return S_OK;
}
catch (...) {
  return E_OUTOFMEMORY;
}

DWORD WINAPI CGameSetup::WorkerMain(void* context) {
  Job* job = static_cast<Job*>(context);
  try {
    job->self->RunInstallation(job);
  } catch (...) {
  }
  delete job;
  return 0;
}

void CGameSetup::Refuse(Job* job, const std::wstring& reason) {
  // SendMessageW blocks until the window thread has handled the message, so the pointers to reason
  // and gameId stay valid for the handlers.
  SendMessageW(window_, kRefused, reinterpret_cast<WPARAM>(reason.c_str()), reinterpret_cast<LPARAM>(job->gameId.c_str()));
  SendMessageW(window_, kInstallFailed, 0, reinterpret_cast<LPARAM>(job->gameId.c_str()));
}

void CGameSetup::RunInstallation(Job* job) {
  const std::wstring& games = job->gamesFolder;
  CreateFolderTree(games);
  installedBytes_ = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    measuredFile_.clear();
  }

  // Downloaded code runs only when it is verified right now: every part whose document names its
  // MD5 must match it (a part that differs is deleted), and when a part has no MD5 the installer
  // must be signed by a publisher the install pins (the parts it unpacks are its own business).
  bool unkeyed = false;
  // The first keyed part that fails ends the installation. Parts without an MD5 are only noted
  // here and are answered for by the installer's own check below.
  for (const PartCheck& check : job->checks) {
    if (check.md5.empty()) {
      unkeyed = true;
      continue;
    }
    const trust::Admission admission = trust::AdmitCode(check.path, {{trust::DigestKind::kMd5, check.md5}});
    if (!admission.admitted) {
      if (admission.mismatch) DeleteFileW(check.path.c_str());
      const std::wstring name = check.path.substr(check.path.find_last_of(L"\\/") + 1);
      Refuse(job, L"the downloaded part " + name + L" was refused: " + admission.reason +
                      (admission.mismatch ? L" (it is deleted; Download fetches it again)" : L""));
      return;
    }
  }
  if (unkeyed) {
    const trust::Admission admission = trust::AdmitCode(job->installer, {});
    if (!admission.admitted) {
      Refuse(job, L"the installer was refused: " + admission.reason);
      return;
    }
  }

  // FILE_FLAG_BACKUP_SEMANTICS is what allows CreateFileW to open a directory. When this handle or
  // the stop event cannot be made, the installer still runs, only without measured progress.
  HANDLE directory = CreateFileW(games.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  HANDLE stopMeasuring = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE measurer = nullptr;
  MeasureContext measure{this, directory, stopMeasuring, games};
  if (directory != INVALID_HANDLE_VALUE && stopMeasuring) {
    measurer = CreateThread(nullptr, 0, MeasureMain, &measure, 0, nullptr);
  }

  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = job->installer.c_str();
  info.lpParameters = L"/s";
  const std::wstring workingFolder = games + L"\\";
  info.lpDirectory = workingFolder.c_str();
  info.nShow = SW_HIDE;
  bool started = false, succeeded = false, cancelled = false;
  // A cancel that came before this point keeps the installer from starting; that ends as a plain
  // failure without any clean-up.
  if (WaitForSingleObject(cancel_, 0) != WAIT_OBJECT_0 && ShellExecuteExW(&info) && info.hProcess) {
    started = true;
    {
      std::lock_guard<std::mutex> hold(lock_);
      // Published under the lock so that Cancel and Stop on the window thread can terminate the
      // installer.
      process_ = info.hProcess;
    }
    // Sent rather than posted because timers belong to the window's thread.
    SendMessageW(window_, kStartTimer, 0, 0);
    HANDLE waits[2] = {info.hProcess, cancel_};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, job->timeLimitMs);
    if (woke == WAIT_OBJECT_0) {
      DWORD exitCode = 1;
      // Only an exit code of 0 is success.
      succeeded = GetExitCodeProcess(info.hProcess, &exitCode) && exitCode == 0;
    } else {
      TerminateProcess(info.hProcess, 1);  // cancelled, or ran past its time limit
      WaitForSingleObject(info.hProcess, 5000);
    }
    // Cancel signals before it ends the installer, so an installer ended by a cancel is seen as
    // cancelled here however the wait above woke.
    cancelled = WaitForSingleObject(cancel_, 0) == WAIT_OBJECT_0;
    {
      std::lock_guard<std::mutex> hold(lock_);
      process_ = nullptr;
    }
    CloseHandle(info.hProcess);
  }

  // The measuring thread is stopped and joined before `measure` and `directory` go out of scope.
  if (measurer) {
    SetEvent(stopMeasuring);
    WaitForSingleObject(measurer, INFINITE);
    CloseHandle(measurer);
  }
  if (stopMeasuring) CloseHandle(stopMeasuring);
  if (directory != INVALID_HANDLE_VALUE) CloseHandle(directory);

  // Whatever the outcome, kStopTimer is sent afterwards, so the timer never outlives the
  // installation.
  if (!started) {
    SendMessageW(window_, kInstallFailed, 0, reinterpret_cast<LPARAM>(job->gameId.c_str()));
  } else if (!succeeded) {
    // What the failed installer laid out in the game's own folder goes (the parts stay), before
    // the item hears of the failure: a second attempt starts from a clean folder. Nothing above
    // that folder is touched; a cancelled installation was cleaned up as its caller asked.
    if (!cancelled) EmptyFolderKeepingParts(WithoutFinalSlash(job->folder), job->keep, true);
    // The folder travels in wParam; OnMessage reads it back for both results.
    SendMessageW(window_, kInstallFailed, reinterpret_cast<WPARAM>(games.c_str()),
                 reinterpret_cast<LPARAM>(job->gameId.c_str()));
  } else {
    // The game's registry settings; keys that are not the game's own are left out.
    (void)ImportRegistryFile(job->folder, true);
    SendMessageW(window_, kInstalled, reinterpret_cast<WPARAM>(games.c_str()),
                 reinterpret_cast<LPARAM>(job->gameId.c_str()));
  }
  SendMessageW(window_, kStopTimer, 0, 0);
}

DWORD WINAPI CGameSetup::MeasureMain(void* context) {
  auto* measure = static_cast<MeasureContext*>(context);
  measure->self->Measure(measure->directory, measure->stop, measure->games);
  return 0;
}

// Counts a file's size into the installed bytes once the installer has moved on to another
// file; the file being written now is measured by the progress timer.
void CGameSetup::Measure(HANDLE directory, HANDLE stop, const std::wstring& games) {
  std::vector<DWORD> buffer(kNotifyBufferBytes / sizeof(DWORD));
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!overlapped.hEvent) return;
  for (;;) {
    ResetEvent(overlapped.hEvent);
    if (!ReadDirectoryChangesW(directory, buffer.data(), kNotifyBufferBytes, TRUE,
                               FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                   FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION,
                               nullptr, &overlapped, nullptr)) {
      // When a watch cannot be started, the loop checks for stop every 300 ms and tries again.
      if (WaitForSingleObject(stop, 300) == WAIT_OBJECT_0) break;
      continue;
    }
    HANDLE waits[2] = {overlapped.hEvent, stop};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      // After CancelIo the pending read is waited for, so the system does not write into buffer or
      // overlapped once they are gone.
      CancelIo(directory);
      DWORD ignored = 0;
      GetOverlappedResult(directory, &overlapped, &ignored, TRUE);
      break;
    }
    DWORD bytes = 0;
    // Zero bytes means the changes overflowed the buffer; those notices are lost and the next read
    // starts afresh.
    if (!GetOverlappedResult(directory, &overlapped, &bytes, FALSE) || bytes == 0) continue;
    const auto* base = reinterpret_cast<const BYTE*>(buffer.data());
    for (DWORD offset = 0;;) {
      const auto* notice = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      // Only writes to files count. When a new file appears, the previous one's final size is
      // added: while a.dat (5 MB) is written nothing is counted, and the first write to b.dat adds
      // 5 MB. The first file finds measuredFile_ empty, whose size is 0.
      if (notice->Action == FILE_ACTION_MODIFIED) {
        const std::wstring path = games + L"\\" + std::wstring(notice->FileName, notice->FileNameLength / sizeof(WCHAR));
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
          std::lock_guard<std::mutex> hold(lock_);
          if (_wcsicmp(path.c_str(), measuredFile_.c_str()) != 0) {
            installedBytes_ += FileSize(measuredFile_);
            measuredFile_ = path;
          }
        }
      }
      // The second test stops at a chain that points past the bytes actually returned.
      if (notice->NextEntryOffset == 0 || offset + notice->NextEntryOffset >= bytes) break;
      offset += notice->NextEntryOffset;
    }
  }
  CloseHandle(overlapped.hEvent);
}

bool CGameSetup::ImportRegistryFile(const std::wstring& folder, bool install) {
  const std::wstring base = WithoutFinalSlash(folder) + L"\\";
  // Looked up in "GameReg" first, then in "CorvaneGameReg"; the uninstall file is chosen when
  // `install` is false.
  std::wstring path = base + (install ? L"GameReg\\game.reg.reg" : L"GameReg\\gameUninst.reg.reg");
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    path = base + (install ? L"CorvaneGameReg\\corvanegame.reg.reg" : L"CorvaneGameReg\\corvanegameUninst.reg.reg");
  }
  std::string bytes;
  // A missing or empty file is not an error: there is nothing to import.
  if (!ReadWholeFile(path, &bytes) || bytes.empty()) return true;
  const RegistryFileContent content = ParseRegistryFile(DecodeRegistryFileText(bytes), PlaceholdersFor(base));
  // What is refused is skipped, and said where a debugger listens; the game's own keys still go in.
  if (!content.registryFile) OutputDebugStringW((L"Deskara: not a registry file: " + path + L"\n").c_str());
  for (const std::wstring& refused : content.refused) {
    OutputDebugStringW((L"Deskara: " + path + L": refused " + refused + L"\n").c_str());
  }
  ApplyRegistryOperations(content.operations);
  // True only when the text was a registry file and nothing in it was refused.
  return content.registryFile && content.refused.empty();
}

void CGameSetup::Cancel(bool keepFiles) noexcept try {
  // Signalled first: the worker then knows the installer's end was a cancel.
  if (cancel_) SetEvent(cancel_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (process_) TerminateProcess(process_, 1);
    measuredFile_.clear();
  }
  // Without keepFiles the installation folder is emptied except for the part files, and its
  // sub-folders are left in place (removeFolders is false).
  if (!keepFiles && !folder_.empty()) EmptyFolderKeepingParts(WithoutFinalSlash(folder_), PartFileNames(gameId_), false);
}
catch (...) {
}

std::set<std::wstring> CGameSetup::PartFileNames(const std::wstring& gameId) {
  std::set<std::wstring> keep;
  if (event_) {
    // The event is asked for the file names of parts "<id>_1" to "<id>_99" and "<id>_p1" to
    // "<id>_p99"; names it leaves empty are skipped. The set is lowercase so that the keep test
    // ignores case.
    for (int n = 1; n <= 99; ++n) {
      for (const wchar_t* infix : {L"", L"p"}) {
        std::wstring fileName;
        event_->PartFileName(&fileName, gameId + L"_" + infix + std::to_wstring(n));
        if (fileName.empty()) continue;
        for (wchar_t& c : fileName) c = static_cast<wchar_t>(std::towlower(c));
        keep.insert(fileName);
      }
    }
  }
  return keep;
}

void CGameSetup::EmptyFolderKeepingParts(const std::wstring& folder, const std::set<std::wstring>& keep,
                                         bool removeFolders) {
  // The walk is confined to boundary_; a folder outside it is left untouched and the call returns
  // without effect.
  DeleteFolderContents(folder, boundary_, [&keep](const std::wstring& name) {
    std::wstring lower = name;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
    return keep.count(lower) != 0;
  }, removeFolders);
}

void CGameSetup::Uninstall(const std::wstring& gameId, const std::wstring& folder, const std::wstring& gameName) noexcept try {
  // The same rule as at installation: only the game's own keys are deleted.
  (void)ImportRegistryFile(folder, false);
  const std::wstring target = WithoutFinalSlash(folder);
  // A folder whose path does not contain the game's name (ignoring case) is left alone, and no
  // result message is sent. An empty name always leads here.
  if (!ContainsNoCase(target, gameName)) return;
  bool walked = MayDeleteInside(target, boundary_);
  if (walked) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((target + L"\\*").c_str(), &data);
    walked = find != INVALID_HANDLE_VALUE;
    if (walked) {
      std::vector<std::wstring> gameFolders;
      do {
        // Only sub-folders named exactly like the game are deleted whole; everything else goes
        // through the part-keeping clean-up below.
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && _wcsicmp(data.cFileName, gameName.c_str()) == 0) {
          gameFolders.push_back(target + L"\\" + data.cFileName);
        }
      } while (FindNextFileW(find, &data));
      FindClose(find);
      for (const std::wstring& sub : gameFolders) DeleteFolderInside(sub, boundary_);
      // Emptied sub-folders and the emptied installation folder go too: an uninstalled game
      // leaves no skeleton of folders behind (a folder that still holds a part file stays).
      EmptyFolderKeepingParts(target, PartFileNames(gameId), true);
    }
  }
  // The result is reported through the window, so OnSetupResult reaches the event in the same way
  // as an installation result.
  if (window_) SendMessageW(window_, walked ? kUninstalled : kUninstallFailed, 0, reinterpret_cast<LPARAM>(gameId.c_str()));
}
catch (...) {
}

void CGameSetup::Stop() noexcept {
  if (cancel_) SetEvent(cancel_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (process_) TerminateProcess(process_, 1);
  }
  // The workers send their last messages to this thread's window: keep dispatching them.
  while (!workers_.empty()) {
    // Waking for sent messages as well lets a worker blocked in SendMessageW finish; without that,
    // waiting here would hold the worker forever.
    const DWORD woke = MsgWaitForMultipleObjects(static_cast<DWORD>(workers_.size()), workers_.data(), FALSE, 10000,
                                                 QS_SENDMESSAGE);
    // An index below the count means that worker ended: its handle is closed and the wait
    // continues for the rest.
    if (woke < WAIT_OBJECT_0 + workers_.size()) {
      CloseHandle(workers_[woke - WAIT_OBJECT_0]);
      workers_.erase(workers_.begin() + (woke - WAIT_OBJECT_0));
    } else if (woke == WAIT_OBJECT_0 + workers_.size()) {
      MSG message;
      // Peeking with PM_QS_SENDMESSAGE runs the messages other threads have sent to this thread.
      PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    } else {
      // Reached after 10 seconds without any change, or on a failed wait.
      break;  // a worker that does not end is left to the process's end
    }
  }
  for (HANDLE worker : workers_) CloseHandle(worker);
  workers_.clear();
}

LRESULT CALLBACK CGameSetup::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CGameSetup*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Only the timer and this class's own range of messages are handled here; everything else goes
  // to the default procedure.
  if (self && (message == WM_TIMER || (message >= kInstalled && message <= kRefused))) {
    return self->OnMessage(message, wParam, lParam);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CGameSetup::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  // Worker messages carry the game ID in lParam; timer ticks use the ID of the latest Install.
  const wchar_t* id = message != WM_TIMER ? reinterpret_cast<const wchar_t*>(lParam) : nullptr;
  const std::wstring gameId = id ? id : gameId_;
  const bool carriesFolder = (message == kInstalled || message == kInstallFailed) && wParam;
  const std::wstring folder = carriesFolder ? reinterpret_cast<const wchar_t*>(wParam) : L"";
  switch (message) {
    case WM_TIMER: {
      if (!installing_) return 0;
      uint64_t installed = installedBytes_;
      {
        std::lock_guard<std::mutex> hold(lock_);
        installed += FileSize(measuredFile_);
      }
      // Example: 150 MB installed of 300 MB gives 50. A ratio of 1 or more, and an expected size
      // of 0, give 99, so only kInstalled shows the installation as complete.
      double ratio = expectedBytes_ > 0 ? static_cast<double>(installed) / static_cast<double>(expectedBytes_) : 1.0;
      if (ratio >= 1.0 || ratio < 0.0) ratio = 0.99;
      if (event_) event_->OnSetupProgress(gameId_, static_cast<int>(ratio * 100));
      return 0;
    }
    case kStartTimer:
      SetTimer(window_, kProgressTimer, 1000, nullptr);
      return 0;
    case kStopTimer:
      KillTimer(window_, kProgressTimer);
      return 0;
    case kProgress:
      if (event_) event_->OnSetupProgress(gameId, static_cast<int>(wParam));
      return 0;
    case kRefused:
      if (event_) event_->OnSetupRefused(gameId, reinterpret_cast<const wchar_t*>(wParam));
      return 0;
    case kInstalled:
    case kInstallFailed:
      // Cleared before the event, so a handler that reads the setup state sees the installation as
      // finished.
      installing_ = false;
      if (event_) event_->OnSetupResult(gameId, message == kInstalled ? GameSetupEvent::kInstalled : GameSetupEvent::kInstallFailed, folder);
      return 0;
    case kUninstalled:
    case kUninstallFailed:
      if (event_) event_->OnSetupResult(gameId, message == kUninstalled ? GameSetupEvent::kUninstalled : GameSetupEvent::kUninstallFailed, L"");
      return 0;
    default:
      return 0;
  }
}

}  // namespace qorvin::deskara
