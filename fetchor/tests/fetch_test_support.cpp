// Shared ground of the download engine's tests (see fetch_test_support.h).
#include "fetch_test_support.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <memory>

#include "package_check.h"
#include "zip_fixture.h"

using namespace qorvin::testing;

namespace fetch_test {
namespace {

// Allocated in the environment's SetUp and deleted in TearDown, so the server, the scratch folder
// and the package bytes outlast every test.
struct Shared {
  std::unique_ptr<HttpTestServer> server;
  std::unique_ptr<ScratchDir> dir;
  std::string package;
};
Shared* g_shared = nullptr;

// The result is ignored, because a missing key is the usual case.
void DeleteTree(HKEY root, const wchar_t* key) { RegDeleteTreeW(root, key); }

// Before anything else uses the engine: cancel, pause, continue and Uninit do nothing until the
// first DownloadFile, and the download folder is there from the first call on.
void CheckTheEngineBeforeItsFirstDownload() {
  // Nothing may have loaded the library yet, or the checks below that these calls do nothing
  // before the first DownloadFile would prove nothing.
  ASSERT_FALSE(CFileDownloadManager::bLoaded);
  EXPECT_EQ(0, CFileDownloadManager::CancelDownloadFile("http://127.0.0.1/none"));
  EXPECT_EQ(0, CFileDownloadManager::PauseDownloadFile("http://127.0.0.1/none"));
  EXPECT_EQ(0, CFileDownloadManager::ContinueDownloadFile("http://127.0.0.1/none"));
  EXPECT_EQ(0, CFileDownloadManager::Uninit());
  EXPECT_FALSE(CFileDownloadManager::bLoaded);

  // Roaming application data + "\Nimbra\", created, computed once.
  const std::string& folder = CFileDownloadManager::GetDownloadTempPath();
  // The path must be longer than 8 so substr can take its last eight characters, the length of
  // "\Nimbra\".
  ASSERT_GT(folder.size(), 8u);
  EXPECT_EQ("\\Nimbra\\", folder.substr(folder.size() - 8));
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(Wide(folder).c_str()));
  // Getting the same address from both calls shows the path is kept once, not rebuilt on each
  // call.
  EXPECT_EQ(&folder, &CFileDownloadManager::GetDownloadTempPath());

  Recorder r;
  Server().Route("/first", Answer(200, "first"));
  // Type 2 with an empty save path; the test only needs it to reach status 2 or 6, with bLoaded
  // turning true on the way.
  Download(&r, Url("/first"), "", 2);
  EXPECT_TRUE(CFileDownloadManager::bLoaded);
  EXPECT_TRUE(r.WaitFinal(Url("/first")));
}

class FetchorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The settings file and QORVIN_DEPLOY_INI are written before the engine is first used, because
    // it reads them only once in the process.
    g_shared = new Shared;
    g_shared->server = std::make_unique<HttpTestServer>();
    ASSERT_TRUE(g_shared->server->ok());
    g_shared->dir = std::make_unique<ScratchDir>(L"fenv");
    const ScratchDir& dir = *g_shared->dir;

    // The package the download server publishes: the stand-in library, zipped.
    std::string dll;
    // The library next to the test program is zipped as tp.zip, and the settings demand the
    // checksum of that zip, so the package the server publishes passes the engine's check.
    ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"download_interface.dll", &dll));
    ASSERT_TRUE(WriteZip(dir / L"tp.zip", {{"download_interface.dll", dll}}));
    ASSERT_TRUE(ReadFileBytes(dir / L"tp.zip", &g_shared->package));
    const std::wstring sha = qorvin::fetchor::FileSha256(dir / L"tp.zip");
    ASSERT_EQ(64u, sha.size());

    const std::string ini = "[Servers]\r\nDownloadServer=127.0.0.1:" +
                            std::to_string(g_shared->server->port()) +
                            "\r\n[Download]\r\nLibraryPackageSha256=" + Narrow(sha) +
                            "\r\nPlainHttpMaxBytes=" + std::to_string(kTestBodyCap) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(dir / L"Deploy.ini", ini));
    ASSERT_TRUE(SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", (dir / L"Deploy.ini").c_str()));
    // Clears candidates left in the registry or local application data, so the first download
    // starts only from what this program sets up.
    ClearLibraryCandidates();
    CheckTheEngineBeforeItsFirstDownload();
  }
  void TearDown() override {
    // Uninit runs first, so the engine has stopped before the server and the scratch folder are
    // destroyed along with g_shared.
    CFileDownloadManager::Uninit();
    ClearLibraryCandidates();
    delete g_shared;
    g_shared = nullptr;
  }
};

::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new FetchorEnvironment);

}  // namespace

HttpTestServer& Server() { return *g_shared->server; }
std::string Url(const std::string& path) { return Server().base() + path; }
const std::string& PackageBytes() { return g_shared->package; }

HttpResponse Answer(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

HttpResponse Slow(std::string body, unsigned piece, unsigned delayMs) {
  HttpResponse r = Answer(200, std::move(body));
  r.chunkBytes = piece;
  r.chunkDelayMs = delayMs;
  return r;
}

std::string Bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // With seed 0 the bytes start 0, 167, 78 (334 & 255); seed 1 starts at 29. The i >> 13 term
  // shifts the pattern every 8192 bytes, so a body does not simply repeat every 256 bytes.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 167 + seed * 29 + (i >> 13)) & 0xFF);
  return s;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return std::string();
  // Two passes: a sizing call with no buffer, then the conversion into a string of exactly that
  // size. Empty text returns early so the sizing call is never asked about zero characters.
  const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr,
                      nullptr);
  return out;
}

std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
  return out;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // All pending messages are dispatched before done is tested, so notifications posted to this
    // thread have already run when the condition is checked.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    // Unsigned subtraction stays correct across a GetTickCount wraparound, and the final done()
    // still counts a condition met right at the deadline.
    if (GetTickCount() - start >= timeoutMs) return done();
    // Waits at most 20 ms and wakes early on any new input, so the loop does not spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

void PumpFor(DWORD ms) {
  PumpUntil([] { return false; }, ms);
}

void Recorder::OnDownloadEvent(FileDownloadInfo* info) {
  // A copy is stored, and it is stored before the hook runs, so Count called inside the hook
  // already includes this event.
  events.push_back(*info);
  if (hook) hook(*info);
}

const FileDownloadInfo* Recorder::Final(const std::string& url) const {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    // Searches newest first, so a later success or failure for the same URL wins over an earlier
    // one.
    if (it->url == url && (it->status == 2 || it->status == 6)) return &*it;
  }
  return nullptr;
}

int Recorder::Count(const std::string& url, int status) const {
  int n = 0;
  for (const FileDownloadInfo& e : events) {
    // A negative status counts every notification for the URL.
    if (e.url == url && (status < 0 || e.status == status)) ++n;
  }
  return n;
}

bool Recorder::WaitFinal(const std::string& url, DWORD timeoutMs) {
  return PumpUntil([&] { return Final(url) != nullptr; }, timeoutMs);
}

void Download(Recorder* event, const std::string& url, const std::string& savePath, int type) {
  FileDownloadSetting setting;
  setting.url = url;
  setting.type = type;
  setting.savePath = savePath;
  // DownloadFile must accept the request with 0; a refusal marks the calling test failed but does
  // not stop it.
  EXPECT_EQ(0, CFileDownloadManager::DownloadFile(event, &setting));
}

void SetRegistryText(HKEY root, const wchar_t* key, const wchar_t* name,
                     const std::wstring& value) {
  // The size includes the terminating null, as REG_SZ data requires.
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeyValueW(root, key, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))));
}

std::wstring LocalAppData() {
  wchar_t path[MAX_PATH] = {};
  // The result is ignored: if the call fails, path stays zeroed and "" is returned.
  SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
  return path;
}

void ClearLibraryCandidates() {
  DeleteTree(HKEY_LOCAL_MACHINE, L"Software\\Brambleworks");
  DeleteTree(HKEY_CURRENT_USER, L"Software\\Brambleworks");
  // The unpacked package folder lives under local application data; removing it means no library
  // unpacked by an earlier test can be found.
  RemoveTree(LocalAppData() + L"\\Brambleworks");
}

LibraryInstall::LibraryInstall(const std::wstring& sourceDll) {
  // Passing FALSE overwrites an existing file. DllPath works here because dir_ is declared before
  // ok_ and is built before this body runs.
  ok_ = CopyFileW(sourceDll.c_str(), DllPath().c_str(), FALSE) != 0;
  SetRegistryText(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", L"file_path", DllPath());
}

LibraryInstall::~LibraryInstall() {
  // Only the registry value is removed here; dir_ is destroyed after this body and takes the
  // folder and the copied library with it.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Brambleworks\\DS\\Ver1", L"file_path");
}

}  // namespace fetch_test
