// The module update's flows as the skin drives them, against the real download engine and a
// local server answering as the update service: the events of both flows in order, the files
// that differ and only those downloaded, zips unpacked, the instruction file and the start of
// the update program; and the answers that must stop an update: a wrong content id, a path that
// leaves the install, a failed check.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "content_id.h"
#include "deploy_settings.h"
#include "document_signer.h"
#include "http_test_server.h"
#include "install_seal.h"
#include "module_update.h"
#include "test_paths.h"
#include "zip_fixture.h"

using namespace qorvin;
using namespace qorvin::core;
using namespace qorvin::testing;

namespace {

// The keys these tests pin go to settings of this program's own.
const bool kPrivateSettings = qorvin::testing::UsePrivateDeploySettings();

// Maps each wide character to the char of its low byte, one for one, with no code-page conversion;
// it turns the scratch paths into the ANSI strings that the environment and the profile functions
// take, and turns event names into text for comparison.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) out += static_cast<char>(ch);
  return out;
}

// The download engine delivers its notifications as window messages on this thread, so a test must
// dispatch messages itself while it waits; this polls `done` every 10 ms and gives false once more
// than timeoutMs have passed. The unsigned DWORD subtraction still gives the elapsed time when the
// tick count wraps.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(10);
  }
  return true;
}

// Reads one key of the instruction file; a missing file, section or key gives "", and a value
// longer than 1023 characters comes back cut to that length.
std::string Ini(const std::wstring& path, const char* section, const char* key) {
  char buffer[1024] = {};
  GetPrivateProfileStringA(section, key, "", buffer, sizeof(buffer), Narrow(path).c_str());
  return buffer;
}

// Stands in for the core and records each event as its name, followed by a space and param1 when
// that is a VT_I4, e.g. "HallAutoUpdateFailed 1". Events whose names contain "DownloadStatus" are
// not kept, so the recorded sequence does not depend on how many progress reports the downloads
// produce.
class Recorder : public ModuleUpdateOwner {
 public:
  void RaiseUpdateEvent(const wchar_t* event, const VARIANT* param1, const VARIANT*) override {
    std::string line = Narrow(event);
    if (param1 && param1->vt == VT_I4) line += " " + std::to_string(param1->lVal);
    if (Narrow(event).find("DownloadStatus") == std::string::npos) events.push_back(line);
  }
  // Notes only whether the decoded answer has an "update_info" key, and hands back VT_EMPTY, which
  // the interface allows for an answer that cannot be converted.
  void AnswerToScript(const ZkDataRef& answer, VARIANT* result) override {
    answered = !answer.empty() && answer.HasKey("update_info");
    VariantInit(result);
  }
  // Ends each event with ";", the form the expected strings use, e.g. "HallManualUpdateSvrResp
  // 1;HallManualUpdateFailed 0;".
  std::string Joined() const {
    std::string all;
    for (const std::string& e : events) all += e + ";";
    return all;
  }
  std::vector<std::string> events;
  bool answered = false;
};

// One "file" element as a test writes it; t defaults to "1" (content id) and param to empty.
struct FileSpec {
  FileSpec(std::string kind_, std::string path_, std::string url_, std::string chkd_, std::string t_ = "1",
           std::string param_ = "")
      : kind(std::move(kind_)), path(std::move(path_)), url(std::move(url_)), chkd(std::move(chkd_)),
        t(std::move(t_)), param(std::move(param_)) {}
  std::string kind;
  std::string path;
  std::string url;
  std::string chkd;
  std::string t;
  std::string param;
};

HttpResponse Ok(const std::string& body) {
  HttpResponse response;
  response.body = body;
  return response;
}

// Builds the service's XML answer: mode, reboot, baseurl, dltype fixed at 2, then one file element
// per spec, with chkd's t attribute. Values are pasted in without escaping, so a spec must not
// hold XML special characters.
std::string Answer(int mode, int reboot, const std::string& baseUrl, const std::vector<FileSpec>& files) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?><update_info><mode>" + std::to_string(mode) +
                    "</mode><reboot>" + std::to_string(reboot) + "</reboot><baseurl>" + baseUrl +
                    "</baseurl><dltype>2</dltype><filelist>";
  for (const FileSpec& f : files) {
    xml += "<file><type>" + f.kind + "</type><param>" + f.param + "</param><path>" + f.path + "</path><url>" +
           f.url + "</url><chkd t=\"" + f.t + "\">" + f.chkd + "</chkd></file>";
  }
  return xml + "</filelist></update_info>";
}

// Gets the expected chkd by writing the bytes to a scratch file and asking FileContentIdHex for
// kind 1, so the expected value and the checked one are computed the same way.
std::string Sha1Hex(const std::string& bytes) {
  ScratchDir dir(L"sha");
  WriteFileBytes(dir / L"f", bytes);
  return FileContentIdHex(dir / L"f", 1);
}

// One install, one update service and one module update per test.
class ModuleUpdateTest : public ::testing::Test {
 protected:
  // Lays out an install root whose Program folder holds update_program_stub.exe copied as
  // LumoraUpdate.exe, same.txt already matching its published content, and a.txt with old content.
  // temp_ plays the download engine's temporary folder, which receives the instruction file and
  // the Qorvinia_Update folders.
  void SetUp() override {
    ASSERT_TRUE(server_.ok());
    ASSERT_TRUE(SUCCEEDED(zkdata_.Load((ModuleDir() + L"zkdata.dll").c_str())));
    root_ = dir_ / L"Root\\";
    program_ = root_ + L"Program";
    temp_ = dir_ / L"Temp\\";
    CreateDirectoryW(root_.c_str(), nullptr);
    CreateDirectoryW(program_.c_str(), nullptr);
    CreateDirectoryW(temp_.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"update_program_stub.exe").c_str(),
                          (program_ + L"\\LumoraUpdate.exe").c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\same.txt", "same"));
    ASSERT_TRUE(WriteFileBytes(program_ + L"\\a.txt", "old a"));
  }
  // Destroys the module update before CFileDownloadManager::Uninit, the same order the
  // failure-case loop uses between its cases.
  void TearDown() override {
    update_.reset();
    CFileDownloadManager::Uninit();
  }

  // Replaces any earlier object, because assigning update_ destroys the old one. An empty host
  // means the local server. productVersion becomes the ver parameter of the check, and fileVersion
  // becomes CurVer in the instruction file.
  CModuleUpdate& Make(const std::string& host = "") {
    ModuleUpdateEnvironment env;
    env.installRoot = Narrow(root_);
    env.programFolder = Narrow(program_);
    env.launchExePath = Narrow(program_) + "\\Qorvin.exe";
    env.launchExeParam = "-starttype lnk ";
    env.fileVersion = "1.0.0.7";
    env.productVersion = "1.0.0.0";
    env.peerId = "PEER0001";
    env.updateHost = host.empty() ? "127.0.0.1:" + std::to_string(server_.port()) : host;
    env.tempPath = Narrow(temp_);
    env.newValue = [this] { return ZkDataRef::Create(zkdata_); };
    update_ = std::make_unique<CModuleUpdate>(std::move(env));
    return *update_;
  }

  // The service answers with `answer`; the published files are served under /files/.
  void Publish(const std::string& answer) {
    // Every check request is answered with this body.
    server_.Route("/check_hall_update.fcg", Ok(answer));
  }
  void Serve(const std::string& name, const std::string& bytes) { server_.Route("/files/" + name, Ok(bytes)); }
  // The answer's baseurl; file urls given as bare names ("a.txt") are served under it.
  std::string Base() const { return server_.base() + "/files/"; }
  std::string Calls() const {
    std::string calls;
    // The stub run as the update program leaves its log here; an empty result means it was never
    // started.
    ReadFileBytes(program_ + L"\\calls.log", &calls);
    return calls;
  }
  std::wstring IniPath() const { return temp_ + L"Qorvinia.ini"; }

  // The usual release: a changed file, a zipped file, a package, and two files that need no
  // download (one already current, one the service marks as absent).
  std::vector<FileSpec> Release() {
    // a.txt (kind 2) has changed; b.dll is kind 6, a zip unpacked before replacing, and its chkd
    // describes the unpacked b.dll, not the zip; setup.exe is a kind 1 package run with "/S".
    // same.txt already matches, and absent.txt is never served; the test checks that neither is
    // requested.
    std::string zip;
    WriteZip(dir_ / L"b.zip", {{"b.dll", "new b"}});
    ReadFileBytes(dir_ / L"b.zip", &zip);
    Serve("a.txt", "new a");
    Serve("b.zip", zip);
    Serve("setup.exe", "package bytes");
    return {{"2", "Program\\a.txt", "a.txt", Sha1Hex("new a")},
            {"6", "Program\\sub\\b.dll", Base() + "b.zip", Sha1Hex("new b")},
            {"1", "Update\\setup.exe", "setup.exe", Sha1Hex("package bytes"), "1", "/S"},
            {"2", "Program\\same.txt", "same.txt", Sha1Hex("same")},
            {"2", "Program\\absent.txt", "absent.txt", std::string(40, '0')}};
  }

  HttpTestServer server_;
  ScratchDir dir_{L"mu"};
  ZkDataModule zkdata_;
  std::wstring root_, program_, temp_;
  std::unique_ptr<CModuleUpdate> update_;
  // owner_ is declared after update_, so member destruction alone would end owner_ first; TearDown
  // therefore resets update_ explicitly.
  Recorder owner_;
};

}  // namespace

TEST_F(ModuleUpdateTest, AutomaticFlowDownloadsWhatDiffersAndStartsTheUpdateProgram) {
  Publish(Answer(1, 1, Base(), Release()));
  CModuleUpdate& update = Make();
  update.CheckAutoUpdate(&owner_);
  // State 1 as soon as the check is sent, before any message is pumped; state 6 follows once the
  // update program has been started.
  EXPECT_EQ(1, update.state());
  ASSERT_TRUE(PumpUntil([&] { return update.state() == 6; })) << owner_.Joined();
  EXPECT_EQ("HallAutoUpdateSvrResp 1;HallAutoUpdateDownloadBegin;HallAutoUpdateExecBegin;", owner_.Joined());

  const std::vector<HttpRequest> requests = server_.Requests();
  ASSERT_FALSE(requests.empty());
  const std::string& query = requests[0].query;
  EXPECT_EQ(0u, query.find("ver=1.0.0.0&pid=PEER0001&cpid=1")) << query;
  // "&type=0" is 7 characters, so finding it at size - 7 means it ends the query; the manual
  // check's query lacks it (see the manual test).
  EXPECT_EQ(query.size() - 7, query.find("&type=0")) << query;
  EXPECT_EQ(0u, server_.RequestCount("/files/same.txt"));
  EXPECT_EQ(0u, server_.RequestCount("/files/absent.txt"));

  const std::wstring ini = IniPath();
  const std::string temp = Narrow(temp_);
  EXPECT_EQ(Narrow(root_), Ini(ini, "BasicInfo", "DestPath"));
  EXPECT_EQ(temp + "Qorvinia_Update\\Unpack\\", Ini(ini, "BasicInfo", "UnpackPath"));
  EXPECT_EQ("1", Ini(ini, "BasicInfo", "Flag"));
  EXPECT_EQ("1", Ini(ini, "BasicInfo", "Mode"));
  EXPECT_EQ("1", Ini(ini, "BasicInfo", "Valid"));
  EXPECT_EQ("1.0.0.7", Ini(ini, "BasicInfo", "CurVer"));
  // FileReplace numbers only the downloaded files, in answer order: a.txt is file_0 and the
  // unpacked b.dll is file_1. same.txt and absent.txt get no entry, so file_2 reads "".
  EXPECT_EQ(temp + "Qorvinia_Update\\Download\\Program\\a.txt", Ini(ini, "FileReplace", "file_0.src"));
  EXPECT_EQ(Narrow(root_) + "Program\\a.txt", Ini(ini, "FileReplace", "file_0.dst"));
  EXPECT_EQ(temp + "Qorvinia_Update\\Unpack\\Program\\sub\\b.dll", Ini(ini, "FileReplace", "file_1.src"));
  EXPECT_EQ(Sha1Hex("new b"), Ini(ini, "FileReplace", "file_1.chkd"));
  EXPECT_EQ("", Ini(ini, "FileReplace", "file_2.src"));
  EXPECT_EQ(temp + "Qorvinia_Update\\Download\\Update\\setup.exe", Ini(ini, "PackInstall", "file_0.src"));
  EXPECT_EQ("/S", Ini(ini, "PackInstall", "file_0.param"));
  std::string unpacked;
  EXPECT_TRUE(ReadFileBytes(temp_ + L"Qorvinia_Update\\Unpack\\Program\\sub\\b.dll", &unpacked));
  EXPECT_EQ("new b", unpacked);
  ASSERT_TRUE(PumpUntil([&] { return !Calls().empty(); }, 20000));
  // The stub's log line carries this process's id and the quoted instruction path.
  EXPECT_EQ("16 " + std::to_string(GetCurrentProcessId()) + " \"" + Narrow(ini) + "\"\n", Calls());
}

// The manual check raises the mode and gives the skin the decoded answer, but it collects no files
// and downloads nothing until DownloadLatestVersion.
TEST_F(ModuleUpdateTest, ManualFlowWaitsForTheSkinAtEachStep) {
  Publish(Answer(1, 0, Base(), Release()));
  CModuleUpdate& update = Make();
  update.GetLatestVersion(&owner_);
  ASSERT_TRUE(PumpUntil([&] { return !owner_.events.empty(); }));
  EXPECT_EQ("HallManualUpdateSvrResp 1;", owner_.Joined());
  EXPECT_TRUE(owner_.answered);
  EXPECT_TRUE(update.files().empty());  // counted, not collected
  EXPECT_EQ(std::string::npos, server_.Requests()[0].query.find("&type=0"));

  // Installing before the files are downloaded is refused, and the skin is told.
  const int checked = update.state();
  // With no downloaded files, InstallLatestVersion raises HallManualUpdateFailed 0 and leaves the
  // state and the disk unchanged.
  update.InstallLatestVersion();
  EXPECT_EQ("HallManualUpdateSvrResp 1;HallManualUpdateFailed 0;", owner_.Joined());
  EXPECT_EQ(checked, update.state());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(IniPath().c_str()));
  owner_.events.clear();

  update.DownloadLatestVersion();
  ASSERT_TRUE(PumpUntil([&] { return update.state() == 4; })) << owner_.Joined();
  EXPECT_EQ("HallManualUpdateDownloadBegin;HallManualUpdateFileReady;", owner_.Joined());
  // The three downloaded entries: a.txt, b.dll and setup.exe.
  EXPECT_EQ(3u, update.files().size());
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(IniPath().c_str()));

  update.InstallLatestVersion();
  EXPECT_EQ(6, update.state());
  // Flag is 0 here, where the answer had reboot 0 and the flow was manual; the automatic test with
  // reboot 1 reads 1.
  EXPECT_EQ("0", Ini(IniPath(), "BasicInfo", "Flag"));
  ASSERT_TRUE(PumpUntil([&] { return !Calls().empty(); }, 20000));
}

// Mode 2 downloads and writes the instruction file but stops at state 4 without starting anything.
// A second object then plays the next start.
TEST_F(ModuleUpdateTest, AnUpdateForTheNextStartIsStartedBySubinitOnce) {
  Publish(Answer(2, 1, Base(), Release()));
  CModuleUpdate& update = Make();
  update.CheckAutoUpdate(&owner_);
  ASSERT_TRUE(PumpUntil([&] { return update.state() == 4; })) << owner_.Joined();
  EXPECT_EQ("HallAutoUpdateSvrResp 2;", owner_.Joined());
  EXPECT_EQ("2", Ini(IniPath(), "BasicInfo", "Mode"));
  EXPECT_TRUE(Calls().empty());

  // The next start: an install whose core already has the new version skips it.
  CModuleUpdate& next = Make();
  // Starting the program marks the instructions Valid 0, so the second call finds nothing to
  // start.
  EXPECT_TRUE(next.PendingUpdateAtStart());
  EXPECT_EQ("0", Ini(IniPath(), "BasicInfo", "Valid"));
  EXPECT_FALSE(next.PendingUpdateAtStart());
  ASSERT_TRUE(PumpUntil([&] { return !Calls().empty(); }, 20000));
  WritePrivateProfileStringA("BasicInfo", "Valid", "1", Narrow(IniPath()).c_str());
  WritePrivateProfileStringA("BasicInfo", "CurVer", "1.0.0.6", Narrow(IniPath()).c_str());
  // The seal is renewed after the edits; an unsealed or changed file would be deleted as planted
  // (see the next test).
  ASSERT_TRUE(trust::SealInstructionFile(IniPath()));
  EXPECT_FALSE(next.PendingUpdateAtStart());
}

// Instructions and journals that this install did not seal (a file that arrived from elsewhere
// under their names) are deleted at start, and the update program is never started for them.
TEST_F(ModuleUpdateTest, PlantedInstructionsAndJournalsAreDeletedAtStartAndNothingRuns) {
  CModuleUpdate& update = Make();
  const std::string ini = Narrow(IniPath());
  struct Case {
    const char* name;
    bool ini, journal, sealed;
  } const cases[] = {
      {"instructions for the next start", true, false, false},
      {"instructions and a journal", true, true, false},
      {"a journal alone", false, true, false},
      {"a sealed file whose seal no longer fits", true, false, true},
  };
  // Each case begins with no instruction file; the last case edits LaunchExePath after sealing, so
  // the seal no longer fits.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(IniPath().c_str());
    if (c.ini) {
      WritePrivateProfileStringA("BasicInfo", "Mode", "2", ini.c_str());
      WritePrivateProfileStringA("BasicInfo", "Valid", "1", ini.c_str());
      WritePrivateProfileStringA("BasicInfo", "CurVer", "1.0.0.7", ini.c_str());
      WritePrivateProfileStringA("BasicInfo", "Flag", "1", ini.c_str());
      if (c.sealed) {
        ASSERT_TRUE(trust::SealInstructionFile(IniPath()));
      }
      WritePrivateProfileStringA("BasicInfo", "LaunchExePath", "C:\\evil.exe", ini.c_str());
      // A call with all null arguments flushes the profile cache, so the file on disk holds the
      // edits before PendingUpdateAtStart reads it.
      WritePrivateProfileStringA(nullptr, nullptr, nullptr, ini.c_str());
    }
    if (c.journal) {
      ASSERT_TRUE(WriteFileBytes(IniPath() + L".journal", "lumora-update-journal 1\r\nstate swapping\r\n"));
    }
    EXPECT_FALSE(update.PendingUpdateAtStart());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(IniPath().c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((IniPath() + L".journal").c_str()));
  }
  // Gives a wrongly started update program time to write its log before the log is checked.
  Sleep(500);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(ModuleUpdateTest, ContinueUpdateProcLeavesTheUpdateToAnUpdateWindow) {
  CModuleUpdate& update = Make();
  // A message-only STATIC window with the update title; ContinueUpdateProc finds it by that title.
  HWND window = CreateWindowExW(0, L"STATIC", kUpdateWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(nullptr, window);
  update.CheckAutoUpdate(&owner_);  // gives the object its owner; the check itself fails quietly
  owner_.events.clear();
  // While such a window exists, ContinueUpdateProc returns 1 and starts nothing.
  EXPECT_EQ(1, update.ContinueUpdateProc());
  EXPECT_TRUE(Calls().empty());
  DestroyWindow(window);
  EXPECT_EQ(0, update.ContinueUpdateProc());
  EXPECT_EQ(6, update.state());
  EXPECT_EQ("1", Ini(IniPath(), "BasicInfo", "Valid"));
  ASSERT_TRUE(PumpUntil([&] { return !Calls().empty(); }, 20000));
  EXPECT_NE(std::string::npos, owner_.Joined().find("HallAutoUpdateExecBegin;"));
}

// Each case runs a fresh object on a one-file answer. Path cases end before any download, so only
// the failure event appears. Automatic failures carry 1 and manual ones 0, and every case must end
// at state 0 with nothing left in the Download or Unpack folders.
TEST_F(ModuleUpdateTest, AnswersThatMustNotBeInstalledEndInTheFailureEvent) {
  struct Case {
    const char* name;
    FileSpec file;
    bool manual;
    const char* events;
  };
  const Case cases[] = {
      {"wrong content id", {"2", "Program\\a.txt", "a.txt", Sha1Hex("other")}, false,
       "HallAutoUpdateSvrResp 1;HallAutoUpdateDownloadBegin;HallAutoUpdateFailed 1;"},
      {"zip whose file has the wrong content id", {"6", "Program\\b.dll", "b.zip", Sha1Hex("other")}, true,
       "HallManualUpdateSvrResp 1;HallManualUpdateDownloadBegin;HallManualUpdateFailed 0;"},
      {"path climbs out", {"2", "..\\evil.txt", "a.txt", Sha1Hex("new a")}, false, "HallAutoUpdateFailed 1;"},
      {"absolute path", {"2", "C:\\evil.txt", "a.txt", Sha1Hex("new a")}, true, "HallManualUpdateFailed 0;"},
      {"device name", {"2", "Program\\con.txt", "a.txt", Sha1Hex("new a")}, false, "HallAutoUpdateFailed 1;"},
      {"stream", {"2", "Program\\a.txt:x", "a.txt", Sha1Hex("new a")}, false, "HallAutoUpdateFailed 1;"},
      {"download cut midway", {"2", "Program\\a.txt", "cut.txt", Sha1Hex("new a")}, true,
       "HallManualUpdateSvrResp 1;HallManualUpdateDownloadBegin;HallManualUpdateFailed 0;"},
      {"download not found", {"2", "Program\\a.txt", "http://127.0.0.1:1/a.txt", Sha1Hex("new a")}, false,
       "HallAutoUpdateSvrResp 1;HallAutoUpdateDownloadBegin;HallAutoUpdateFailed 1;"},
  };
  std::string zip;
  WriteZip(dir_ / L"b.zip", {{"b.dll", "new b"}});
  ReadFileBytes(dir_ / L"b.zip", &zip);
  Serve("a.txt", "new a");
  Serve("b.zip", zip);
  HttpResponse cut = Ok(std::string(20000, 'a'));
  // Serves 20000 bytes but drops the connection after 5000.
  cut.dropAfter = 5000;
  server_.Route("/files/cut.txt", cut);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileW(IniPath().c_str());
    owner_.events.clear();
    Publish(Answer(1, 1, Base(), {c.file}));
    CModuleUpdate& update = Make();
    if (c.manual) {
      update.GetLatestVersion(&owner_);
      ASSERT_TRUE(PumpUntil([&] { return !owner_.events.empty(); }));
      update.DownloadLatestVersion();
    } else {
      update.CheckAutoUpdate(&owner_);
    }
    ASSERT_TRUE(PumpUntil([&] { return owner_.Joined().find("Failed") != std::string::npos; })) << owner_.Joined();
    EXPECT_EQ(c.events, owner_.Joined());
    EXPECT_EQ(0, update.state());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(IniPath().c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp_ + L"Qorvinia_Update\\Download\\Program\\a.txt").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp_ + L"Qorvinia_Update\\Unpack\\Program\\b.dll").c_str()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((dir_ / L"evil.txt").c_str()));
    // A fresh download engine for each case, as in TearDown.
    update_.reset();
    CFileDownloadManager::Uninit();
  }
  EXPECT_TRUE(Calls().empty());
}

// Mode 0 raises SvrResp 0, stays at state 0 and makes no request beyond the check itself.
TEST_F(ModuleUpdateTest, NothingToUpdateAndAFailedCheck) {
  Publish(Answer(0, 1, Base(), Release()));
  CModuleUpdate& update = Make();
  update.CheckAutoUpdate(&owner_);
  ASSERT_TRUE(PumpUntil([&] { return !owner_.events.empty(); }));
  EXPECT_EQ("HallAutoUpdateSvrResp 0;", owner_.Joined());
  EXPECT_EQ(0, update.state());
  EXPECT_EQ(1u, server_.Requests().size());

  owner_.events.clear();
  CModuleUpdate& unreachable = Make("127.0.0.1:1");
  unreachable.CheckAutoUpdate(&owner_);
  // A connection to a port with no listener can take long to fail, hence the 60-second wait.
  ASSERT_TRUE(PumpUntil([&] { return !owner_.events.empty(); }, 60000));
  EXPECT_EQ("HallAutoUpdateFailed 1;", owner_.Joined());
  // The same object that failed its automatic check can still run a manual one, which fails with
  // its own event.
  unreachable.GetLatestVersion(&owner_);
  ASSERT_TRUE(PumpUntil([&] { return owner_.events.size() == 2; }, 60000));
  EXPECT_EQ("HallAutoUpdateFailed 1;HallManualUpdateFailed 0;", owner_.Joined());
}

TEST_F(ModuleUpdateTest, AnUpdateRunThatDiedHalfwayIsHandedToTheUpdateProgramOnce) {
  CModuleUpdate& update = Make();
  WritePrivateProfileStringA("BasicInfo", "Flag", "0", Narrow(IniPath()).c_str());
  ASSERT_TRUE(trust::SealInstructionFile(IniPath()));
  // A sealed file with Flag 0 and no journal starts nothing.
  EXPECT_FALSE(update.PendingUpdateAtStart());
  ASSERT_TRUE(WriteFileBytes(IniPath() + L".journal", "lumora-update-journal 1\r\nstate swapping\r\n"));
  // The run that restarted this box is still finishing: its journal is left to it.
  HANDLE running = CreateMutexW(nullptr, FALSE, L"nimbra_lumora_update_mutex");
  ASSERT_NE(nullptr, running);
  EXPECT_FALSE(update.PendingUpdateAtStart());
  CloseHandle(running);
  EXPECT_TRUE(update.PendingUpdateAtStart());
  // A run handed to the update program is marked Flag 1, so a later call does not start it again.
  EXPECT_EQ("1", Ini(IniPath(), "BasicInfo", "Flag"));
  ASSERT_TRUE(PumpUntil([&] { return !Calls().empty(); }, 20000));
  EXPECT_FALSE(update.PendingUpdateAtStart());
}

// With a pinned document key the check's answer is believed only with its signature, served
// beside it; without one, or with one of other bytes or another key, the check fails.
TEST_F(ModuleUpdateTest, WithAPinnedDocumentKeyOnlyASignedAnswerIsBelieved) {
  qorvin::testing::DocumentSigner signer, other;
  ASSERT_TRUE(signer.ok());
  // Settings are redirected to this program's own file by kPrivateSettings, so pinning a key here
  // does not reach an installed copy.
  const std::wstring settings = deploy::SettingsPath();
  WritePrivateProfileStringW(L"Trust", L"DocumentKey", signer.PublicKeyHex().c_str(), settings.c_str());
  const std::string answer = Answer(0, 1, Base(), {});
  struct Case {
    const char* name;
    std::string signature;  // "": none is served
    const char* events;
  } const cases[] = {
      {"signed", signer.Sign(answer), "HallAutoUpdateSvrResp 0;"},
      {"signed by another key", other.Sign(answer), "HallAutoUpdateFailed 1;"},
      {"a signature of other bytes", signer.Sign(answer + " "), "HallAutoUpdateFailed 1;"},
      {"no signature", "", "HallAutoUpdateFailed 1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publish(answer);
    HttpResponse signature;
    // A 404 stands for "no signature served".
    if (c.signature.empty()) {
      signature.status = 404;
    } else {
      signature.body = c.signature;
    }
    // The signature is fetched from the check's path with ".sig" appended.
    server_.Route("/check_hall_update.fcg.sig", signature);
    owner_.events.clear();
    CModuleUpdate& update = Make();
    update.CheckAutoUpdate(&owner_);
    ASSERT_TRUE(PumpUntil([&] { return !owner_.events.empty(); }, 30000));
    EXPECT_EQ(c.events, owner_.Joined());
    EXPECT_EQ(0, update.state());
  }
  // The manual check alike.
  HttpResponse wrong;
  wrong.body = other.Sign(answer);
  server_.Route("/check_hall_update.fcg.sig", wrong);
  owner_.events.clear();
  CModuleUpdate& update = Make();
  update.GetLatestVersion(&owner_);
  ASSERT_TRUE(PumpUntil([&] { return !owner_.events.empty(); }, 30000));
  EXPECT_EQ("HallManualUpdateFailed 0;", owner_.Joined());
  // A null value deletes the key, so later tests run without a pinned document key.
  WritePrivateProfileStringW(L"Trust", L"DocumentKey", nullptr, settings.c_str());
}
