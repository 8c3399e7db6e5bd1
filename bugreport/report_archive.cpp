// Finding, checking and reading the crash archive, and naming it in the request (see
// report_archive.h).
#include "report_archive.h"

#include <windows.h>

#include <cwchar>

#include "device_names.h"
#include "text_convert.h"
#include "unique_handle.h"

namespace qorvin::bugreport {
namespace {

constexpr size_t kMaxObjectChars = 511;

bool IsPlainFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  if (qorvin::IsDeviceName(name)) return false;  // "CON.zip" would open the console
  for (wchar_t ch : name) {
    if (ch < 0x20 || wcschr(L"\\/:*?\"<>|", ch)) return false;
  }
  // Windows drops trailing dots and blanks, which would name another file.
  return name.back() != L'.' && name.back() != L' ';
}

}  // namespace

bool ArchiveFromCommandLine(const std::string& commandLine, const std::wstring& tempFolder,
                            ReportArchive* archive) {
  const std::wstring name = FromCodePage(CP_ACP, commandLine);
  if (!IsPlainFileName(name) || name.size() + 4 > kMaxNameChars || tempFolder.empty()) {
    return false;
  }
  archive->name = commandLine;
  archive->path = tempFolder + name + L".zip";
  return true;
}

bool ArchiveIsSendable(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  const uint64_t size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return size <= kMaxArchiveBytes;
}

ReadResult ReadArchive(const std::wstring& path, std::string* bytes) {
  bytes->clear();
  // Opened without following a link, and checked again on the handle: the file may have been
  // replaced since it was first looked at.
  unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return ReadResult::kCannotOpen;
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!GetFileInformationByHandle(file.get(), &info)) return ReadResult::kCannotOpen;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return ReadResult::kRefused;
  }
  const uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > kMaxArchiveBytes) return ReadResult::kRefused;
  if (size == 0) OutputDebugStringA("open file failed");
  bytes->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes->size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), &(*bytes)[done], static_cast<DWORD>(bytes->size() - done), &got,
                  nullptr) ||
        got == 0) {
      break;
    }
    done += got;
  }
  bytes->resize(done);  // a file that shrank while being read is sent as far as it went
  return ReadResult::kOk;
}

std::wstring ReportObjectName(const std::wstring& peerId, const std::wstring& version,
                              const std::string& name) {
  std::wstring object = L"gen_pgv_stat.fcg?u=111&u1=" + peerId + L"&u2=" + version + L"&u3=";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char ch : name) {
    if (ch <= 0x20 || ch >= 0x7f || ch == '&' || ch == '#' || ch == '%' || ch == '+') {
      object += L'%';
      object += static_cast<wchar_t>(kHex[ch >> 4]);
      object += static_cast<wchar_t>(kHex[ch & 15]);
    } else {
      object += static_cast<wchar_t>(ch);
    }
  }
  if (object.size() > kMaxObjectChars) object.resize(kMaxObjectChars);
  return object;
}

}  // namespace qorvin::bugreport
