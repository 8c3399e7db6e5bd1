// The platform-free half of unpacking a zip archive: the whole-archive check (entry names, the
// encryption flag, declared sizes and the entry count against the limits) and the loop that
// inflates every entry into an UnzipTarget, which owns the file system and the decoding of the
// entry names. mini_unzip.cpp gives it Win32 files; the fuzz target gives it memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorvin {

enum MiniUnzipResult : int {
  kUnzipOk = 0,
  kUnzipBadArgument = -1,  // null or empty path
  kUnzipCannotOpen = -2,   // the archive cannot be opened or is not a zip file
  kUnzipBadArchive = -3,   // damaged directory, encrypted entry
  kUnzipUnsafeEntry = -4,  // an entry name would leave the target folder or is not a valid name
  kUnzipTooLarge = -5,     // more entries or more bytes than the limits allow
  kUnzipWriteFailed = -6,  // a folder or file could not be created or written
  kUnzipCorrupt = -7,      // inflating failed or the CRC does not match
};

struct MiniUnzipLimits {
  uint64_t maxTotalBytes = 1ull << 30;  // sum of the unpacked sizes
  uint32_t maxEntries = 65535;
};

// Where the entries go. Paths handed over are `base` + "\" + a checked relative name.
class UnzipTarget {
 public:
  virtual ~UnzipTarget() = default;
  // The raw entry name as a wide string (`utf8` when the archive flags it so); an empty result
  // for a name that does not decode.
  virtual std::wstring DecodeName(const char* raw, size_t length, bool utf8) = 0;
  virtual bool EnsureFolder(const std::wstring& folder) = 0;
  virtual bool OpenFile(const std::wstring& path) = 0;
  virtual bool Write(const char* data, size_t size) = 0;
  // Ends the open file; `keep` false removes it (the entry failed).
  virtual void CloseFile(bool keep) = 0;
};

// Unpacks every entry of the open minizip handle `zip` (an unzFile) below `base` (no trailing
// separator). Nothing is written unless every entry passes the check. With a `topFolder` (one
// name), every entry must lie in that folder of the archive (case ignored; else the archive is
// refused with kUnzipUnsafeEntry) and is written below `base` without it, so an archive can
// only fill the one folder it is meant for. Returns a MiniUnzipResult.
[[nodiscard]] int UnzipEntries(void* zip, const std::wstring& base, const MiniUnzipLimits& limits,
                               UnzipTarget& target, const std::wstring& topFolder = std::wstring()) noexcept;

// Whether a relative name taken from outside data ("a/b.txt", "dir\") stays below its base
// folder and is a valid Windows name that names no device ("CON", "com1.txt"). A trailing
// separator (a folder entry) is allowed.
bool IsSafeRelativePath(const std::wstring& name);

}  // namespace qorvin
