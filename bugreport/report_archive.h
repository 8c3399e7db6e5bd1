// The crash archive that QorvinBugReport.exe sends: found from the program's whole command line
// (the archive's base name, nothing else) in the user's temporary folder, read in one piece, and
// named in the report request's query.
//
// The name comes from whoever started the program, so it is held to what the crash handler
// writes: a plain file name directly in the temporary folder (no folder separators, drive or
// stream colon, wildcards, control characters, "." or ".."), at most 100 characters with its
// ".zip", naming a regular file (not a folder, not a link) of at most kMaxArchiveBytes.
#pragma once

#include <cstdint>
#include <string>

namespace qorvin::bugreport {

constexpr size_t kMaxNameChars = 100;              // "<name>.zip" as a whole
constexpr uint64_t kMaxArchiveBytes = 32ull << 20;  // larger files are not sent

// The base name as received (ANSI code page) and the archive path it gives.
struct ReportArchive {
  std::string name;   // the command line, unchanged
  std::wstring path;  // temp folder + name + ".zip"
};

// Builds the archive from `commandLine` and the temporary folder (with its trailing
// backslash). False when the name is not an acceptable plain file name.
bool ArchiveFromCommandLine(const std::string& commandLine, const std::wstring& tempFolder,
                            ReportArchive* archive);

// Whether the archive is a regular file within the size limit (it may be empty).
bool ArchiveIsSendable(const std::wstring& path);

enum class ReadResult { kOk, kCannotOpen, kRefused };

// Reads the whole archive, sharing it for reading and writing with whoever else has it open.
// kRefused for a folder, a link or a file over the limit.
ReadResult ReadArchive(const std::wstring& path, std::string* bytes);

// The report request's object name: "gen_pgv_stat.fcg?u=111&u1=<peer id>&u2=<version>&u3=<name>"
// cut at 511 characters. The name goes in as received; only characters that cannot stand in a
// request line or would end the query value (blanks, '&', '#', '%', '+', non-ASCII bytes) are
// percent-encoded.
std::wstring ReportObjectName(const std::wstring& peerId, const std::wstring& version,
                              const std::string& name);

}  // namespace qorvin::bugreport
