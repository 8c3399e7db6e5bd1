// make_update_release.exe: builds the demo release that the content server offers to the game
// box's update check. From the built program folder it makes a newer build of Lumora.dll (the
// same code with its version resource raised to 2.1.1.x, published zipped), a release notes
// file, and the demo package; then it writes the update service's answer with the "chkd" of
// every published file, computed with the content-id code the game box checks them with.
//
//   make_update_release.exe <program folder> <package exe> <output folder>
//
// It writes <output>\update\files\... and <output>\update\release.xml. The answer's "baseurl"
// holds "{BASE}", which the content server replaces with its own address per request.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <minizip/zip.h>
#include <minizip/iowin32.h>

#include "content_id.h"
#include "unique_handle.h"

namespace {

constexpr WORD kNewMinor = 1;  // 2.1.0.x becomes 2.1.1.x

bool ReadAll(const std::wstring& path, std::string* bytes) {
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return false;
  LARGE_INTEGER size{};
  bool ok = GetFileSizeEx(file.get(), &size) != 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    ok = bytes->empty() || (ReadFile(file.get(), bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) &&
                            read == bytes->size());
  }
  return ok;
}

bool WriteAll(const std::wstring& path, const std::string& bytes) {
  const qorvin::unique_file file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  return ok;
}

// Raises the third number of the file's version resource in place: the fixed version numbers
// and the "FileVersion"/"ProductVersion" texts that follow them ("2.1.0.7" -> "2.1.1.7", same
// length, so nothing in the image moves).
bool RaiseVersion(std::string* image, std::string* newProductVersion) {
  static const char kSignature[4] = {'\xBD', '\x04', '\xEF', '\xFE'};
  const size_t at = image->find(std::string(kSignature, 4));
  if (at == std::string::npos || at + 52 > image->size()) return false;
  auto dword = [&](size_t offset) {
    DWORD value = 0;
    std::memcpy(&value, image->data() + offset, 4);
    return value;
  };
  auto setLow = [&](size_t offset) {  // the LS dword: high word is the third number
    const DWORD value = (static_cast<DWORD>(kNewMinor) << 16) | (dword(offset) & 0xFFFF);
    std::memcpy(image->data() + offset, &value, 4);
  };
  const DWORD productMs = dword(at + 16);
  const DWORD oldProductLs = dword(at + 20);
  const DWORD oldFileLs = dword(at + 12);
  const DWORD fileMs = dword(at + 8);
  if (HIWORD(oldProductLs) >= kNewMinor) return false;
  setLow(at + 12);
  setLow(at + 20);
  auto text = [](DWORD ms, DWORD ls) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%u.%u.%u.%u", static_cast<unsigned>(HIWORD(ms)),
                  static_cast<unsigned>(LOWORD(ms)), static_cast<unsigned>(HIWORD(ls)), static_cast<unsigned>(LOWORD(ls)));
    return std::string(buffer);
  };
  auto wide = [](const std::string& narrow) {
    std::string bytes;
    for (char ch : narrow) {
      bytes += ch;
      bytes += '\0';
    }
    return bytes;
  };
  // The texts of the string table, after the fixed part.
  const std::pair<std::string, std::string> texts[] = {
      {text(fileMs, oldFileLs), text(fileMs, dword(at + 12))},
      {text(productMs, oldProductLs), text(productMs, dword(at + 20))}};
  for (const auto& [from, to] : texts) {
    const std::string needle = wide(from) + std::string(2, '\0');
    size_t where = at;
    while ((where = image->find(needle, where)) != std::string::npos && where < at + 4096) {
      image->replace(where, needle.size(), wide(to) + std::string(2, '\0'));
      where += needle.size();
    }
  }
  *newProductVersion = text(productMs, dword(at + 20));
  return true;
}

bool Zip(const std::wstring& path, const char* name, const std::string& bytes) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  zip_fileinfo info = {};
  bool ok = zipOpenNewFileInZip64(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 1) == ZIP_OK;
  ok = ok && zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK;
  ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::string Id(const std::wstring& path, int kind) { return qorvin::FileContentIdHex(path, kind); }

int Fail(const char* what) {
  std::fprintf(stderr, "make_update_release: %s\n", what);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return Fail("usage: make_update_release <program folder> <package exe> <output folder>");
  const std::wstring program = std::wstring(argv[1]) + L"\\";
  const std::wstring package = argv[2];
  const std::wstring update = std::wstring(argv[3]) + L"\\update";
  const std::wstring files = update + L"\\files\\";
  CreateDirectoryW(argv[3], nullptr);
  CreateDirectoryW(update.c_str(), nullptr);
  CreateDirectoryW(files.c_str(), nullptr);

  std::string core;
  if (!ReadAll(program + L"Lumora.dll", &core)) return Fail("cannot read Lumora.dll");
  std::string version;
  if (!RaiseVersion(&core, &version)) return Fail("Lumora.dll has no version to raise");
  const std::wstring newCore = files + L"Lumora.dll";  // kept for the id; only the zip is served
  if (!WriteAll(newCore, core) || !Zip(files + L"Lumora.zip", "Lumora.dll", core)) return Fail("cannot write Lumora");

  const std::string notes = "Qorvin game box " + version + "\r\n\r\nThis release was applied by LumoraUpdate.exe.\r\n";
  if (!WriteAll(files + L"ReleaseNotes.txt", notes)) return Fail("cannot write the release notes");

  std::string packageBytes;
  if (!ReadAll(package, &packageBytes) || !WriteAll(files + L"demo_update_package.exe", packageBytes)) {
    return Fail("cannot copy the package");
  }

  // Kinds: 6 a zipped file to replace, 2 a file to replace, 1 a package to run. The zipped
  // file's id is the id of the file inside, which is what gets installed.
  struct Entry {
    const char* kind;
    const char* param;
    const char* path;
    const char* url;
    std::string chkd;
    int t;
  } entries[] = {
      {"6", "", "Program\\Lumora.dll", "Lumora.zip", Id(newCore, 2), 2},
      {"2", "", "Program\\ReleaseNotes.txt", "ReleaseNotes.txt", Id(files + L"ReleaseNotes.txt", 1), 1},
      {"1", "/S", "Program\\demo_update_package.exe", "demo_update_package.exe",
       Id(files + L"demo_update_package.exe", 1), 1},
  };
  // "dltype" 0: the files come through the download library, whose progress the update page shows.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<update_info><mode>1</mode><reboot>1</reboot>"
      "<baseurl>{BASE}/update/files/</baseurl><dltype>0</dltype><version>" + version + "</version><filelist>";
  for (const Entry& e : entries) {
    if (e.chkd.size() != 40 || e.chkd == std::string(40, '0')) return Fail("a published file has no id");
    xml += "<file><type>" + std::string(e.kind) + "</type><param>" + e.param + "</param><path>" + e.path +
           "</path><url>" + e.url + "</url><chkd t=\"" + std::to_string(e.t) + "\">" + e.chkd + "</chkd></file>";
  }
  xml += "</filelist></update_info>\r\n";
  if (!WriteAll(update + L"\\release.xml", xml)) return Fail("cannot write the answer");
  std::printf("release %s: %zu files\n", version.c_str(), sizeof(entries) / sizeof(entries[0]));
  return 0;
}
