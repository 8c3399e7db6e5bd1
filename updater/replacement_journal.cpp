// The all-or-nothing replacement of installed files and its journal; see replacement_journal.h.
#include "replacement_journal.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "confined_path.h"
#include "content_id.h"
#include "install_seal.h"
#include "text_convert.h"
#include "unique_handle.h"

namespace qorvin::update {
namespace {

constexpr char kJournalHeader[] = "lumora-update-journal 1";
// The last line: the install's seal over everything before it (install_seal.h). A journal
// without a valid one was not written by this install's update program.
constexpr char kSealPrefix[] = "seal ";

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

bool WriteBytes(const std::wstring& path, const std::string& bytes, bool durably) {
  unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size() && (!durably || FlushFileBuffers(file.get()));
}

// Replaces the journal as a whole: a crash leaves either the old or the new journal. Only the
// states that a lost power must not lose are flushed: "swapping" before the first rename and
// "committed" before any backup goes. A lost "staging" journal only leaves copies beside the
// targets, which the next run removes before it stages again.
bool WriteJournal(const std::wstring& path, JournalState state, const std::vector<JournalEntry>& entries) {
  const bool durably = state != JournalState::kStaging;
  std::string text = std::string(kJournalHeader) + "\r\nstate " + StateText(state) + "\r\n";
  for (const JournalEntry& entry : entries) {
    text += entry.existed ? "1\t" : "0\t";
    text += ToUtf8(entry.dst);
    text += "\r\n";
  }
  const std::string seal = trust::SealOf(text, false);
  if (seal.empty()) return false;
  text += kSealPrefix + seal + "\r\n";
  const std::wstring temporary = path + L".tmp";
  if (!WriteBytes(temporary, text, durably)) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  return MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | (durably ? MOVEFILE_WRITE_THROUGH : 0)) != FALSE;
}

enum class ReadResult { kMissing, kBad, kForged, kOk };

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
  // The seal first: nothing an unsealed journal says is acted on.
  const size_t sealAt = text.rfind(std::string("\r\n") + kSealPrefix);
  if (sealAt == std::string::npos || text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0 ||
      !trust::SealMatches(text.substr(0, sealAt + 2),
                          text.substr(sealAt + 2 + sizeof(kSealPrefix) - 1,
                                      text.size() - 2 - (sealAt + 2 + sizeof(kSealPrefix) - 1)))) {
    return ReadResult::kForged;
  }
  text.resize(sealAt + 2);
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
    entry.dst = FromUtf8(line.substr(2), Decoding::kStrict);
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

// Puts the staged copies on disk on a thread of its own, so that writing one copy out overlaps
// copying the next ones and the renames. Every copy must be on disk before the journal says
// "committed": from then on its backup is gone. Before that an undo needs only the backups,
// which are the long-written originals.
class StagedFlusher {
 public:
  StagedFlusher() : worker_([this] { Work(); }) {}
  ~StagedFlusher() { Finish(); }
  StagedFlusher(const StagedFlusher&) = delete;
  StagedFlusher& operator=(const StagedFlusher&) = delete;

  // Takes over an open handle of a copy, opened for writing and sharing delete so that the copy
  // can be renamed while it waits.
  void Add(unique_file file) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(file));
    wake_.notify_one();
  }

  // Waits for every added copy; true when each of them was flushed.
  bool Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      wake_.notify_one();
    }
    if (worker_.joinable()) worker_.join();
    return ok_;
  }

 private:
  // Runs on the flusher thread; `mutex_` guards `queue_` and `closing_`, `ok_` is read only
  // after the join.
  void Work() {
    for (;;) {
      unique_file file;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (queue_.empty()) return;
        file = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!FlushFileBuffers(file.get())) ok_ = false;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<unique_file> queue_;
  bool closing_ = false;
  bool ok_ = true;
  std::thread worker_;  // last: it starts once the fields above exist
};

// Copies `src` to `staged` in one pass, computing the content id of the bytes as they are
// written, so that the copy is checked without being read again. Returns the copy, still open
// for writing and sharing delete (so that it can be flushed while it is renamed); an empty
// handle when the copy failed or its id is not `checksum` ("" for none).
unique_file CopyChecked(const std::wstring& src, const std::wstring& staged, const std::string& checksum,
                        int checksumKind) {
  unique_file in(CreateFileW(src.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  if (!in || !GetFileSizeEx(in.get(), &size)) return unique_file();
  unique_file out(CreateFileW(staged.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return unique_file();
  ContentIdStream id(checksumKind, static_cast<uint64_t>(size.QuadPart));
  std::vector<char> buffer;
  try {
    buffer.resize(1 << 20);
  } catch (...) {  // std::bad_alloc
    return unique_file();
  }
  uint64_t copied = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return unique_file();
    if (got == 0) break;
    DWORD written = 0;
    if (!WriteFile(out.get(), buffer.data(), got, &written, nullptr) || written != got) return unique_file();
    if (!checksum.empty() && !id.Add(buffer.data(), got)) return unique_file();
    copied += got;
  }
  if (copied != static_cast<uint64_t>(size.QuadPart)) return unique_file();
  if (!checksum.empty() && !id.Matches(checksum)) return unique_file();
  return out;
}

// Copies `src` beside its target, checked against its content id, and hands the copy to the
// flusher.
bool Stage(const Replacement& replacement, StagedFlusher* flusher) {
  if (!EnsureFolderOf(replacement.dst)) return false;
  unique_file file = CopyChecked(replacement.src, StagedName(replacement.dst), replacement.checksum,
                                 replacement.checksumKind);
  if (!file) return false;
  flusher->Add(std::move(file));
  return true;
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
  StagedFlusher flusher;
  // The flusher may still hold a copy open: it must be done before an undo deletes copies.
  auto failStaged = [&]() {
    flusher.Finish();
    return fail();
  };
  for (const Replacement& replacement : replacements) {
    if (!Stage(replacement, &flusher)) return failStaged();
  }
  if (!WriteJournal(journalPath, JournalState::kSwapping, entries)) return failStaged();
  for (size_t i = 0; i < replacements.size(); ++i) {
    const std::wstring& dst = replacements[i].dst;
    if (entries[i].existed && !MoveWithRetry(dst, BackupName(dst))) return failStaged();
    if (!MoveWithRetry(StagedName(dst), dst)) return failStaged();
  }
  if (!flusher.Finish()) return fail();
  if (!WriteJournal(journalPath, JournalState::kCommitted, entries)) return fail();
  return SwapOutcome::kApplied;
}

RecoveryOutcome RecoverInterrupted(const std::wstring& journalPath, const std::wstring& destRoot) {
  JournalState state = JournalState::kStaging;
  std::vector<JournalEntry> entries;
  switch (ReadJournal(journalPath, destRoot, &state, &entries)) {
    case ReadResult::kMissing: return RecoveryOutcome::kNothing;
    case ReadResult::kForged:
      // Not this install's: it names nothing that is acted on, and it goes.
      DeleteFileW(journalPath.c_str());
      return RecoveryOutcome::kNothing;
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
