// Bounded whole-file reads and atomic whole-file writes (see whole_file.h).
#include "whole_file.h"

#include <atomic>
#include <new>

#include "unique_handle.h"

namespace qorvin {

namespace {

DWORD DefaultReplace(const wchar_t* temporary, const wchar_t* target) {
  if (MoveFileExW(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  const DWORD error = GetLastError();
  return error ? error : ERROR_GEN_FAILURE;
}

std::atomic<ReplaceFileHook> g_replace{nullptr};

}  // namespace

ReplaceFileHook SetReplaceFileHook(ReplaceFileHook hook) noexcept { return g_replace.exchange(hook); }

DWORD ReadWholeFile(const wchar_t* path, size_t max_bytes, std::string* bytes) noexcept {
  bytes->clear();
  if (!path || !*path) return ERROR_INVALID_PARAMETER;
  unique_file file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return GetLastError();
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return GetLastError();
  if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > max_bytes) return ERROR_FILE_TOO_LARGE;
  try {
    bytes->resize(static_cast<size_t>(size.QuadPart));
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  size_t done = 0;
  while (done < bytes->size()) {
    const DWORD want = static_cast<DWORD>(bytes->size() - done < (1u << 30) ? bytes->size() - done : (1u << 30));
    DWORD got = 0;
    if (!ReadFile(file.get(), &(*bytes)[done], want, &got, nullptr)) {
      const DWORD error = GetLastError();
      bytes->clear();
      return error;
    }
    if (got == 0) break;  // the file shrank meanwhile: keep what is there
    done += got;
  }
  bytes->resize(done);
  return 0;
}

DWORD WriteWholeFileAtomically(const wchar_t* path, const void* data, size_t size) noexcept {
  if (!path || !*path || (size && !data)) return ERROR_INVALID_PARAMETER;
  // Windows refuses to replace a read-only file; say so before writing anything, the same on
  // every system (Wine's move would replace it).
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return ERROR_ACCESS_DENIED;
  std::wstring temporary;
  try {
    // Same folder, so the move is a rename on one volume; the process and tick keep two
    // writers of one file from sharing a temporary name.
    wchar_t suffix[48];
    swprintf(suffix, 48, L".%lu.%lu.tmp", GetCurrentProcessId(), GetTickCount());
    temporary = std::wstring(path) + suffix;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD error = 0;
  {
    unique_file file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError();
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left && !error) {
      const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
      DWORD written = 0;
      if (!WriteFile(file.get(), p, chunk, &written, nullptr)) {
        error = GetLastError();
      } else if (written == 0) {
        error = ERROR_DISK_FULL;
      }
      p += written;
      left -= written;
    }
    if (!error && !FlushFileBuffers(file.get())) error = GetLastError();
  }
  if (!error) {
    const ReplaceFileHook hook = g_replace.load();
    error = hook ? hook(temporary.c_str(), path) : DefaultReplace(temporary.c_str(), path);
  }
  if (error) {
    DeleteFileW(temporary.c_str());
    return error ? error : ERROR_GEN_FAILURE;
  }
  return 0;
}

}  // namespace qorvin
