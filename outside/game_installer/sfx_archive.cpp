// Packing and extracting the stand-in self-extracting installer (see sfx_archive.h).
#include "sfx_archive.h"
#include "unique_handle.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "text_convert.h"

namespace qorvin::outside {
namespace {

// Eight magic bytes that end the trailer, so an extractor can recognise a packed installer from
// its last bytes alone.
constexpr char kMagic[8] = {'Q', 'G', 'S', 'F', 'X', '0', '1', '\0'};
// The trailer is the archive's offset in the first part (8 bytes), the number of parts (4) and the
// magic (8), written in that order after all archive data in the first part.
constexpr size_t kTrailerBytes = 8 + 4 + 8;
// Block size for copying file data in both directions. On extraction it is also the step at which
// progress is reported.
constexpr size_t kBlock = 64 * 1024;

using File = qorvin::unique_file;

// Writing truncates or creates the file; reading requires it to exist. Other processes may only
// read while the handle is open.
File Open(const std::wstring& path, bool write) {
  return File(CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                          write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Writes in slices of at most 1 MiB, so the byte count passed to WriteFile always fits in a DWORD
// even for larger buffers. A short write counts as failure.
bool WriteAll(HANDLE h, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD wrote = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!WriteFile(h, p, chunk, &wrote, nullptr) || wrote != chunk) return false;
    p += wrote;
    size -= wrote;
  }
  return true;
}

// A read that returns zero bytes means the file ended early. It counts as failure, so a truncated
// part never loops forever.
bool ReadAll(HANDLE h, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!ReadFile(h, p, chunk, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

// Lists every file under root as a path relative to it, in sorted order. Folders are entered where
// they sort, depth first, and empty folders produce no entries.
void CollectFiles(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>* files) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((root + relative + L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (wcscmp(data.cFileName, L".") == 0 || wcscmp(data.cFileName, L"..") == 0) continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // The trailing backslash marks a folder, both for the recursion below and as the prefix of
      // its children's relative names.
      names.push_back(relative + data.cFileName + L"\\");
    } else {
      names.push_back(relative + data.cFileName);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  for (const std::wstring& name : names) {
    if (name.back() == L'\\') {
      CollectFiles(root, name, files);
    } else {
      files->push_back(name);
    }
  }
}

// A relative name from the archive may not leave the target folder.
bool SafeName(const std::wstring& name) {
  // The 1000-character cap lets an oversized name from a damaged archive be rejected early.
  if (name.empty() || name.size() > 1000) return false;
  // A leading separator would make the name rooted, and a colon could name a drive or a stream, so
  // either is rejected outright.
  if (name[0] == L'\\' || name[0] == L'/' || name.find(L':') != std::wstring::npos) return false;
  size_t start = 0;
  // Using <= means a trailing separator yields one last empty part, which is rejected. For
  // example, "a\" fails, and so does "a\\b".
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    const std::wstring part = name.substr(start, end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    if (part.find_first_of(L"<>\"|?*") != std::wstring::npos) return false;
    for (wchar_t c : part) {
      if (c < 32) return false;
    }
    start = end + 1;
  }
  return true;
}

// Splits the archive stream over the parts while it is written.
class PartWriter {
 public:
  // A piece size of zero keeps the whole archive in the first part. Otherwise each part holds at
  // most that many archive bytes, and the stub in the first part is not counted.
  PartWriter(std::wstring firstPart, uint64_t pieceBytes) : firstPart_(std::move(firstPart)), piece_(pieceBytes) {}

  bool Begin(const std::wstring& stubPath, std::vector<std::wstring>* parts) {
    parts_ = parts;
    // The first part starts as a byte copy of the stub; an existing file at that path is
    // overwritten.
    if (!CopyFileW(stubPath.c_str(), firstPart_.c_str(), FALSE)) return false;
    HANDLE h = CreateFileW(firstPart_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    first_.reset(h);
    LARGE_INTEGER size;
    if (!GetFileSizeEx(h, &size)) return false;
    // The stub's size is where the archive begins in the first part. It is recorded in the trailer
    // so the reader can skip the stub.
    archiveOffset_ = static_cast<uint64_t>(size.QuadPart);
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_END)) return false;
    parts_->push_back(firstPart_);
    return true;
  }

  bool Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      // A new part is opened only when more data arrives for a full piece, so an archive that
      // fills its last piece exactly leaves no empty extra part.
      if (piece_ > 0 && inPiece_ == piece_) {
        current_.reset();
        const std::wstring path = InstallerPartPath(firstPart_, ++count_);
        current_ = Open(path, true);
        if (!current_) return false;
        parts_->push_back(path);
        inPiece_ = 0;
      }
      size_t room = size;
      // Worked example: with a 64 KiB piece and 150 KiB of archive data, the first part gets 64
      // KiB, part 1 gets 64 KiB and part 2 gets 22 KiB, so count_ ends at 2.
      if (piece_ > 0) room = static_cast<size_t>(std::min<uint64_t>(size, piece_ - inPiece_));
      HANDLE target = current_ ? current_.get() : first_.get();
      if (!WriteAll(target, p, room)) return false;
      p += room;
      size -= room;
      inPiece_ += room;
    }
    return true;
  }

  bool Finish() {
    current_.reset();
    char trailer[kTrailerBytes];
    std::memcpy(trailer, &archiveOffset_, 8);
    // Closing the last extra part first means the count is final. In the example above it is 3.
    // The trailer always goes at the very end of the first part, after its share of the archive.
    const uint32_t partCount = count_ + 1;
    std::memcpy(trailer + 8, &partCount, 4);
    std::memcpy(trailer + 12, kMagic, 8);
    const bool ok = WriteAll(first_.get(), trailer, sizeof(trailer));
    first_.reset();
    return ok;
  }

 private:
  std::wstring firstPart_;
  uint64_t piece_;
  uint64_t inPiece_ = 0;
  // The index of the last extra part opened, so the total number of parts is count_ + 1.
  uint32_t count_ = 0;
  uint64_t archiveOffset_ = 0;
  // Stays open for the whole pack, because the trailer is written to it last.
  File first_;
  File current_;
  // Each part path is appended here as soon as it is created.
  std::vector<std::wstring>* parts_ = nullptr;
};

// Reads the archive stream across the parts.
class PartReader {
 public:
  int Begin(const std::wstring& firstPart) {
    firstPart_ = firstPart;
    current_ = Open(firstPart, false);
    if (!current_) return kSfxNoArchive;
    LARGE_INTEGER size;
    // A file shorter than the trailer cannot be a packed installer.
    if (!GetFileSizeEx(current_.get(), &size) || size.QuadPart < static_cast<LONGLONG>(kTrailerBytes)) return kSfxNoArchive;
    LARGE_INTEGER at;
    at.QuadPart = size.QuadPart - static_cast<LONGLONG>(kTrailerBytes);
    char trailer[kTrailerBytes];
    if (!SetFilePointerEx(current_.get(), at, nullptr, FILE_BEGIN) || !ReadAll(current_.get(), trailer, sizeof(trailer))) {
      return kSfxNoArchive;
    }
    if (std::memcmp(trailer + 12, kMagic, 8) != 0) return kSfxNoArchive;
    uint64_t offset = 0;
    std::memcpy(&offset, trailer, 8);
    std::memcpy(&partCount_, trailer + 8, 4);
    // The offset must lie before the trailer, and the part count must be between 1 and 1000,
    // before anything else is trusted.
    if (offset > static_cast<uint64_t>(at.QuadPart) || partCount_ == 0 || partCount_ > 1000) return kSfxNoArchive;
    // In the first part, the archive occupies the bytes between the stub and the trailer. Every
    // later part is archive data in full.
    left_ = static_cast<uint64_t>(at.QuadPart) - offset;
    LARGE_INTEGER start;
    start.QuadPart = static_cast<LONGLONG>(offset);
    if (!SetFilePointerEx(current_.get(), start, nullptr, FILE_BEGIN)) return kSfxNoArchive;
    return kSfxOk;
  }

  // False at the end of the stream or on a read error; `*eof` tells which.
  bool Read(void* data, size_t size, bool* eof) {
    char* p = static_cast<char*>(data);
    *eof = false;
    while (size > 0) {
      if (left_ == 0) {
        // End of stream is reported only when the last part is used up. A missing or unreadable
        // next part is a read error instead.
        if (index_ + 1 >= partCount_) {
          *eof = true;
          return false;
        }
        current_ = Open(InstallerPartPath(firstPart_, ++index_), false);
        LARGE_INTEGER partSize;
        if (!current_ || !GetFileSizeEx(current_.get(), &partSize)) return false;
        left_ = static_cast<uint64_t>(partSize.QuadPart);
        continue;
      }
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, left_));
      if (!ReadAll(current_.get(), p, chunk)) return false;
      p += chunk;
      size -= chunk;
      left_ -= chunk;
    }
    return true;
  }

 private:
  std::wstring firstPart_;
  File current_;
  uint32_t partCount_ = 0;
  uint32_t index_ = 0;
  uint64_t left_ = 0;
};

// The search starts at index 3 to skip a drive root such as "C:\". For "C:\g\a\b.dat" it creates
// "C:\g" and then "C:\g\a"; folders that already exist are accepted.
bool CreateParents(const std::wstring& path) {
  for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
    const std::wstring folder = path.substr(0, at);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return true;
}

}  // namespace

std::wstring InstallerPartPath(const std::wstring& firstPart, uint32_t index) {
  // Part 0 is the first part itself. For example, "D:\x\123_0.exe" with index 2 gives
  // "D:\x\123_2.rar", and a name without "_0.exe" keeps its whole text as the base.
  if (index == 0) return firstPart;
  const size_t suffix = firstPart.rfind(L"_0.exe");
  const std::wstring base = suffix == std::wstring::npos ? firstPart : firstPart.substr(0, suffix);
  return base + L"_" + std::to_wstring(index) + L".rar";
}

int PackInstaller(const std::wstring& stubPath, const std::wstring& sourceFolder, const std::wstring& firstPart,
                  uint64_t pieceBytes, std::vector<std::wstring>* parts) {
  std::wstring root = sourceFolder;
  if (root.empty()) return kSfxUsage;
  if (root.back() != L'\\') root += L'\\';
  std::vector<std::wstring> files;
  CollectFiles(root, L"", &files);
  PartWriter writer(firstPart, pieceBytes);
  std::vector<std::wstring> written;
  // The caller's list is filled only after the pack succeeds.
  if (!writer.Begin(stubPath, &written)) return kSfxWriteFailed;
  std::vector<char> buffer(kBlock);
  for (const std::wstring& name : files) {
    File in = Open(root + name, false);
    LARGE_INTEGER size;
    if (!in || !GetFileSizeEx(in.get(), &size)) return kSfxNoArchive;
    const std::string utf8 = ToUtf8(name);
    const uint32_t nameBytes = static_cast<uint32_t>(utf8.size());
    const uint64_t dataBytes = static_cast<uint64_t>(size.QuadPart);
    // Each entry is a 4-byte name length, the UTF-8 relative name, then an 8-byte data length, all
    // in host byte order, followed by the file's bytes.
    if (!writer.Write(&nameBytes, 4) || !writer.Write(utf8.data(), utf8.size()) || !writer.Write(&dataBytes, 8)) {
      return kSfxWriteFailed;
    }
    for (uint64_t left = dataBytes; left > 0;) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!ReadAll(in.get(), buffer.data(), chunk)) return kSfxNoArchive;
      if (!writer.Write(buffer.data(), chunk)) return kSfxWriteFailed;
      left -= chunk;
    }
  }
  if (!writer.Finish()) return kSfxWriteFailed;
  if (parts) *parts = written;
  return kSfxOk;
}

int ExtractInstaller(const std::wstring& firstPart, const std::wstring& targetFolder,
                     const std::function<void(uint64_t)>& progress) {
  std::wstring root = targetFolder;
  if (root.empty()) return kSfxUsage;
  if (root.back() != L'\\') root += L'\\';
  PartReader reader;
  const int begun = reader.Begin(firstPart);
  if (begun != kSfxOk) return begun;
  std::vector<char> buffer(kBlock);
  uint64_t total = 0;
  for (;;) {
    uint32_t nameBytes = 0;
    bool eof = false;
    // Running out of data exactly where a new entry would begin is the normal end of the archive.
    if (!reader.Read(&nameBytes, 4, &eof)) return eof ? kSfxOk : kSfxNoArchive;
    // A zero or oversized name length means the stream is damaged or misaligned.
    if (nameBytes == 0 || nameBytes > 4096) return kSfxNoArchive;
    std::string utf8(nameBytes, '\0');
    uint64_t dataBytes = 0;
    if (!reader.Read(&utf8[0], nameBytes, &eof) || !reader.Read(&dataBytes, 8, &eof)) return kSfxNoArchive;
    const std::wstring name = FromUtf8(utf8, Decoding::kStrict);
    // Each name is checked before any folder or file is created for it.
    if (!SafeName(name)) return kSfxUnsafeEntry;
    const std::wstring path = root + name;
    if (!CreateParents(path)) return kSfxWriteFailed;
    File out = Open(path, true);
    if (!out) return kSfxWriteFailed;
    for (uint64_t left = dataBytes; left > 0;) {
      const size_t chunk = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      if (!reader.Read(buffer.data(), chunk, &eof)) return kSfxNoArchive;
      if (!WriteAll(out.get(), buffer.data(), chunk)) {
        out.reset();
        // A file that failed partway is removed so no partial copy is left behind.
        DeleteFileW(path.c_str());
        return kSfxWriteFailed;
      }
      left -= chunk;
      total += chunk;
      // The total counts file data only, not headers, and grows by at most one block per call.
      if (progress) progress(total);
    }
  }
}

}  // namespace qorvin::outside
