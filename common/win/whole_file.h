// Whole-file reads and writes. A read is bounded, so a hostile or damaged file never makes the
// reader take more memory than its caller allows. A write replaces the file atomically: the
// bytes go to a temporary file in the same folder, are flushed, and the temporary file is moved
// over the old one, so a crash or a full disk leaves either the old or the new file, never a
// truncated one.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

// Reads the whole file into *bytes (shared read and write, so a writer elsewhere does not block
// it). Returns 0, a Win32 error, or ERROR_FILE_TOO_LARGE when the file holds more than
// max_bytes (nothing is read then).
[[nodiscard]] DWORD ReadWholeFile(const wchar_t* path, size_t max_bytes, std::string* bytes) noexcept;

// Writes size bytes as the new content of path. Returns 0 or the Win32 error of the step that
// failed; on failure the old file is untouched and no temporary file is left behind.
[[nodiscard]] DWORD WriteWholeFileAtomically(const wchar_t* path, const void* data, size_t size) noexcept;

// The final move, replaceable so tests can fail it after the temporary file was written.
// Returns 0 or a Win32 error code.
using ReplaceFileHook = DWORD (*)(const wchar_t* temporary, const wchar_t* target);
ReplaceFileHook SetReplaceFileHook(ReplaceFileHook hook) noexcept;  // null restores the default

}  // namespace qorvin
