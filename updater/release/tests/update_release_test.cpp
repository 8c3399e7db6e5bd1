// The demo release as the game box meets it: make_update_release builds it from a program folder
// (a Lumora.dll whose version it raises, the package), and content_server.exe answers the update
// check with it. What must hold: every "chkd" is the id the game box computes for the file it
// will install (for the zip, the file inside it), the new Lumora.dll carries the raised version,
// and the answer names the server's own address.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include <minizip/unzip.h>
#include <minizip/iowin32.h>

#include "child_process.h"
#include "content_id.h"
#include "http_test_server.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

std::string ProductVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::string();
  std::string block(size, '\0');
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return std::string();
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return std::string();
  return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionMS)) +
         "." + std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionLS));
}

// The one entry of a zip archive, or "" when it has not exactly one.
std::string OnlyEntry(const std::wstring& zip, std::string* name) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  unzFile file = unzOpen2_64(zip.c_str(), &io);
  if (!file) return std::string();
  std::string bytes;
  unz_global_info64 global{};
  char entry[260] = {};
  unz_file_info64 info{};
  if (unzGetGlobalInfo64(file, &global) == UNZ_OK && global.number_entry == 1 && unzGoToFirstFile(file) == UNZ_OK &&
      unzGetCurrentFileInfo64(file, &info, entry, sizeof entry, nullptr, 0, nullptr, 0) == UNZ_OK &&
      unzOpenCurrentFile(file) == UNZ_OK) {
    bytes.resize(static_cast<size_t>(info.uncompressed_size));
    if (unzReadCurrentFile(file, bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size()))
      bytes.clear();
    unzCloseCurrentFile(file);
    *name = entry;
  }
  unzClose(file);
  return bytes;
}

int Get(const std::string& url, std::string* body) {
  body->clear();
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return 0;
  int status = 0;
  HINTERNET request =
      InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (request) {
    DWORD code = 0, size = sizeof code;
    if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
      status = static_cast<int>(code);
    char buffer[4096];
    DWORD got = 0;
    while (InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0) body->append(buffer, got);
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  return status;
}

bool MakeRelease(const std::wstring& arguments, std::string* output, DWORD* code) {
  ChildProcess child;
  if (!child.Start(L"\"" + ModuleDir() + L"make_update_release.exe\" " + arguments, nullptr, true)) return false;
  if (!child.Wait(120000)) return false;
  *output = child.Output();
  *code = child.ExitCode();
  return true;
}

}  // namespace

TEST(UpdateRelease, PublishedIdsDescribeTheInstalledFilesAndTheServerAnswersWithThem) {
  ScratchDir dir(L"release");
  const std::wstring program = dir / L"Program";
  const std::wstring tree = dir / L"tree";
  CreateDirectoryW(program.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW((ModuleDir() + L"Lumora.dll").c_str(), (program + L"\\Lumora.dll").c_str(), FALSE));
  const std::string oldVersion = ProductVersion(program + L"\\Lumora.dll");
  ASSERT_TRUE(std::regex_match(oldVersion, std::regex("\\d+\\.\\d+\\.0\\.\\d+"))) << oldVersion;

  std::string output;
  DWORD code = 1;
  ASSERT_TRUE(MakeRelease(L"\"" + program + L"\" \"" + ModuleDir() + L"demo_update_package.exe\" \"" + tree + L"\"", &output,
                  &code));
  ASSERT_EQ(0u, code) << output;
  const std::wstring files = tree + L"\\update\\files\\";
  const std::string newVersion = ProductVersion(files + L"Lumora.dll");
  EXPECT_EQ(oldVersion.substr(0, oldVersion.find('.', oldVersion.find('.') + 1)) + ".1.0", newVersion);

  std::string xml;
  ASSERT_TRUE(ReadFileBytes(tree + L"\\update\\release.xml", &xml));
  EXPECT_NE(std::string::npos, xml.find("<version>" + newVersion + "</version>"));
  // Each file element: its kind, path, url and id; the id matches what the game box installs.
  const std::regex element("<file><type>(\\d)</type><param>[^<]*</param><path>([^<]+)</path><url>([^<]+)</url>"
                           "<chkd t=\"(\\d)\">([0-9A-F]{40})</chkd></file>");
  int count = 0;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator(); ++it, ++count) {
    const std::smatch& m = *it;
    SCOPED_TRACE(m[2].str());
    const std::wstring url(m[3].first, m[3].second);
    const int kind = std::stoi(m[1].str());
    const int t = std::stoi(m[4].str());
    std::wstring installed = files + url;
    if (kind & 4) {
      std::string name;
      const std::string inside = OnlyEntry(files + url, &name);
      ASSERT_FALSE(inside.empty());
      const std::string path = m[2].str();
      EXPECT_EQ(path.substr(path.find_last_of('\\') + 1), name);
      installed = dir / L"unpacked";
      ASSERT_TRUE(WriteFileBytes(installed, inside));
    }
    EXPECT_TRUE(FileMatchesContentId(installed, t, m[5].str()));
  }
  EXPECT_EQ(3, count) << xml;

  // A program folder whose Lumora.dll has already been raised makes no release.
  ASSERT_TRUE(CopyFileW((files + L"Lumora.dll").c_str(), (program + L"\\Lumora.dll").c_str(), FALSE));
  ASSERT_TRUE(MakeRelease(L"\"" + program + L"\" \"" + ModuleDir() + L"demo_update_package.exe\" \"" + (dir / L"again") + L"\"",
                  &output, &code));
  EXPECT_NE(0u, code);

  // The update service hands out this release with its own address in front of the file names.
  uint16_t port = 0;
  {
    HttpTestServer probe;  // a free port
    port = probe.port();
  }
  const std::wstring ready = dir / L"ready";
  const std::wstring stop = dir / L"stop";
  ChildProcess server;
  ASSERT_TRUE(server.Start(L"\"" + ModuleDir() + L"content_server.exe\" --root \"" + tree + L"\" --port " +
                               std::to_wstring(port) + L" --log \"" + (dir / L"stat.log") + L"\" --data \"" +
                               (dir / L"data") + L"\" --ready-file \"" + ready + L"\" --stop-file \"" + stop + L"\"",
                           nullptr, true));
  for (int i = 0; i < 600 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES && server.Running(); ++i)
    Sleep(50);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string body;
  EXPECT_EQ(200, Get(base + "/check_hall_update.fcg?ver=2.1.0.0&pid=P&cpid=1123&type=1", &body));
  EXPECT_NE(std::string::npos, body.find("<baseurl>" + base + "/update/files/</baseurl>")) << body;
  EXPECT_EQ(std::string::npos, body.find("{BASE}"));
  std::string served, published;
  EXPECT_EQ(200, Get(base + "/update/files/ReleaseNotes.txt", &served));
  ASSERT_TRUE(ReadFileBytes(files + L"ReleaseNotes.txt", &published));
  EXPECT_EQ(published, served);
  ASSERT_TRUE(WriteFileBytes(stop, ""));
  EXPECT_TRUE(server.Wait(30000));
}
