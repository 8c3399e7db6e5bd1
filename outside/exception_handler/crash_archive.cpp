// The crash archive over minizip (see crash_archive.h).
#include "crash_archive.h"
#include "unique_handle.h"

#include <windows.h>

#include <minizip/zip.h>
// After zip.h, which brings the declarations it builds on.
#include <minizip/iowin32.h>

#include <vector>

namespace qorvin::crash {
namespace {

// The month is shifted to zero-based as in struct tm; the year is passed as the full year from
// SYSTEMTIME.
zip_fileinfo EntryInfo() {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  zip_fileinfo info = {};
  info.tmz_date.tm_sec = now.wSecond;
  info.tmz_date.tm_min = now.wMinute;
  info.tmz_date.tm_hour = now.wHour;
  info.tmz_date.tm_mday = now.wDay;
  info.tmz_date.tm_mon = now.wMonth - 1;
  info.tmz_date.tm_year = now.wYear;
  return info;
}

bool AddEntry(zipFile zip, const std::string& name) {
  const zip_fileinfo info = EntryInfo();
  // Each entry is deflated at the default level. The final 0 asks for no Zip64 extra field on the
  // entry.
  return zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                               Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
}

bool AddFile(zipFile zip, const std::string& name, const std::wstring& path) {
  const unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  bool ok = AddEntry(zip, name);
  std::vector<char> buffer(1 << 16);
  while (ok) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of zero bytes marks the end of the file.
    if (got == 0) break;
    ok = zipWriteInFileInZip(zip, buffer.data(), got) == ZIP_OK;
  }
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

bool AddText(zipFile zip, const std::string& name, const std::string& text) {
  if (!AddEntry(zip, name)) return false;
  // An empty report still creates an empty "report.txt" entry.
  const bool ok = text.empty() ||
                  zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())) == ZIP_OK;
  return zipCloseFileInZip(zip) == ZIP_OK && ok;
}

}  // namespace

bool WriteCrashArchive(const std::wstring& zipPath, const std::wstring& dumpPath,
                       const std::string& dumpEntry, const std::string& report) {
  zlib_filefunc64_def files;
  fill_win32_filefunc64W(&files);
  // The wide file functions let minizip open a wchar_t path; APPEND_STATUS_CREATE starts a new
  // archive.
  zipFile zip = zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, &files);
  if (!zip) return false;
  // Short-circuiting means the report is not added when the dump entry fails.
  const bool ok = AddFile(zip, dumpEntry, dumpPath) && AddText(zip, "report.txt", report);
  const bool closed = zipClose(zip, nullptr) == ZIP_OK;
  // A failed add or close deletes the half-written archive, so callers never see a broken zip.
  if (!(ok && closed)) {
    DeleteFileW(zipPath.c_str());
    return false;
  }
  return true;
}

}  // namespace qorvin::crash
