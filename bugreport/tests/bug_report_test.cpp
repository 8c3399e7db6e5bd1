// The crash report sender: its steps in this process with the consent answered by the test and
// the request sent to a local server, then the real program and the crash handler stand-in as
// processes, their dialog answered through its window.
#include <windows.h>
#include <dbghelp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bug_report.h"
#include "child_process.h"
#include "dialog_driver.h"
#include "http_test_server.h"
#include "mini_unzip.h"
#include "report_archive.h"
#include "test_paths.h"

namespace {

using namespace qorvin::bugreport;
using qorvin::testing::HttpRequest;
using qorvin::testing::HttpTestServer;
using qorvin::testing::ModuleDir;
using qorvin::testing::ReadFileBytes;
using qorvin::testing::ScratchDir;
using qorvin::testing::WriteFileBytes;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

constexpr DWORD kNoHangMs = 60000;
constexpr wchar_t kDialogCaption[] = L"错误提示";

std::string ArchiveBytes() {
  // Starts with the zip local-header signature; the explicit length keeps the bytes exact.
  std::string bytes("PK\x03\x04", 4);
  // Each value is cut to one byte. Since 7 shares no factor with 256, the first 256 values already
  // cover every byte value, NUL and high bytes included.
  for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7 + (i >> 8));
  bytes += std::string("\0\r\n\x1a end", 8);  // bytes a text path would mangle
  return bytes;
}

std::vector<HttpRequest> Reports(const HttpTestServer& server) {
  std::vector<HttpRequest> posts;
  for (const HttpRequest& request : server.Requests()) {
    // Only requests to the report path count; any other request the server receives is ignored.
    if (request.path == "/gen_pgv_stat.fcg") posts.push_back(request);
  }
  return posts;
}

class BugReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failing assert here stops the test before any case runs against a server that did not
    // start.
    ASSERT_TRUE(server.ok());
    options.tempFolder = temp.path();
    options.peerId = L"PEER0123456789ABZ";
    options.version = L"1.0.0.1";
    options.server.host = L"127.0.0.1";
    options.server.port = server.port();
  }
  int Run(const std::string& commandLine, int answer) {
    // Each Run installs a fresh consent callback that counts its calls and gives the chosen
    // answer, so tests can check both the result and whether consent was asked.
    options.askConsent = [this, answer] {
      ++asked;
      return answer;
    };
    return RunBugReport(commandLine, options);
  }

  ScratchDir temp{L"bugrep"};
  HttpTestServer server;
  Options options;
  int asked = 0;
};

TEST(ReportArchive, OnlyPlainNamesDirectlyInTheTemporaryFolderAreAccepted) {
  const std::wstring temp = L"C:\\Temp\\";
  ReportArchive archive;
  ASSERT_TRUE(ArchiveFromCommandLine("Qorvin_20261213_101500_42", temp, &archive));
  EXPECT_EQ(archive.path, L"C:\\Temp\\Qorvin_20261213_101500_42.zip");
  EXPECT_EQ(archive.name, "Qorvin_20261213_101500_42");
  // 96 characters plus ".zip" is exactly the 100-character limit; the 97-character name below is
  // one over.
  EXPECT_TRUE(ArchiveFromCommandLine(std::string(96, 'a'), temp, &archive));  // 100 with ".zip"
  // Rejected: empty, parent-relative, with separators, with drive or stream colons, quoted,
  // wildcarded, "..", a trailing dot, too long, a control character, and device names in any case
  // or with a suffix.
  for (const std::string& bad :
       {std::string(""), std::string("..\\secret"), std::string("sub/report"), std::string("C:x"),
        std::string("report:stream"), std::string("\"Qorvin\""), std::string("a*"),
        std::string(".."), std::string("name."), std::string(97, 'a'), std::string("a\tb"), std::string("CON"),
        std::string("conin$"), std::string("NUL .x")}) {
    EXPECT_FALSE(ArchiveFromCommandLine(bad, temp, &archive)) << bad;
  }
}

TEST(ReportArchive, ObjectNameCarriesPeerVersionAndNameAndStaysAValidRequestLine) {
  EXPECT_EQ(ReportObjectName(L"P1Z", L"1.2.3.4", "Qorvin_1"),
            L"gen_pgv_stat.fcg?u=111&u1=P1Z&u2=1.2.3.4&u3=Qorvin_1");
  // The blank becomes %20 and the '&' becomes %26, so the name cannot start a new query parameter.
  EXPECT_EQ(ReportObjectName(L"P", L"1", "a b&c"), L"gen_pgv_stat.fcg?u=111&u1=P&u2=1&u3=a%20b%26c");
  // A 600-character name pushes the whole object name past the cap, which cuts it to 511.
  EXPECT_EQ(ReportObjectName(L"P", L"1", std::string(600, 'x')).size(), 511u);
}

TEST_F(BugReportTest, ConsentPostsExactlyTheArchiveBytesWithPeerVersionAndName) {
  const std::string bytes = ArchiveBytes();
  ASSERT_TRUE(WriteFileBytes(temp / L"Qorvin_crash_1.zip", bytes));
  EXPECT_EQ(Run("Qorvin_crash_1", kResultSend), kResultSend);
  EXPECT_EQ(asked, 1);
  const auto posts = Reports(server);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].query, "u=111&u1=PEER0123456789ABZ&u2=1.0.0.1&u3=Qorvin_crash_1");
  EXPECT_EQ(posts[0].body, bytes);
  // Only the last Content-Type added by PostReport reaches the server.
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(posts[0].headers.at("charset"), "utf-8");
  EXPECT_TRUE(WriteFileBytes(temp / L"probe", "")) << "the archive stays";
  // The archive is still readable after the send, so sending does not delete it.
  std::string left;
  EXPECT_TRUE(ReadFileBytes(temp / L"Qorvin_crash_1.zip", &left));
}

TEST_F(BugReportTest, WithoutConsentNothingIsSent) {
  ASSERT_TRUE(WriteFileBytes(temp / L"r.zip", ArchiveBytes()));
  // A cancel and a closed dialog are each returned as given. Consent is asked once per run, and
  // neither run posts.
  EXPECT_EQ(Run("r", kResultCancel), kResultCancel);
  EXPECT_EQ(Run("r", kResultClosed), kResultClosed);
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(Reports(server).empty());
}

TEST_F(BugReportTest, EmptyArchiveIsStillPostedWithAnEmptyBody) {
  // An empty archive is within the rules, so consent is asked and a POST with no body is made.
  ASSERT_TRUE(WriteFileBytes(temp / L"empty.zip", ""));
  EXPECT_EQ(Run("empty", kResultSend), kResultSend);
  const auto posts = Reports(server);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "");
}

TEST_F(BugReportTest, MissingRefusedOrOversizedArchivesAreNeitherAskedAboutNorSent) {
  // An archive outside the temporary folder, reached through a relative name.
  ScratchDir other(L"bugrep-other");
  ASSERT_TRUE(WriteFileBytes(other / L"secret.zip", "secret"));
  // path() ends with a backslash, which is dropped before taking the folder's last component. The
  // name built is "..\\<that folder>\\secret", which from the temporary folder leads into the
  // sibling scratch folder.
  const std::wstring otherName = other.path().substr(0, other.path().size() - 1);
  const std::string relative =
      "..\\" + std::string(otherName.begin() + otherName.find_last_of(L'\\') + 1, otherName.end()) +
      "\\secret";
  // A folder with an archive's name must be refused, not read.
  ASSERT_TRUE(CreateDirectoryW((temp / L"folder.zip").c_str(), nullptr));
  HANDLE big = CreateFileW((temp / L"big.zip").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
  ASSERT_NE(big, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  // One byte over the limit; moving the file pointer and setting the end of file makes that size
  // without writing any data.
  size.QuadPart = static_cast<LONGLONG>(kMaxArchiveBytes) + 1;
  SetFilePointerEx(big, size, nullptr, FILE_BEGIN);
  SetEndOfFile(big);
  CloseHandle(big);
  for (const std::string& name : {std::string("nothere"), relative, std::string("folder"),
                                  std::string("big")}) {
    // Each bad name ends with kResultNoArchive before the consent callback runs, so asked stays 0.
    EXPECT_EQ(Run(name, kResultSend), kResultNoArchive) << name;
  }
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(Reports(server).empty());
}

TEST(BugReportResources, ProgramCarriesItsDialogIconAndBothBitmaps) {
  // The program is loaded as a data and image-resource file, so only its resources are read and
  // none of its code runs.
  HMODULE program = LoadLibraryExW((ModuleDir() + L"QorvinBugReport.exe").c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(program);
  // The dialog has id 129 and the icon group has id 128.
  EXPECT_TRUE(FindResourceW(program, MAKEINTRESOURCEW(129), MAKEINTRESOURCEW(5)));  // RT_DIALOG
  EXPECT_TRUE(FindResourceW(program, MAKEINTRESOURCEW(128), MAKEINTRESOURCEW(14)));  // RT_GROUP_ICON
  // Asking for 16 by 16 checks that the icon group yields a small image.
  HICON icon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(128), IMAGE_ICON, 16, 16, 0));
  EXPECT_TRUE(icon);
  if (icon) DestroyIcon(icon);
  for (int id : {201, 202}) {
    HBITMAP bitmap = static_cast<HBITMAP>(
        LoadImageW(program, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    ASSERT_TRUE(bitmap) << id;
    BITMAP info = {};
    GetObjectW(bitmap, sizeof(info), &info);
    // Both bitmaps must be 45 pixels wide and 46 high.
    EXPECT_EQ(info.bmWidth, 45) << id;
    EXPECT_EQ(info.bmHeight, 46) << id;
    DeleteObject(bitmap);
  }
  FreeLibrary(program);
}

// The real program and the crash handler, as processes.
class SenderProcessTest : public BugReportTest {
 protected:
  void SetUp() override {
    BugReportTest::SetUp();
    ini = temp / L"Deploy.ini";
    const std::wstring host = L"127.0.0.1:" + std::to_wstring(server.port());
    // The settings file points StatServer at this test's server, so the child's StatServiceBase
    // reaches it.
    WritePrivateProfileStringW(L"Servers", L"StatServer", host.c_str(), ini.c_str());
    // Children inherit the temporary folder and the settings file.
    SetVar(L"TMP", temp.path());
    SetVar(L"TEMP", temp.path());
    SetVar(L"QORVIN_DEPLOY_INI", ini);
  }
  void TearDown() override {
    for (auto& saved : saved_) {
      // An empty saved value deletes the variable; this also happens for a variable that was set
      // but empty before.
      SetEnvironmentVariableW(saved.first.c_str(), saved.second.empty() ? nullptr : saved.second.c_str());
    }
  }
  void SetVar(const std::wstring& name, const std::wstring& value) {
    wchar_t old[MAX_PATH] = {};
    GetEnvironmentVariableW(name.c_str(), old, MAX_PATH);
    // The old value is recorded before the change so TearDown can put it back.
    saved_.push_back({name, old});
    SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  // Starts the sender as the crash handler does: the program named as the application, the
  // archive's name alone as the command line.
  bool StartSender(const std::string& name, PROCESS_INFORMATION* process) {
    const std::wstring program = ModuleDir() + L"QorvinBugReport.exe";
    // Each byte of the name is widened to one wchar_t; the names used here are ASCII.
    std::wstring commandLine(name.begin(), name.end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    // With a null environment the child inherits TMP, TEMP and QORVIN_DEPLOY_INI as just set.
    // CreateProcessW needs a writable command line, hence &commandLine[0].
    return CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, process) != FALSE;
  }
  DWORD WaitExit(const PROCESS_INFORMATION& process) {
    // 0xDEAD stays as the code when the process does not exit in time. The process is then
    // terminated, so no sender outlives the test.
    DWORD code = 0xDEAD;
    if (WaitForSingleObject(process.hProcess, kNoHangMs) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.hProcess, &code);
    } else {
      TerminateProcess(process.hProcess, 0xDEAD);
    }
    // Both handles are closed here, so the PROCESS_INFORMATION can be reused for the next start.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
  }

  std::wstring ini;

 private:
  std::vector<std::pair<std::wstring, std::wstring>> saved_;
};

TEST_F(SenderProcessTest, DialogShowsItsTextsAndSendSendsTheArchive) {
  const std::string bytes = ArchiveBytes();
  ASSERT_TRUE(WriteFileBytes(temp / L"Qorvin_2.zip", bytes));
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(StartSender("Qorvin_2", &process));
  // Matching the pid ensures the dialog belongs to this sender.
  HWND dialog = qorvin::testing::WaitForDialog(kDialogCaption, process.dwProcessId, kNoHangMs);
  ASSERT_TRUE(dialog) << "no consent dialog";
  EXPECT_THAT(qorvin::testing::DialogStaticText(dialog),
              HasSubstr(L"非常抱歉，Qorvin遇到未知错误。"));
  // Control 1000 is the send button and IDOK the other one; pressing 1000 makes the sender exit
  // with code 1000.
  EXPECT_EQ(qorvin::testing::DialogItemText(dialog, 1000), L"发送");
  EXPECT_EQ(qorvin::testing::DialogItemText(dialog, IDOK), L"取消");
  qorvin::testing::PressDialogButton(dialog, 1000);
  EXPECT_EQ(WaitExit(process), 1000u);
  const auto posts = Reports(server);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, bytes);
  // u1 may be any word characters, since the peer id comes from the program's own lookup.
  EXPECT_THAT(posts[0].query, MatchesRegex("u=111&u1=\\w+&u2=1\\.0\\.0\\.1&u3=Qorvin_2"));
}

TEST_F(SenderProcessTest, ClosingTheDialogSendsNothingAndAMissingArchiveShowsNone) {
  ASSERT_TRUE(WriteFileBytes(temp / L"Qorvin_3.zip", ArchiveBytes()));
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(StartSender("Qorvin_3", &process));
  HWND dialog = qorvin::testing::WaitForDialog(kDialogCaption, process.dwProcessId, kNoHangMs);
  ASSERT_TRUE(dialog);
  // Closing through the system-menu command makes the sender exit with code 2 and post nothing.
  PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(WaitExit(process), 2u);

  ASSERT_TRUE(StartSender("Qorvin_missing", &process));
  // With no archive the sender exits with 0 and shows no dialog, so no dialog is awaited.
  EXPECT_EQ(WaitExit(process), 0u);
  EXPECT_TRUE(Reports(server).empty());
}

TEST_F(SenderProcessTest, CrashLeavesAZipWithAReadableMinidumpAndStartsTheSender) {
  const qorvin::testing::ChildResult crash =
      qorvin::testing::RunChild(L"\"" + ModuleDir() + L"crash_target.exe\"", kNoHangMs);
  ASSERT_TRUE(crash.started);
  // The target process must end with the access-violation code.
  EXPECT_EQ(crash.exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

  WIN32_FIND_DATAW found = {};
  // The child inherited TMP, so its archive lands in the scratch folder.
  HANDLE find = FindFirstFileW((temp / L"crashtarget_*.zip").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE) << "no crash archive in the temporary folder";
  FindClose(find);
  const std::wstring zipName = found.cFileName;
  // Dropping ".zip" gives both the name the sender receives and the minidump's base name.
  const std::wstring stem = zipName.substr(0, zipName.size() - 4);
  // The name must stay within the sender's 100-character limit, or the sender would refuse the
  // archive.
  EXPECT_LE(zipName.size(), 100u);

  // The archive: the minidump, readable by dbghelp, and the text report.
  const std::wstring unpacked = temp / L"unpacked";
  ASSERT_EQ(qorvin::MiniUnzip(temp / zipName, unpacked, {}), qorvin::kUnzipOk);
  std::string dump, report;
  ASSERT_TRUE(ReadFileBytes(unpacked + L"\\" + stem + L".dmp", &dump));
  ASSERT_TRUE(ReadFileBytes(unpacked + L"\\report.txt", &report));
  ASSERT_GT(dump.size(), 32u);
  EXPECT_EQ(dump.substr(0, 4), "MDMP");
  void* stream = nullptr;
  ULONG streamSize = 0;
  // The dump's exception stream must carry the same access-violation code as the process exit.
  ASSERT_TRUE(MiniDumpReadDumpStream(&dump[0], ExceptionStream, nullptr, &stream, &streamSize));
  const auto* exception = static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream);
  EXPECT_EQ(exception->ExceptionRecord.ExceptionCode,
            static_cast<ULONG32>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_THAT(report, HasSubstr("Exception code: 0xC0000005"));
  EXPECT_THAT(report, HasSubstr("crash_target.exe"));
  EXPECT_EQ(GetFileAttributesW((temp / (stem + L".dmp")).c_str()), INVALID_FILE_ATTRIBUTES)
      << "the loose minidump is removed once packed";

  // The sender was started with the archive's name: its consent sends exactly the archive.
  HWND dialog = qorvin::testing::WaitForDialog(kDialogCaption, 0, kNoHangMs);
  ASSERT_TRUE(dialog) << "the crash handler did not start the sender";
  // The pid 0 search was needed because the crash handler, not the test, started the sender. Its
  // pid is taken from the window and opened before the click so the test can wait for it to exit.
  const DWORD senderPid = qorvin::testing::WindowProcess(dialog);
  HANDLE sender = OpenProcess(SYNCHRONIZE, FALSE, senderPid);
  qorvin::testing::PressDialogButton(dialog, 1000);
  // If the process cannot be opened, the test goes on without waiting.
  if (sender) {
    WaitForSingleObject(sender, kNoHangMs);
    CloseHandle(sender);
  }
  std::string zipBytes;
  // The archive is read after the send, so the body is compared with what is on disk at that
  // point.
  ASSERT_TRUE(ReadFileBytes(temp / zipName, &zipBytes));
  const auto posts = Reports(server);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, zipBytes);
  EXPECT_THAT(posts[0].query,
              HasSubstr("&u3=" + std::string(stem.begin(), stem.end())));
}

}  // namespace
