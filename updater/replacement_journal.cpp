// The all-or-nothing replacement of installed files and its journal; see replacement_journal.h.
#include "replacement_journal.h"

#include <windows.h>

#include "confined_path.h"
#include "content_id.h"
#include "unique_handle.h"

namespace qorvin::update {
namespace {

constexpr char kJournalHeader[] = "lumora-update-journal 1";

struct JournalEntry {
  bool existed = false;
  std::wstring dst;
};

enum class JournalState { kStaging, kSwapping, kCommitted };

const char* StateText(JournalState state) {
  switch (state) {
    case JournalState::kStaging: return "staging";
    case JournalState::kSwapping: return "swapping";
    case JournalState::kCommitted: return "committed";
  }
  return "";
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                    static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Deletes a file, read-only or not; true when it is gone.
bool RemoveFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  return DeleteFileW(path.c_str()) != FALSE || !Exists(path);
}

bool IsLockError(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

// Renames within a folder, waiting a while for a file that another process still holds (a game
// box that is still ending, a virus scanner reading the new file).
bool MoveWithRetry(const std::wstring& from, const std::wstring& to) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    if (!IsLockError(GetLastError()) || GetTickCount() - start >= kLockWaitMs) return false;
    Sleep(100);
  }
}

bool WriteDurably(const std::wstring& path, const std::string& bytes) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && FlushFileBuffers(file.get());
}

// Replaces the journal as a whole: a crash leaves either the old or the new journal.
bool WriteJournal(const std::wstring& path, JournalState state, const std::vector<JournalEntry>& entries) {
  std::string text = std::string(kJournalHeader) + "\r\nstate " + StateText(state) + "\r\n";
  for (const JournalEntry& entry : entries) {
    text += entry.existed ? "1\t" : "0\t";
    text += ToUtf8(entry.dst);
    text += "\r\n";
  }
  const std::wstring temporary = path + L".tmp";
  if (!WriteDurably(temporary, text)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

enum class ReadResult { kMissing, kBad, kOk };

ReadResult ReadJournal(const std::wstring& path, const std::wstring& destRoot, JournalState* state,
                       std::vector<JournalEntry>* entries) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::kMissing
                                                                          : ReadResult::kBad;
  }
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > (16 << 20)) return ReadResult::kBad;
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() && (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
                        read != text.size())) {
    return ReadResult::kBad;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return ReadResult::kBad;  // every line ends; a cut journal is bad
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (lines.size() < 2 || lines[0] != kJournalHeader) return ReadResult::kBad;
  if (lines[1] == "state staging") {
    *state = JournalState::kStaging;
  } else if (lines[1] == "state swapping") {
    *state = JournalState::kSwapping;
  } else if (lines[1] == "state committed") {
    *state = JournalState::kCommitted;
  } else {
    return ReadResult::kBad;
  }
  entries->clear();
  for (size_t i = 2; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.size() < 3 || (line[0] != '0' && line[0] != '1') || line[1] != '\t') return ReadResult::kBad;
    JournalEntry entry;
    entry.existed = line[0] == '1';
    entry.dst = FromUtf8(line.substr(2));
    if (!IsPathInside(entry.dst, destRoot)) return ReadResult::kBad;
    entries->push_back(std::move(entry));
  }
  return ReadResult::kOk;
}

// Puts every original back and removes every new copy; true when nothing of the run remains.
bool Undo(const std::vector<JournalEntry>& entries) {
  bool whole = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    const std::wstring backup = BackupName(it->dst);
    if (Exists(backup)) {
      whole = MoveWithRetry(backup, it->dst) && whole;
    } else if (!it->existed) {
      whole = RemoveFile(it->dst) && whole;
    }
    RemoveFile(StagedName(it->dst));  // a leftover copy is only clutter
  }
  return whole;
}

void RemoveBackups(const std::vector<JournalEntry>& entries) {
  for (const JournalEntry& entry : entries) {
    RemoveFile(BackupName(entry.dst));
    RemoveFile(StagedName(entry.dst));
  }
}

bool EnsureFolderOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L'\\');
  if (slash == std::wstring::npos || slash < 3) return true;  // "X:\name"
  const std::wstring folder = path.substr(0, slash);
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return EnsureFolderOf(folder) && (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
}

// Copies `src` beside its target and makes sure the copy is on disk and is the expected file.
bool Stage(const Replacement& replacement) {
  const std::wstring staged = StagedName(replacement.dst);
  if (!EnsureFolderOf(replacement.dst)) return false;
  if (!CopyFileW(replacement.src.c_str(), staged.c_str(), FALSE)) return false;
  {
    unique_file file(CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get())) return false;
  }
  return replacement.checksum.empty() ||
         FileMatchesContentId(staged, replacement.checksumKind, replacement.checksum);
}

}  // namespace

std::wstring StagedName(const std::wstring& dst) { return dst + L".lumora-new"; }
std::wstring BackupName(const std::wstring& dst) { return dst + L".lumora-old"; }

SwapOutcome ReplaceAll(const std::vector<Replacement>& replacements, const std::wstring& journalPath) {
  std::vector<JournalEntry> entries;
  for (const Replacement& replacement : replacements) {
    const DWORD attributes = GetFileAttributesW(replacement.dst.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return SwapOutcome::kRestored;  // a folder is never replaced by a file
    }
    // Leftovers of an earlier run that could not be cleaned up: a backup must exist only if
    // this run made it, or an undo would bring back a stale file.
    if (!RemoveFile(BackupName(replacement.dst)) || !RemoveFile(StagedName(replacement.dst))) {
      return SwapOutcome::kRestored;
    }
    entries.push_back({attributes != INVALID_FILE_ATTRIBUTES, replacement.dst});
  }

  auto fail = [&]() {
    if (!Undo(entries)) return SwapOutcome::kBroken;
    DeleteFileW(journalPath.c_str());
    return SwapOutcome::kRestored;
  };

  if (!WriteJournal(journalPath, JournalState::kStaging, entries)) {
    DeleteFileW(journalPath.c_str());
    return SwapOutcome::kRestored;
  }
  for (const Replacement& replacement : replacements) {
    if (!Stage(replacement)) return fail();
  }
  if (!WriteJournal(journalPath, JournalState::kSwapping, entries)) return fail();
  for (size_t i = 0; i < replacements.size(); ++i) {
    const std::wstring& dst = replacements[i].dst;
    if (entries[i].existed && !MoveWithRetry(dst, BackupName(dst))) return fail();
    if (!MoveWithRetry(StagedName(dst), dst)) return fail();
  }
  if (!WriteJournal(journalPath, JournalState::kCommitted, entries)) return fail();
  return SwapOutcome::kApplied;
}

RecoveryOutcome RecoverInterrupted(const std::wstring& journalPath, const std::wstring& destRoot) {
  JournalState state = JournalState::kStaging;
  std::vector<JournalEntry> entries;
  switch (ReadJournal(journalPath, destRoot, &state, &entries)) {
    case ReadResult::kMissing: return RecoveryOutcome::kNothing;
    case ReadResult::kBad: return RecoveryOutcome::kFailed;
    case ReadResult::kOk: break;
  }
  if (state == JournalState::kCommitted) {
    RemoveBackups(entries);
    return RecoveryOutcome::kCommitted;
  }
  if (!Undo(entries)) return RecoveryOutcome::kFailed;
  DeleteFileW(journalPath.c_str());
  return RecoveryOutcome::kRolledBack;
}

void FinishJournal(const std::wstring& journalPath, const std::wstring& destRoot) {
  JournalState state = JournalState::kStaging;
  std::vector<JournalEntry> entries;
  if (ReadJournal(journalPath, destRoot, &state, &entries) == ReadResult::kOk &&
      state == JournalState::kCommitted) {
    RemoveBackups(entries);
    DeleteFileW(journalPath.c_str());
  }
}

}  // namespace qorvin::update
