// The two stages of the update program; see update_program.h.
#include "update_program.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cwchar>

#include "confined_delete.h"
#include "confined_path.h"
#include "path_util.h"
#include "content_id.h"
#include "install_seal.h"
#include "replacement_journal.h"
#include "unique_handle.h"
#include "update_instructions.h"

namespace qorvin::update {
namespace {

constexpr DWORD kGameBoxGraceMs = 3000;
// After TerminateProcess the process still holds its files until the system has torn it down.
constexpr DWORD kTerminationWaitMs = 10000;

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring StageParameters(int stage, DWORD pid, const std::wstring& iniPath) {
  wchar_t buffer[1200];
  swprintf(buffer, 1200, L"%d %d \"%ls\"", stage, static_cast<int>(pid), iniPath.c_str());
  return buffer;
}

// The full, long path of the program a process runs; empty when it cannot be told.
std::wstring ProcessImage(HANDLE process) {
  std::wstring image(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD size = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process, 0, &image[0], &size)) {
      image.resize(size);
      return NormalizeFolder(image);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::wstring();
    image.resize(image.size() * 4);
  }
  return std::wstring();
}

ULONGLONG CreationTime(HANDLE process) {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Whether `process` is the one this stage was started to wait for: it runs `expectedImage`
// and it began before this program did. A process id is only a number: the process it named
// may have ended before the id reached us, and the id may now belong to something else.
bool IsTheProcessWeFollow(HANDLE process, const std::wstring& expectedImage) {
  if (expectedImage.empty()) return false;
  const std::wstring image = ProcessImage(process);
  if (image.empty() || !SamePath(image, NormalizeFolder(expectedImage))) return false;
  const ULONGLONG theirs = CreationTime(process);
  const ULONGLONG ours = CreationTime(GetCurrentProcess());
  return theirs != 0 && ours != 0 && theirs < ours;
}

// Waits up to 3 s for the process that started this stage and then ends it; but only when it
// is that process (IsTheProcessWeFollow). Any other process with the id is neither waited for
// nor touched.
void WaitForProcess(DWORD pid, const std::wstring& expectedImage) {
  unique_handle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                                    FALSE, pid));
  if (!process) return;
  if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return;  // already ended
  if (!IsTheProcessWeFollow(process.get(), expectedImage)) return;
  if (WaitForSingleObject(process.get(), kGameBoxGraceMs) == WAIT_TIMEOUT) {
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    TerminateProcess(process.get(), code);
    WaitForSingleObject(process.get(), kTerminationWaitMs);
  }
}

// The program that starts a stage: the install's game box starts stage 16, and stage 16, which
// runs from the install's program folder, starts stage 21. Empty when the instructions name no
// install.
std::wstring StarterImage(int stage, const BasicInfo& info) {
  if (!IsPlainFullPath(info.destPath)) return std::wstring();
  const std::wstring program = NormalizeSeparators(info.destPath) + L"\\Program\\";
  if (stage == 16) return program + L"Qorvin.exe";
  if (stage == 21) return program + L"LumoraUpdate.exe";
  return std::wstring();
}

std::wstring OwnPath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// The only program an update starts again is the install's own game box.
bool IsOwnGameBox(const BasicInfo& info) {
  if (!IsPlainFullPath(info.destPath) || !IsPlainFullPath(info.launchExePath)) return false;
  return SamePath(info.launchExePath, NormalizeSeparators(info.destPath) + L"\\Program\\Qorvin.exe");
}

void RestartGameBox(const BasicInfo& info) {
  if (info.flag <= 0 || info.launchExePath.empty() || !IsOwnGameBox(info)) return;
  const std::wstring folder = FolderOf(info.launchExePath);
  ShellExecuteW(nullptr, L"open", info.launchExePath.c_str(), info.launchExeParam.c_str(),
                folder.c_str(), SW_SHOWNORMAL);
}

bool StageOne(const BasicInfo& info, const std::wstring& iniPath) {
  // The copy must land in a real folder: a relative "TempPath" would put it wherever the
  // process happens to run, and an older copy there would be started instead.
  if (!IsPlainFullPath(info.tempPath)) return false;
  const std::wstring self = OwnPath();
  const size_t slash = self.find_last_of(L"\\/");
  if (self.empty() || slash == std::wstring::npos) return false;
  std::wstring target = info.tempPath;
  if (target.back() != L'\\' && target.back() != L'/') target += L'\\';
  target += self.substr(slash + 1);
  if (!CopyFileW(self.c_str(), target.c_str(), FALSE)) return false;
  const std::wstring parameters = StageParameters(21, GetCurrentProcessId(), iniPath);
  return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", target.c_str(), parameters.c_str(), L"",
                                                 SW_HIDE)) > 32;
}

// Whether an entry names a file the update downloaded or unpacked: a plain local path inside
// one of the update's own folders (never a share, a device or a path the instructions chose),
// carrying the content id the game box checked it against.
bool IsUpdateFile(const InstructionEntry& entry) {
  const std::wstring updateFolder = DownloadTempFolder() + L"Qorvinia_Update";
  if (!IsPathInside(entry.src, updateFolder + L"\\Download") && !IsPathInside(entry.src, updateFolder + L"\\Unpack")) {
    return false;
  }
  return (entry.checksumKind == kContentIdWhole || entry.checksumKind == kContentIdPieces) &&
         entry.checksum.size() == 40;
}

// Exit codes of an installer that succeeded: done, done but a restart is needed, done and a
// restart was started.
bool IsSuccessCode(DWORD code) { return code == 0 || code == 3010 || code == 1641; }

// Runs one package and waits for it; true only when it ran and reported success. It runs only
// when it is, right now, the file whose content id the game box checked.
bool RunPackage(const BasicInfo& info, const InstructionEntry& package) {
  if (!IsUpdateFile(package) || !IsPlainFullPath(package.dst) ||
      !IsPathSameOrInside(package.dst, info.destPath) ||
      !FileMatchesContentId(package.src, package.checksumKind, package.checksum)) {
    return false;
  }
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"open";
  execute.lpFile = package.src.c_str();
  execute.lpParameters = package.param.c_str();
  // The package's destination names its install path; it runs in that folder (the path itself
  // when the service named a folder).
  const DWORD attributes = GetFileAttributesW(package.dst.c_str());
  const std::wstring folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)
                                  ? package.dst
                                  : FolderOf(package.dst);
  execute.lpDirectory = folder.c_str();
  execute.nShow = SW_HIDE;
  if (!ShellExecuteExW(&execute) || !execute.hProcess) return false;
  unique_handle process(execute.hProcess);
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 1;
  return GetExitCodeProcess(process.get(), &code) && IsSuccessCode(code);
}

// The replacements as the instruction file lists them, checked: every target a plain full path
// inside the install root, no target twice, every source an existing file. An entry without a
// target is skipped, as it always was. False refuses the whole update.
bool CollectReplacements(const BasicInfo& info, const std::wstring& iniPath,
                         std::vector<Replacement>* replacements) {
  for (const InstructionEntry& entry : ReadEntries(iniPath, kFileReplace)) {
    if (entry.dst.empty()) continue;
    if (!IsPathInside(entry.dst, info.destPath) || !IsUpdateFile(entry) || !FileExists(entry.src)) return false;
    const std::wstring dst = NormalizeSeparators(entry.dst);
    for (const Replacement& earlier : *replacements) {
      if (SamePath(earlier.dst, dst)) return false;
    }
    replacements->push_back({entry.src, dst, entry.checksum, entry.checksumKind});
  }
  return true;
}

// The unpack folder is deleted only when it is the one the game box core unpacks into.
void DeleteUnpackFolder(const BasicInfo& info) {
  if (info.unpackPath.empty()) return;
  const std::wstring updateFolder = DownloadTempFolder() + L"Qorvinia_Update";
  const std::wstring expected = updateFolder + L"\\Unpack";
  if (!SamePath(info.unpackPath, expected)) return;
  DeleteFolderInside(NormalizeSeparators(info.unpackPath), updateFolder);
}

// Stage 21 up to the restart. Returns true when the update is applied and the instruction file
// cleared; the backups and the unpacked files are then left for CleanUpAfterStageTwo.
bool StageTwo(const BasicInfo& info, const std::wstring& iniPath) {
  if (!IsPlainFullPath(info.destPath)) return false;
  const std::wstring journal = JournalPathFor(iniPath);
  const RecoveryOutcome recovery = RecoverInterrupted(journal, info.destPath);
  if (recovery == RecoveryOutcome::kFailed) return false;
  if (recovery != RecoveryOutcome::kCommitted) {
    std::vector<Replacement> replacements;
    if (!CollectReplacements(info, iniPath, &replacements)) return false;
    // Packages first: one that fails stops the update before any file is replaced.
    for (const InstructionEntry& package : ReadEntries(iniPath, kPackInstall)) {
      if (!RunPackage(info, package)) return false;
    }
    if (ReplaceAll(replacements, journal) != SwapOutcome::kApplied) return false;
  }
  ClearInstructions(iniPath);
  return true;
}

// Deleting 100 MB of backups takes longer than anything else but the copies; the restarted game
// box does not wait for it. The lock is still held, so no other update starts meanwhile.
void CleanUpAfterStageTwo(const BasicInfo& info, const std::wstring& iniPath) {
  DeleteUnpackFolder(info);
  FinishJournal(JournalPathFor(iniPath), info.destPath);
}

void DefaultMessage(const wchar_t* text, const wchar_t* caption) {
  MessageBoxW(nullptr, text, caption, MB_OK);
}

}  // namespace

std::wstring DownloadTempFolder() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return std::wstring();
  }
  return std::wstring(folder) + L"\\Nimbra\\";
}

std::wstring JournalPathFor(const std::wstring& iniPath) { return iniPath + L".journal"; }

int RunUpdateProgram(const std::vector<std::wstring>& args, MessageFunction showMessage) {
  if (!showMessage) showMessage = DefaultMessage;
  if (args.size() < 4) return 0;
  const int stage = static_cast<int>(std::wcstol(args[1].c_str(), nullptr, 10));
  const DWORD pid = static_cast<DWORD>(std::wcstoul(args[2].c_str(), nullptr, 10));
  const std::wstring& iniPath = args[3];
  if (iniPath.empty() || stage <= 0 || pid == 0) return 0;
  if (!FileExists(iniPath)) {
    showMessage(kMissingInstructionsText, kCaption);
    return 0;
  }
  // Instructions this install did not seal are not the game box's: they are deleted with their
  // journal, and nothing they name runs.
  if (!trust::InstructionFileSealed(iniPath)) {
    SetFileAttributesW(iniPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(iniPath.c_str());
    DeleteFileW(JournalPathFor(iniPath).c_str());
    showMessage(kMissingInstructionsText, kCaption);
    return 0;
  }
  const BasicInfo info = ReadBasicInfo(iniPath);
  WaitForProcess(pid, StarterImage(stage, info));

  unique_handle lock(CreateMutexW(nullptr, FALSE, kMutexName));
  if (lock && GetLastError() == ERROR_ALREADY_EXISTS) {
    showMessage(kAlreadyRunningText, kCaption);
    return 0;
  }
  if (stage == 16) {
    // Without a second stage nobody would start the game box again.
    if (!StageOne(info, iniPath)) RestartGameBox(info);
  } else if (stage == 21) {
    // Success starts the new game box, failure the old one: either way it is whole.
    const bool applied = StageTwo(info, iniPath);
    RestartGameBox(info);
    if (applied) CleanUpAfterStageTwo(info, iniPath);
  }
  return 0;
}

}  // namespace qorvin::update
