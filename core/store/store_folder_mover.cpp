// The store folder move (see store_folder_mover.h): validation, the worker's four phases, the
// verified copy, the whole-prefix rewrite of the per-game ini files and the cancel.
#include "store_folder_mover.h"

#include <cstring>
#include <string>

#include "confined_path.h"
#include "whole_file.h"

namespace qorvin {

namespace {

// Files up to this size are compared byte for byte after the copy; larger ones by size (their
// copy is CopyFile's, which reports its own read and write errors).
constexpr ULONGLONG kCompareContentUpTo = 64 * 1024;
// Per-game ini files are small; a larger one is left alone rather than read whole.
constexpr size_t kMaxIniBytes = 4u << 20;

// Any name beginning with a dot matches, so Count, Copy and RewriteInis never enter folders named
// that way and their contents stay in the source.
bool IsDotName(const wchar_t* name) { return name[0] == L'.'; }

bool IsThumbsDb(const wchar_t* name) { return lstrcmpiW(name, L"thumbs.db") == 0; }

// A backslash is added only when missing, so "C:\" plus "a" gives "C:\a".
std::wstring PathJoin(const std::wstring& folder, const wchar_t* name) {
  std::wstring out = folder;
  if (!out.empty() && out.back() != L'\\') out += L'\\';
  return out + name;
}

// Visits the entries of a folder ("." and ".." left out); the visitor returns false to stop.
template <typename Visit>
bool ForEachEntry(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(PathJoin(folder, L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  // A search that finds no entries counts as success; any other failure to open it, such as a
  // missing or unreadable folder, returns false.
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool go = true;
  do {
    if (lstrcmpW(data.cFileName, L".") == 0 || lstrcmpW(data.cFileName, L"..") == 0) continue;
    // The visitor's false ends the loop and becomes the result, which is how a stop or a copy
    // error unwinds through every level of recursion.
    go = visit(data);
  } while (go && FindNextFileW(find, &data));
  FindClose(find);
  return go;
}

bool SameContent(const std::wstring& a, const std::wstring& b) {
  std::string left, right;
  // A nonzero result from ReadWholeFile counts as a mismatch.
  if (ReadWholeFile(a.c_str(), kCompareContentUpTo, &left) != 0) return false;
  if (ReadWholeFile(b.c_str(), kCompareContentUpTo, &right) != 0) return false;
  return left == right;
}

bool FileSize(const std::wstring& path, ULONGLONG* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

void DeleteOneFile(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // DeleteFile refuses a read-only file: the attribute is cleared and one more attempt made; any
  // other failure leaves the file in place.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
  }
}

// Removes the folders below `folder` that are empty now, then the folder itself when it is
// empty; links are never entered (and stay, keeping their parent).
void RemoveEmptyFolders(const std::wstring& folder) {
  // Subfolders go first so a folder they emptied can go too; RemoveDirectory simply fails on a
  // folder that still holds anything.
  ForEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsReparsePoint(entry.dwFileAttributes))
      RemoveEmptyFolders(PathJoin(folder, entry.cFileName));
    return true;
  });
  RemoveDirectoryW(folder.c_str());
}

bool ToAnsi(const std::wstring& wide, std::string* out) {
  out->clear();
  if (wide.empty()) return false;
  BOOL lossy = FALSE;
  // The first call measures; WC_NO_BEST_FIT_CHARS with the lossy flag rejects a path the thread's
  // code page cannot hold exactly, so the ini rewrite is skipped instead of writing an
  // approximated path.
  const int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()), &(*out)[0], n, nullptr,
                      &lossy);
  return !lossy;
}

// Called on normalized, non-empty paths: "C:\" has three characters and "C:" two, so both count as
// roots.
bool IsDriveRoot(const std::wstring& normalized) { return normalized.size() <= 3; }

}  // namespace

StoreFolderMover::~StoreFolderMover() {
  // The worker is signalled and joined before the event it waits on is closed.
  Stop();
  if (stop_) CloseHandle(stop_);
}

LONG StoreFolderMover::copy_progress() const noexcept {
  const LONG files = fileCount_.load();
  if (files <= 0) return 0;
  // Per mille, widened before the multiply: 500 of 2,000 files gives 250.
  return static_cast<LONG>(static_cast<long long>(copiedCount_.load()) * 1000 / files);
}

std::wstring StoreFolderMover::last_error() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return error_;
}

bool StoreFolderMover::Start(const Request& request) {
  // Any earlier worker is stopped and joined first, so nothing else writes the counters and lists
  // reset below.
  Stop();
  fileCount_ = 0;
  copiedCount_ = 0;
  request_ = request;
  copied_.clear();
  thumbs_.clear();
  createdFolders_.clear();
  createdFiles_.clear();
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_.clear();
  }
  if (!stop_) stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_) {
    // The manual-reset event may still be set by an earlier Stop or Cancel; without the reset the
    // new worker would stop at once.
    ResetEvent(stop_);
    worker_ = CreateThread(nullptr, 0, &StoreFolderMover::ThreadEntry, this, 0, nullptr);
  }
  if (worker_) return true;
  // Told where the skin polls, like any other move that does not happen.
  return Refuse(L"the move could not start (out of system resources)");
}

void StoreFolderMover::Join() {
  if (!worker_) return;
  WaitForSingleObject(worker_, INFINITE);
  CloseHandle(worker_);
  worker_ = nullptr;
}

void StoreFolderMover::Stop() {
  if (!worker_) return;
  SetEvent(stop_);
  Join();
}

void StoreFolderMover::Cancel() {
  if (!worker_) return;
  // Sampled before the signal: a worker that had already ended, done, failed or refused, keeps its
  // files.
  const bool running = WaitForSingleObject(worker_, 0) == WAIT_TIMEOUT;
  SetEvent(stop_);
  Join();
  // After the copy the destination may hold the only complete copy: it stays.
  const LONG phase = phase_.load();
  // Read after Join, this is the phase the worker stopped in.
  if (running && (phase == kCounting || phase == kCopying)) RemoveCreated();
}

DWORD WINAPI StoreFolderMover::ThreadEntry(void* self) {
  static_cast<StoreFolderMover*>(self)->Run();
  return 0;
}

// Checks the stop event without waiting; every loop of the worker polls it.
bool StoreFolderMover::Stopping() const noexcept { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

void StoreFolderMover::Notify(LONG phase) {
  if (observer_) observer_(phase);
}

bool StoreFolderMover::Refuse(const wchar_t* why) {
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_ = why;
  }
  // The reason is stored before the phase changes, so a poll that sees kRefused and then reads the
  // error finds the text.
  phase_ = kRefused;
  return false;
}

bool StoreFolderMover::Validate() {
  Request& r = request_;
  // The normalized paths are kept in request_, so every later phase works on them.
  r.source = NormalizeSeparators(r.source);
  r.destination = NormalizeSeparators(r.destination);
  if ((!r.source.empty() && IsDriveRoot(r.source)) || (!r.destination.empty() && IsDriveRoot(r.destination)))
    return Refuse(L"a drive root cannot be moved or moved to");
  if (!IsPlainFullPath(r.source) || !IsPlainFullPath(r.destination))
    return Refuse(L"both folders must be full local paths");
  if (SamePath(r.source, r.destination)) return Refuse(L"the two folders are the same");
  // Either nesting would make the copy walk into its own output or the final delete remove the
  // copy.
  if (IsPathInside(r.destination, r.source)) return Refuse(L"the new folder lies inside the store folder");
  if (IsPathInside(r.source, r.destination)) return Refuse(L"the store folder lies inside the new folder");
  // Only the configured store folder may move; an empty configured value refuses every move.
  if (r.configured.empty() || !SamePath(NormalizeSeparators(r.configured), r.source))
    return Refuse(L"the folder to move is not the store folder");
  for (const std::wstring& kept : r.protected_folders) {
    if (kept.empty()) continue;
    const std::wstring folder = NormalizeSeparators(kept);
    // A protected folder equal to or inside the source refuses the move, since the source is
    // deleted at the end.
    if (IsPathSameOrInside(folder, r.source))
      return Refuse(L"the store folder holds a folder of the system");
  }
  const DWORD source = GetFileAttributesW(r.source.c_str());
  // A link as the source is refused, matching the walks that never follow reparse points.
  if (source == INVALID_FILE_ATTRIBUTES || !(source & FILE_ATTRIBUTE_DIRECTORY) || IsReparsePoint(source))
    return Refuse(L"the store folder does not exist");
  const DWORD destination = GetFileAttributesW(r.destination.c_str());
  // A missing destination is made in phase 1; an existing one must be an empty real folder.
  if (destination != INVALID_FILE_ATTRIBUTES) {
    if (!(destination & FILE_ATTRIBUTE_DIRECTORY) || IsReparsePoint(destination))
      return Refuse(L"the new folder is not a folder");
    bool empty = true;
    // The first entry sets empty to false, and that false also ends the search.
    ForEachEntry(r.destination, [&](const WIN32_FIND_DATAW&) { return empty = false; });
    if (!empty) return Refuse(L"the new folder is not empty");
  }
  return true;
}

void StoreFolderMover::Run() noexcept try {
  // Set before Validate so that a refusal replaces it with kRefused.
  phase_ = kCounting;
  if (!Validate()) return;
  // Phase 0.
  if (!Count(request_.source) || Stopping()) return;
  // Phase 1: the destination and its parents are made as needed (and remembered for a cancel).
  phase_ = kCopying;
  std::vector<std::wstring> missing;
  // Climbs from the destination collecting missing folders until one exists; a cut before index 3
  // stops at the drive. "D:\a\b" with D:\a missing collects "D:\a\b", then "D:\a".
  for (std::wstring folder = request_.destination; GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;) {
    missing.push_back(folder);
    const size_t cut = folder.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < 3) break;
    folder.resize(cut);
  }
  // Created parent first, and each recorded so a cancel can remove it.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateDirectoryW(it->c_str(), nullptr)) {
      std::lock_guard<std::mutex> hold(errorLock_);
      error_ = L"the new folder cannot be made";
      phase_ = kCopyFailed;
      return;
    }
    createdFolders_.push_back(*it);
  }
  if (!Copy(request_.source, request_.destination)) {
    if (Stopping()) return;  // a cancel decides what happens to the copy
    phase_ = kCopyFailed;
    return;
  }
  if (Stopping()) return;
  // Phase 2.
  phase_ = kRewriting;
  Notify(kRewriting);
  std::string from, to;
  // The rewrite works on narrow text, so it is skipped when no game data root was given or either
  // path does not convert; the move continues either way.
  if (!request_.game_data_root.empty() && ToAnsi(request_.source, &from) && ToAnsi(request_.destination, &to))
    RewriteInis(NormalizeSeparators(request_.game_data_root), from, to);
  if (Stopping()) return;
  // Phase 3: only what was copied and verified goes.
  DeleteSource();
  if (Stopping()) return;
  phase_ = kDone;
} catch (...) {
  // Any exception ends the worker as a failed copy.
  phase_ = kCopyFailed;
}

bool StoreFolderMover::Count(const std::wstring& folder) {
  return ForEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (Stopping()) return false;
    // Reparse points are neither counted nor entered, as Copy skips them too.
    if (IsReparsePoint(entry.dwFileAttributes)) return true;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!IsDotName(entry.cFileName) && !Count(PathJoin(folder, entry.cFileName))) return false;
    } else if (!IsThumbsDb(entry.cFileName)) {
      // thumbs.db is not counted because Copy does not copy it, so copy_progress can reach 1000.
      ++fileCount_;
    }
    Notify(kCounting);
    return true;
  });
}

bool StoreFolderMover::Copy(const std::wstring& from, const std::wstring& to) {
  bool readable = ForEachEntry(from, [&](const WIN32_FIND_DATAW& entry) {
    if (Stopping()) return false;
    if (IsReparsePoint(entry.dwFileAttributes)) return true;
    const std::wstring source = PathJoin(from, entry.cFileName);
    const std::wstring target = PathJoin(to, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (IsDotName(entry.cFileName)) return true;
      // An existing target folder is reused without being recorded, so a cancel removes only
      // folders this move made.
      if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (!CreateDirectoryW(target.c_str(), nullptr)) {
          std::lock_guard<std::mutex> hold(errorLock_);
          error_ = L"a folder cannot be made: " + target;
          return false;
        }
        createdFolders_.push_back(target);
      }
      return Copy(source, target);
    }
    if (IsThumbsDb(entry.cFileName)) {
      // Not copied, only remembered so that phase 3 deletes it from the source.
      thumbs_.push_back(source);
      return true;
    }
    // Counted before the copy, so progress includes the file in flight.
    ++copiedCount_;
    if (!CopyOneFile(source, target)) {
      std::lock_guard<std::mutex> hold(errorLock_);
      error_ = L"a file cannot be copied: " + source;
      return false;
    }
    Notify(kCopying);
    return true;
  });
  if (!readable && !Stopping()) {
    std::lock_guard<std::mutex> hold(errorLock_);
    // A more specific message set deeper in the recursion is kept; a stop sets none.
    if (error_.empty()) error_ = L"a folder cannot be read: " + from;
  }
  return readable;
}

bool StoreFolderMover::CopyOneFile(const std::wstring& from, const std::wstring& to) {
  // Recorded before the copy, so a cancel also removes a partly written target.
  createdFiles_.push_back(to);
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return false;
  ULONGLONG a = 0, b = 0;
  // Sizes are always compared; contents only for files up to kCompareContentUpTo.
  if (!FileSize(from, &a) || !FileSize(to, &b) || a != b) return false;
  if (a <= kCompareContentUpTo && !SameContent(from, to)) return false;
  // Only verified pairs reach copied_, and phase 3 deletes nothing else that was copied.
  copied_.push_back({from, to});
  return true;
}

size_t StoreFolderMover::ReplacePathPrefix(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty() || text->size() < from.size()) return 0;
  // A match counts only when followed by a separator, line end, quote, semicolon, comma or the end
  // of text.
  static const char kEnds[] = "\\/\r\n\"';,";
  std::string out;
  out.reserve(text->size());
  size_t count = 0;
  const std::string& in = *text;
  // The code page the paths were narrowed with: the thread's.
  UINT codePage = 0;
  // LOCALE_RETURN_NUMBER writes a number into the buffer, sized in wchar_t units; on failure the
  // system ANSI code page is used.
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t)) == 0 || codePage == 0) {
    codePage = GetACP();
  }
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, from.size(), from) == 0) {
      const size_t end = i + from.size();
      // With from "C:\Store", "Path=C:\Store\game1" becomes "Path=D:\New\game1" for to "D:\New",
      // while "C:\Store2" stays because '2' is not an end character.
      if (end == in.size() || std::strchr(kEnds, in[end]) != nullptr) {
        out += to;
        i = end;
        ++count;
        continue;
      }
    }
    // One character of that code page: a lead byte takes its trail byte along, so a match
    // never starts inside a double-byte character.
    const size_t width = (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(in[i])) && i + 1 < in.size()) ? 2 : 1;
    out.append(in, i, width);
    i += width;
  }
  // The text is left untouched when nothing matched; the count tells the caller whether to write.
  if (count) text->swap(out);
  return count;
}

void StoreFolderMover::RewriteInis(const std::wstring& folder, const std::string& from, const std::string& to) {
  ForEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (Stopping()) return false;
    if (IsReparsePoint(entry.dwFileAttributes)) return true;
    const std::wstring path = PathJoin(folder, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!IsDotName(entry.cFileName)) RewriteInis(path, from, to);
      return true;
    }
    const wchar_t* dot = wcsrchr(entry.cFileName, L'.');
    // Only names ending in ".ini", in any case, are read.
    if (!dot || lstrcmpiW(dot, L".ini") != 0) return true;
    std::string bytes;
    if (ReadWholeFile(path.c_str(), kMaxIniBytes, &bytes) != 0 || bytes.empty()) return true;
    const size_t zero = bytes.find('\0');
    // The text ends at the first zero byte; anything after it is dropped if the file is rewritten.
    if (zero != std::string::npos) bytes.resize(zero);
    if (ReplacePathPrefix(&bytes, from, to) == 0) return true;
    // A crash mid-write leaves the old or the new file, never half of one.
    (void)WriteWholeFileAtomically(path.c_str(), bytes.data(), bytes.size());
    Notify(kRewriting);
    return true;
  });
}

void StoreFolderMover::DeleteSource() {
  // Only verified copies are deleted; a stop leaves the remaining sources in place.
  for (const CopiedFile& file : copied_) {
    if (Stopping()) return;
    DeleteOneFile(file.source);
  }
  for (const std::wstring& thumbs : thumbs_) DeleteOneFile(thumbs);
  // Folders still holding uncopied entries, such as links or dot-named folders, stay.
  RemoveEmptyFolders(request_.source);
}

void StoreFolderMover::RemoveCreated() {
  // Reverse order removes files before folders and children before parents, since Copy recorded
  // each parent before its contents.
  for (auto it = createdFiles_.rbegin(); it != createdFiles_.rend(); ++it) DeleteOneFile(*it);
  for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  createdFiles_.clear();
  createdFolders_.clear();
}

}  // namespace qorvin
