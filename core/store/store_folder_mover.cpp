// The store folder move (see store_folder_mover.h): validation, the worker's phases, the
// verified copy, the journaled commit (the setting and the whole-prefix rewrite of the per-game
// ini files), the delete of the old copies, the cancel and the resume after a crash.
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
// The settings file and the journal are small too.
constexpr size_t kMaxSettingsBytes = 1u << 20;
constexpr size_t kMaxJournalBytes = 64u * 1024;
constexpr char kJournalHeader[] = "qorvin-store-move 1";

bool IsDotName(const wchar_t* name) { return name[0] == L'.'; }

bool IsThumbsDb(const wchar_t* name) { return lstrcmpiW(name, L"thumbs.db") == 0; }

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
  if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  bool go = true;
  do {
    if (lstrcmpW(data.cFileName, L".") == 0 || lstrcmpW(data.cFileName, L"..") == 0) continue;
    go = visit(data);
  } while (go && FindNextFileW(find, &data));
  FindClose(find);
  return go;
}

bool SameContent(const std::wstring& a, const std::wstring& b) {
  std::string left, right;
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
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    DeleteFileW(path.c_str());
  }
}

// Removes the folders below `folder` that are empty now, then the folder itself when it is
// empty; links are never entered (and stay, keeping their parent).
void RemoveEmptyFolders(const std::wstring& folder) {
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
  const int n = WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()), nullptr,
                                    0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  out->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, wide.c_str(), static_cast<int>(wide.size()), &(*out)[0], n, nullptr,
                      &lossy);
  return !lossy;
}

bool IsDriveRoot(const std::wstring& normalized) { return normalized.size() <= 3; }

std::string Utf8(const std::wstring& wide) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring Wide(const std::string& utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.c_str(), static_cast<int>(utf8.size()), &out[0], n);
  return out;
}

// Whether the copy at `target` still matches `source`: same size, and for small files the same
// bytes. Only then may the source go.
bool CopyMatches(const std::wstring& source, const std::wstring& target) {
  ULONGLONG a = 0, b = 0;
  if (!FileSize(source, &a) || !FileSize(target, &b) || a != b) return false;
  return a > kCompareContentUpTo || SameContent(source, target);
}

}  // namespace

StoreFolderMover::~StoreFolderMover() {
  Stop();
  if (stop_) CloseHandle(stop_);
}

LONG StoreFolderMover::copy_progress() const noexcept {
  const LONG files = fileCount_.load();
  if (files <= 0) return 0;
  return static_cast<LONG>(static_cast<long long>(copiedCount_.load()) * 1000 / files);
}

std::wstring StoreFolderMover::last_error() const {
  std::lock_guard<std::mutex> hold(errorLock_);
  return error_;
}

bool StoreFolderMover::Start(const Request& request) {
  if (worker_ && decision_.load() == kCommitted && WaitForSingleObject(worker_, 0) == WAIT_TIMEOUT) {
    // The running move is past its commit: stopping it now would only defer its end.
    std::lock_guard<std::mutex> hold(errorLock_);
    error_ = L"the last move is still being finished";
    return false;
  }
  Stop();
  fileCount_ = 0;
  copiedCount_ = 0;
  decision_ = kOpen;
  resuming_ = false;
  request_ = request;
  createdFolders_.clear();
  createdFiles_.clear();
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_.clear();
  }
  if (StartWorker()) return true;
  // Told where the skin polls, like any other move that does not happen.
  return Refuse(L"the move could not start (out of system resources)");
}

bool StoreFolderMover::StartWorker() {
  if (!stop_) stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (stop_) {
    ResetEvent(stop_);
    worker_ = CreateThread(nullptr, 0, &StoreFolderMover::ThreadEntry, this, 0, nullptr);
  }
  return worker_ != nullptr;
}

bool StoreFolderMover::Resume(const Request& request) {
  if (request.journal.empty()) return false;
  std::string bytes;
  if (ReadWholeFile(request.journal.c_str(), kMaxJournalBytes, &bytes) != 0) return false;  // nothing to finish
  Stop();
  // Three lines: the header, the source, the destination.
  std::vector<std::string> lines;
  for (size_t at = 0; at < bytes.size();) {
    size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  request_ = request;
  createdFolders_.clear();
  createdFiles_.clear();
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_.clear();
  }
  const bool readable = lines.size() >= 3 && lines[0] == kJournalHeader;
  if (readable) {
    request_.source = Wide(lines[1]);
    request_.destination = Wide(lines[2]);
  }
  const DWORD destination = readable ? GetFileAttributesW(NormalizeSeparators(request_.destination).c_str())
                                     : INVALID_FILE_ATTRIBUTES;
  if (!readable || !ValidateFolders() || destination == INVALID_FILE_ATTRIBUTES ||
      !(destination & FILE_ATTRIBUTE_DIRECTORY) || IsReparsePoint(destination)) {
    // Not a move this box committed: nothing it names is touched.
    DeleteFileW(request.journal.c_str());
    return false;
  }
  fileCount_ = 1;
  copiedCount_ = 1;
  decision_ = kCommitted;
  resuming_ = true;
  phase_ = kRewriting;
  return StartWorker();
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
  // A committed move is finished whatever happens; a cancel that comes first keeps it from
  // committing.
  LONG open = kOpen;
  if (!decision_.compare_exchange_strong(open, kCancelled)) return;
  const bool running = WaitForSingleObject(worker_, 0) == WAIT_TIMEOUT;
  SetEvent(stop_);
  Join();
  // After the copy the destination may hold the only complete copy: it stays.
  const LONG phase = phase_.load();
  if (running && (phase == kCounting || phase == kCopying)) RemoveCreated();
}

DWORD WINAPI StoreFolderMover::ThreadEntry(void* self) {
  static_cast<StoreFolderMover*>(self)->Run();
  return 0;
}

bool StoreFolderMover::Stopping() const noexcept { return WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0; }

void StoreFolderMover::Notify(LONG phase) {
  if (observer_) observer_(phase);
}

bool StoreFolderMover::Refuse(const wchar_t* why) {
  {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_ = why;
  }
  phase_ = kRefused;
  return false;
}

// What any move, started or resumed, must be: two different full local folders, neither a drive
// root nor inside the other, the source holding no folder of the system.
bool StoreFolderMover::ValidateFolders() {
  Request& r = request_;
  r.source = NormalizeSeparators(r.source);
  r.destination = NormalizeSeparators(r.destination);
  if ((!r.source.empty() && IsDriveRoot(r.source)) || (!r.destination.empty() && IsDriveRoot(r.destination)))
    return Refuse(L"a drive root cannot be moved or moved to");
  if (!IsPlainFullPath(r.source) || !IsPlainFullPath(r.destination))
    return Refuse(L"both folders must be full local paths");
  if (SamePath(r.source, r.destination)) return Refuse(L"the two folders are the same");
  if (IsPathInside(r.destination, r.source)) return Refuse(L"the new folder lies inside the store folder");
  if (IsPathInside(r.source, r.destination)) return Refuse(L"the store folder lies inside the new folder");
  for (const std::wstring& kept : r.protected_folders) {
    if (kept.empty()) continue;
    const std::wstring folder = NormalizeSeparators(kept);
    if (IsPathSameOrInside(folder, r.source))
      return Refuse(L"the store folder holds a folder of the system");
  }
  return true;
}

bool StoreFolderMover::Validate() {
  if (!ValidateFolders()) return false;
  const Request& r = request_;
  if (r.configured.empty() || !SamePath(NormalizeSeparators(r.configured), r.source))
    return Refuse(L"the folder to move is not the store folder");
  const DWORD source = GetFileAttributesW(r.source.c_str());
  if (source == INVALID_FILE_ATTRIBUTES || !(source & FILE_ATTRIBUTE_DIRECTORY) || IsReparsePoint(source))
    return Refuse(L"the store folder does not exist");
  const DWORD destination = GetFileAttributesW(r.destination.c_str());
  if (destination != INVALID_FILE_ATTRIBUTES) {
    if (!(destination & FILE_ATTRIBUTE_DIRECTORY) || IsReparsePoint(destination))
      return Refuse(L"the new folder is not a folder");
    bool empty = true;
    ForEachEntry(r.destination, [&](const WIN32_FIND_DATAW&) { return empty = false; });
    if (!empty) return Refuse(L"the new folder is not empty");
  }
  return true;
}

void StoreFolderMover::Run() noexcept try {
  if (resuming_) {
    Finish();
    return;
  }
  phase_ = kCounting;
  if (!Validate()) return;
  // Phase 0.
  if (!Count(request_.source) || Stopping()) return;
  // Phase 1: the destination and its parents are made as needed (and remembered for a cancel).
  phase_ = kCopying;
  std::vector<std::wstring> missing;
  for (std::wstring folder = request_.destination; GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES;) {
    missing.push_back(folder);
    const size_t cut = folder.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut < 3) break;
    folder.resize(cut);
  }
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
  // The commit: from here on a cancel changes nothing, and the journal finishes the move after
  // an exit or a crash.
  LONG open = kOpen;
  if (!decision_.compare_exchange_strong(open, kCommitted)) return;
  if (!WriteJournal()) {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_ = L"the move cannot be recorded";
    phase_ = kCopyFailed;
    return;
  }
  Finish();
} catch (...) {
  phase_ = kCopyFailed;
}

// Phases 2, 4 and 3 of a committed move, run again from the start when resumed: each step
// either is done already or is done now.
void StoreFolderMover::Finish() {
  phase_ = kRewriting;
  Notify(kRewriting);
  if (!CommitStorePath()) {
    std::lock_guard<std::mutex> hold(errorLock_);
    error_ = L"the new folder cannot be written to the settings";
    phase_ = kCopyFailed;
    // A fresh move has changed nothing yet and is undone; one that is resumed may have, and
    // is tried again at the next start.
    if (!resuming_ && !request_.journal.empty()) DeleteFileW(request_.journal.c_str());
    return;
  }
  std::string from, to;
  if (!request_.game_data_root.empty() && ToAnsi(request_.source, &from) && ToAnsi(request_.destination, &to))
    RewriteInis(NormalizeSeparators(request_.game_data_root), from, to);
  if (Stopping()) return;
  // Only what has its matching copy in the new folder goes.
  phase_ = kDeleting;
  Notify(kDeleting);
  DeleteSource(request_.source, request_.destination);
  if (Stopping()) return;
  RemoveEmptyFolders(request_.source);
  if (!request_.journal.empty()) DeleteFileW(request_.journal.c_str());
  phase_ = kDone;
}

bool StoreFolderMover::WriteJournal() {
  if (request_.journal.empty()) return true;
  const std::string text = std::string(kJournalHeader) + "\r\n" + Utf8(request_.source) + "\r\n" +
                           Utf8(request_.destination) + "\r\n";
  return WriteWholeFileAtomically(request_.journal.c_str(), text.data(), text.size()) == 0;
}

// "StorePath" = the destination, the settings file replaced as a whole: the profile functions
// write into a scratch copy, which then takes the file's place.
bool StoreFolderMover::CommitStorePath() {
  const std::wstring& config = request_.config_file;
  if (config.empty()) return true;
  const std::wstring scratch = config + L".move";
  DeleteFileW(scratch.c_str());
  if (!CopyFileW(config.c_str(), scratch.c_str(), FALSE) && GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  bool ok = WritePrivateProfileStringW(L"Setting", L"StorePath", request_.destination.c_str(), scratch.c_str()) != FALSE;
  WritePrivateProfileStringW(nullptr, nullptr, nullptr, scratch.c_str());
  std::string bytes;
  ok = ok && ReadWholeFile(scratch.c_str(), kMaxSettingsBytes, &bytes) == 0 &&
       WriteWholeFileAtomically(config.c_str(), bytes.data(), bytes.size()) == 0;
  DeleteFileW(scratch.c_str());
  return ok;
}

bool StoreFolderMover::Count(const std::wstring& folder) {
  return ForEachEntry(folder, [&](const WIN32_FIND_DATAW& entry) {
    if (Stopping()) return false;
    if (IsReparsePoint(entry.dwFileAttributes)) return true;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!IsDotName(entry.cFileName) && !Count(PathJoin(folder, entry.cFileName))) return false;
    } else if (!IsThumbsDb(entry.cFileName)) {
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
    if (IsThumbsDb(entry.cFileName)) return true;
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
    if (error_.empty()) error_ = L"a folder cannot be read: " + from;
  }
  return readable;
}

bool StoreFolderMover::CopyOneFile(const std::wstring& from, const std::wstring& to) {
  createdFiles_.push_back(to);
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) return false;
  return CopyMatches(from, to);
}

size_t StoreFolderMover::ReplacePathPrefix(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty() || text->size() < from.size()) return 0;
  static const char kEnds[] = "\\/\r\n\"';,";
  std::string out;
  out.reserve(text->size());
  size_t count = 0;
  const std::string& in = *text;
  // The code page the paths were narrowed with: the thread's.
  UINT codePage = 0;
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                     reinterpret_cast<LPWSTR>(&codePage), sizeof codePage / sizeof(wchar_t)) == 0 || codePage == 0) {
    codePage = GetACP();
  }
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, from.size(), from) == 0) {
      const size_t end = i + from.size();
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
    if (!dot || lstrcmpiW(dot, L".ini") != 0) return true;
    std::string bytes;
    if (ReadWholeFile(path.c_str(), kMaxIniBytes, &bytes) != 0 || bytes.empty()) return true;
    const size_t zero = bytes.find('\0');
    if (zero != std::string::npos) bytes.resize(zero);
    if (ReplacePathPrefix(&bytes, from, to) == 0) return true;
    // A crash mid-write leaves the old or the new file, never half of one.
    (void)WriteWholeFileAtomically(path.c_str(), bytes.data(), bytes.size());
    Notify(kRewriting);
    return true;
  });
}

// Deletes the files of `from` whose copy in `to` matches, and "thumbs.db", walking the folders
// the copy walked (no dot-named folder, no link). The entries of a folder are listed before any
// of them goes.
void StoreFolderMover::DeleteSource(const std::wstring& from, const std::wstring& to) {
  std::vector<WIN32_FIND_DATAW> entries;
  ForEachEntry(from, [&](const WIN32_FIND_DATAW& entry) {
    entries.push_back(entry);
    return true;
  });
  for (const WIN32_FIND_DATAW& entry : entries) {
    if (Stopping()) return;
    if (IsReparsePoint(entry.dwFileAttributes)) continue;
    const std::wstring source = PathJoin(from, entry.cFileName);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!IsDotName(entry.cFileName)) DeleteSource(source, PathJoin(to, entry.cFileName));
      continue;
    }
    if (IsThumbsDb(entry.cFileName) || CopyMatches(source, PathJoin(to, entry.cFileName))) DeleteOneFile(source);
    Notify(kDeleting);
  }
}

void StoreFolderMover::RemoveCreated() {
  for (auto it = createdFiles_.rbegin(); it != createdFiles_.rend(); ++it) DeleteOneFile(*it);
  for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  createdFiles_.clear();
  createdFolders_.clear();
}

}  // namespace qorvin
