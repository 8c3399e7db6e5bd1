// The update program as the game box starts it: the command-line and instruction-file cases in
// process (messages caught through the program's message function), and the real
// LumoraUpdate.exe in scratch installs: both stages around a stand-in game box that holds its
// files open and will not end by itself, the message box of a second update, and a second stage
// killed between two replacements and then run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "confined_delete.h"
#include "confined_path.h"
#include "content_id.h"
#include "replacement_journal.h"
#include "update_fixture.h"
#include "update_instructions.h"
#include "update_program.h"

using namespace qorvin::update;
using namespace qorvin::update::testing;
using qorvin::testing::ChildProcess;
using qorvin::testing::ScratchDir;

namespace {

// Collects the texts the program passes to its message function during RunUpdateProgram. Each test
// clears it before the run it checks.
std::vector<std::wstring> g_messages;
void RecordMessage(const wchar_t* text, const wchar_t* caption) {
  // Every message must carry the program's caption.
  EXPECT_STREQ(kCaption, caption);
  g_messages.push_back(text);
}

// This is the update's real working folder under the download temporary folder, not a scratch
// folder. Every test that builds an Install creates and deletes its Unpack and Download
// subfolders.
std::wstring UpdateFolder() { return DownloadTempFolder() + L"Qorvinia_Update"; }
std::wstring UnpackFolder() { return UpdateFolder() + L"\\Unpack"; }
std::wstring DownloadFolder() { return UpdateFolder() + L"\\Download"; }
// Gives the kind-1 content id of a file in hex, widened character by character so it can be
// written into the instruction file.
std::wstring IdOf(const std::wstring& file) {
  const std::string id = qorvin::FileContentIdHex(file, 1);
  return std::wstring(id.begin(), id.end());
}

// A scratch install with two files, their replacements in the update's real download and unpack
// folders, and an instruction file, sealed as the game box seals it, that replaces both.
struct Install {
  ScratchDir dir{L"upd"};
  std::wstring root = dir / L"Root";
  std::wstring ini = dir / L"Qorvinia.ini";
  // download is the shared Download folder, outside the scratch dir. Its contents are reset by
  // every Install.
  std::wstring download = DownloadFolder();

  Install() {
    EXPECT_TRUE(Put(root + L"\\Program\\version.txt", "1.0"));
    EXPECT_TRUE(Put(root + L"\\Program\\Lumora.dll", "old core"));
    // Clears whatever an earlier test left in the shared Unpack and Download folders before fresh
    // replacements are put there. UpdateFolder is passed as the folder each deletion must stay
    // inside.
    qorvin::DeleteFolderInside(UnpackFolder(), UpdateFolder());
    qorvin::DeleteFolderInside(DownloadFolder(), UpdateFolder());
    // version.txt's replacement comes from Download and Lumora.dll's from Unpack, so both source
    // folders are used by every run.
    EXPECT_TRUE(Put(download + L"\\Program\\version.txt", "2.0"));
    EXPECT_TRUE(Put(UnpackFolder() + L"\\Program\\Lumora.dll", "new core"));
    // The ids are computed after the sources are written, so the sealed instructions match the
    // files as they stand. DestPath and UnpackPath end with a backslash.
    WriteIni(ini, {{L"BasicInfo", L"DestPath", root + L"\\"},
                   {L"BasicInfo", L"TempPath", dir / L"Temp\\"},
                   {L"BasicInfo", L"UnpackPath", UnpackFolder() + L"\\"},
                   {L"BasicInfo", L"Flag", L"0"},
                   {L"FileReplace", L"file_0.src", download + L"\\Program\\version.txt"},
                   {L"FileReplace", L"file_0.dst", root + L"\\Program\\version.txt"},
                   {L"FileReplace", L"file_0.chkd", IdOf(download + L"\\Program\\version.txt")},
                   {L"FileReplace", L"file_0.chkt", L"1"},
                   {L"FileReplace", L"file_1.src", UnpackFolder() + L"\\Program\\Lumora.dll"},
                   {L"FileReplace", L"file_1.dst", root + L"\\Program\\Lumora.dll"},
                   {L"FileReplace", L"file_1.chkd", IdOf(UnpackFolder() + L"\\Program\\Lumora.dll")},
                   {L"FileReplace", L"file_1.chkt", L"1"}});
    // Creates the folder TempPath names. Stage 16 leaves its copy of the program there, as the
    // two-stage test checks.
    MakeFolders(dir / L"Temp");
  }
  // Removes the shared folders again, so the next Install starts from nothing.
  ~Install() {
    qorvin::DeleteFolderInside(UnpackFolder(), UpdateFolder());
    qorvin::DeleteFolderInside(DownloadFolder(), UpdateFolder());
  }

  // Runs the program inside the test process, as stage 21 by default. It is given the id of an
  // already finished helper, so there is no starter to wait for or end.
  void Run(const std::wstring& stage = L"21") {
    g_messages.clear();
    // waited must outlive RunUpdateProgram, so the process id passed on the command line stays
    // valid for the whole run.
    FinishedProcess waited;
    RunUpdateProgram({ProgramPath(), stage, std::to_wstring(waited.pid()), ini}, RecordMessage);
  }
  bool Updated() const {
    return Text(root + L"\\Program\\version.txt") == "2.0" && Text(root + L"\\Program\\Lumora.dll") == "new core";
  }
  // Checks the instructions and the unpack source as well as the two files. A refused run must
  // neither clear the instructions nor delete the unpack folder.
  bool Untouched() const {
    return Text(root + L"\\Program\\version.txt") == "1.0" && Text(root + L"\\Program\\Lumora.dll") == "old core" &&
           IniValue(ini, L"FileReplace", L"file_0.src") == download + L"\\Program\\version.txt" &&
           Exists(UnpackFolder() + L"\\Program\\Lumora.dll");
  }
  // The stand-in package, copied into the download folder.
  std::wstring Package() {
    const std::wstring package = download + L"\\setup.exe";
    // FALSE lets the copy overwrite an earlier package at the same path.
    CopyFileW(HelperPath().c_str(), package.c_str(), FALSE);
    return package;
  }
};

// Polls done() every 50 ms and checks it before the first sleep, so a condition that already holds
// returns at once. The DWORD subtraction of two GetTickCount values stays right across the
// counter's wraparound.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(50);
  }
  return true;
}

// Counts the matches of prefix that start a line, at offset 0 or right after '\n'. Advancing by
// one also finds overlapping matches. For example, "start 1\nstart 2\n" with prefix "start " gives
// 2.
size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t count = 0;
  for (size_t at = 0; (at = text.find(prefix, at)) != std::string::npos; ++at) {
    if (at == 0 || text[at - 1] == '\n') ++count;
  }
  return count;
}

void EndLoggedGameBoxes(const std::string& log) {
  for (size_t at = 0; (at = log.find("start ", at)) != std::string::npos; at += 6) {
    const DWORD pid = static_cast<DWORD>(std::strtoul(log.c_str() + at + 6, nullptr, 10));
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      TerminateProcess(process, 0);
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }
}

// An update in progress is marked by the named mutex, as the second-update test shows. This only
// checks that the name can be opened and closes the handle at once.
bool UpdateProgramRunning() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
  if (!mutex) return false;
  CloseHandle(mutex);
  return true;
}

}  // namespace

TEST(UpdateProgram, BadCommandLinesChangeNothing) {
  Install install;
  FinishedProcess waited;
  const std::wstring pid = std::to_wstring(waited.pid());
  const std::vector<std::vector<std::wstring>> cases = {
      {ProgramPath(), L"21", pid},                      // two arguments
      {ProgramPath(), L"0", pid, install.ini},          // stage not positive
      {ProgramPath(), L"-21", pid, install.ini},
      {ProgramPath(), L"x", pid, install.ini},
      {ProgramPath(), L"21", L"0", install.ini},        // no process
      {ProgramPath(), L"21", pid, L""},                 // no instruction file
      {ProgramPath(), L"7", pid, install.ini},          // a stage other than 16 or 21
  };
  // Bad command lines must end without any message and without touching the install or the
  // instructions.
  g_messages.clear();
  for (const auto& args : cases) RunUpdateProgram(args, RecordMessage);
  EXPECT_TRUE(g_messages.empty());
  EXPECT_TRUE(install.Untouched());

  // A well-formed command line naming a file that does not exist is the one case here that shows a
  // message. It still changes nothing.
  RunUpdateProgram({ProgramPath(), L"21", pid, install.dir / L"missing.ini"}, RecordMessage);
  EXPECT_EQ(std::vector<std::wstring>{kMissingInstructionsText}, g_messages);
  EXPECT_TRUE(install.Untouched());
}

// The entries are read a section at a time; what they hold must be what the profile functions
// give key by key, however the file is spelled.
TEST(UpdateProgram, EntriesReadWholeAgreeWithTheProfileFunctions) {
  ScratchDir dir{L"ent"};
  const std::wstring ini = dir / L"Qorvinia.ini";
  const std::string longValue(1500, 'x');
  ASSERT_TRUE(Put(ini,
                  "[FileReplace]\r\n"
                  "file_0.src=C:\\plain\\a.dll\r\n"
                  "FILE_0.DST = \"C:\\quoted dst\\a.dll\" \r\n"
                  "file_0.param='single'\r\n"
                  "file_1.src=\"only a leading quote\r\n"
                  "file_1.dst=C:\\first\r\n"
                  "file_1.dst=C:\\second\r\n"
                  "file_1.param=" + longValue + "\r\n"
                  "file_2.src=\r\n"
                  "file_3.src=C:\\after a gap\r\n"
                  "[PackInstall]\r\n"
                  "file_0.src=C:\\other section\r\n"));
  // Reading stops at file_2, whose src is empty and which has no dst. file_3 past that gap is
  // never returned, and the PackInstall section is not mixed in.
  const std::vector<InstructionEntry> entries = ReadEntries(ini, kFileReplace);
  ASSERT_EQ(2u, entries.size());
  for (size_t n = 0; n < entries.size(); ++n) {
    const std::wstring key = L"file_" + std::to_wstring(n);
    // Each field must equal what GetPrivateProfileStringW returns for the same key. That covers
    // the uppercase key, the spaces and quotes around values, and a key given twice.
    EXPECT_EQ(IniValue(ini, L"FileReplace", (key + L".src").c_str()), entries[n].src) << n;
    EXPECT_EQ(IniValue(ini, L"FileReplace", (key + L".dst").c_str()), entries[n].dst) << n;
    // IniValue reads into a 1024-character buffer, so file_1's 1500-character param matches only
    // if ReadEntries gives the same shortened value.
    EXPECT_EQ(IniValue(ini, L"FileReplace", (key + L".param").c_str()), entries[n].param) << n;
  }
  EXPECT_EQ(L"C:\\quoted dst\\a.dll", entries[0].dst);
  // When a key is given twice, the first value wins.
  EXPECT_EQ(L"C:\\first", entries[1].dst);
}

TEST(UpdateProgram, StageTwoRunsPackagesThenReplacesFilesThenClearsTheInstructions) {
  Install install;
  const std::wstring package = install.Package();
  const std::wstring marker = install.dir / L"package.log";
  const std::string newId = qorvin::FileContentIdHex(install.download + L"\\Program\\version.txt", 1);
  // WriteIni writes these rows into the file Install already made. The base FileReplace entries
  // stay, and only the listed keys are added or changed.
  WriteIni(install.ini, {{L"PackInstall", L"file_0.src", package},
                         {L"PackInstall", L"file_0.dst", install.root},
                         {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 0"},
                         {L"PackInstall", L"file_0.chkd", IdOf(package)},
                         {L"PackInstall", L"file_0.chkt", L"1"},
                         // A destination that names the package's install path: it runs in that folder.
                         // "Restart needed" (3010) is a package that succeeded.
                         {L"PackInstall", L"file_1.src", package},
                         {L"PackInstall", L"file_1.dst", install.root + L"\\Program\\setup.exe"},
                         {L"PackInstall", L"file_1.param", L"package \"" + marker + L"\" 3010"},
                         {L"PackInstall", L"file_1.chkd", IdOf(package)},
                         {L"PackInstall", L"file_1.chkt", L"1"},
                         // A gap: entry 3 is never reached.
                         {L"PackInstall", L"file_3.src", package},
                         {L"PackInstall", L"file_3.dst", install.dir / L"Temp"},
                         {L"PackInstall", L"file_3.param", L"package \"" + marker + L"\" 0"},
                         {L"FileReplace", L"file_0.chkd", std::wstring(newId.begin(), newId.end())},
                         {L"FileReplace", L"file_0.chkt", L"1"},
                         {L"FileReplace", L"file_3.src", install.download + L"\\Program\\version.txt"},
                         {L"FileReplace", L"file_3.dst", install.root + L"\\Program\\gap.txt"}});
  install.Run();
  EXPECT_TRUE(g_messages.empty());
  EXPECT_TRUE(install.Updated());
  std::string ran = Text(marker);
  const std::string root(install.root.begin(), install.root.end());
  // The helper logs one line per run: first root, then root\Program for the entry whose
  // destination names setup.exe inside Program. file_3 after the gap adds no line.
  EXPECT_EQ(root + "\n" + root + "\\Program\n", ran);
  // The FileReplace entry after the gap is not applied either.
  EXPECT_FALSE(Exists(install.root + L"\\Program\\gap.txt"));
  // A successful run clears the instructions and deletes the unpack folder named by UnpackPath,
  // but keeps the update folder above it. It leaves no journal and no backup.
  EXPECT_EQ(L"", IniValue(install.ini, L"BasicInfo", L"DestPath"));
  EXPECT_EQ(L"", IniValue(install.ini, L"FileReplace", L"file_0.src"));
  EXPECT_EQ(L"", IniValue(install.ini, L"PackInstall", L"file_0.src"));
  EXPECT_FALSE(Exists(UnpackFolder()));
  EXPECT_TRUE(Exists(UpdateFolder()));
  EXPECT_FALSE(Exists(JournalPathFor(install.ini)));
  EXPECT_FALSE(Exists(install.root + L"\\Program\\Lumora.dll.lumora-old"));
}

TEST(UpdateProgram, AnythingWrongLeavesTheInstallAndTheInstructionsAsTheyWere) {
  struct Case {
    const char* name;
    IniRows rows;
  };
  Install probe;  // for the paths only
  const std::wstring root = probe.root;
  const std::wstring package = probe.Package();
  const std::wstring marker = probe.dir / L"package.log";
  const std::wstring packageId = IdOf(package);
  ASSERT_TRUE(Put(probe.dir / L"Lumora.dll", "new core"));  // the right content, in the wrong place
  const Case cases[] = {
      {"wrong content id", {{L"FileReplace", L"file_1.chkd", L"0000000000000000000000000000000000000000"},
                            {L"FileReplace", L"file_1.chkt", L"1"}}},
      {"replacement without a content id", {{L"FileReplace", L"file_1.chkd", L""}}},
      {"replacement from outside the update's folders",
       {{L"FileReplace", L"file_1.src", probe.dir / L"Lumora.dll"}}},
      {"replacement from a share", {{L"FileReplace", L"file_1.src", L"\\\\127.0.0.1\\c$\\Lumora.dll"}}},
      {"package without a content id", {{L"PackInstall", L"file_0.src", package},
                                        {L"PackInstall", L"file_0.dst", root},
                                        {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 0"}}},
      {"package from outside the update's folders",
       {{L"PackInstall", L"file_0.src", HelperPath()},
        {L"PackInstall", L"file_0.dst", root},
        {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 0"},
        {L"PackInstall", L"file_0.chkd", IdOf(HelperPath())},
        {L"PackInstall", L"file_0.chkt", L"1"}}},
      {"package run outside the install", {{L"PackInstall", L"file_0.src", package},
                                           {L"PackInstall", L"file_0.dst", probe.dir / L"Temp"},
                                           {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 0"},
                                           {L"PackInstall", L"file_0.chkd", packageId},
                                           {L"PackInstall", L"file_0.chkt", L"1"}}},
      {"content id of a kind that does not exist",
       {{L"FileReplace", L"file_1.chkd", L"A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {L"FileReplace", L"file_1.chkt", L"3"}}},
      {"target climbs out", {{L"FileReplace", L"file_1.dst", root + L"\\Program\\..\\..\\evil.dll"}}},
      {"target outside the install", {{L"FileReplace", L"file_1.dst", probe.dir / L"evil.dll"}}},
      {"target is a device", {{L"FileReplace", L"file_1.dst", root + L"\\Program\\nul.dll"}}},
      {"target is a stream", {{L"FileReplace", L"file_1.dst", root + L"\\Program\\Lumora.dll:x"}}},
      {"target named twice", {{L"FileReplace", L"file_1.dst", root + L"\\Program\\version.txt"}}},
      {"source missing", {{L"FileReplace", L"file_1.src", probe.download + L"\\none.dll"}}},
      {"install root is relative", {{L"BasicInfo", L"DestPath", L"Root\\"}}},
      {"package fails", {{L"PackInstall", L"file_0.src", package},
                         {L"PackInstall", L"file_0.dst", root},
                         {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 3"},
                         {L"PackInstall", L"file_0.chkd", packageId},
                         {L"PackInstall", L"file_0.chkt", L"1"}}},
      {"package cannot start", {{L"PackInstall", L"file_0.src", probe.download + L"\\none.exe"},
                                {L"PackInstall", L"file_0.dst", root},
                                {L"PackInstall", L"file_0.chkd", packageId},
                                {L"PackInstall", L"file_0.chkt", L"1"}}},
      {"package does not match its content id",
       {{L"PackInstall", L"file_0.src", package},
        {L"PackInstall", L"file_0.dst", root},
        {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 0"},
        {L"PackInstall", L"file_0.chkd", L"A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {L"PackInstall", L"file_0.chkt", L"1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh install with the base FileReplace entries. Only the case's
    // rows are written over them.
    Install install;
    // The previous Install's constructor and destructor emptied the shared Download folder, so the
    // package is copied back to the same path. Its id still equals packageId because the same
    // helper is copied.
    install.Package();
    // The rows name the probe's install; this case's install is another scratch folder.
    IniRows rows = c.rows;
    for (auto& [section, key, value] : rows) {
      // Only values that begin with the probe's root are moved to this install. Paths in
      // probe.dir, Download or Unpack stay as they are, so "target outside the install" still
      // names probe.dir.
      if (value.compare(0, root.size(), root) == 0) value = install.root + value.substr(root.size());
    }
    WriteIni(install.ini, rows);
    install.Run();
    // Every refusal is silent. It leaves files and instructions as they were and no journal, and
    // evil.dll is never created anywhere.
    EXPECT_TRUE(g_messages.empty());
    EXPECT_TRUE(install.Untouched());
    EXPECT_FALSE(Exists(JournalPathFor(install.ini)));
    EXPECT_FALSE(Exists(probe.dir / L"evil.dll"));
  }
  // The package that failed did run; none of the refused ones ever did.
  const std::string ran = Text(marker);
  // The marker lives in probe.dir and is shared by all cases, so one newline means exactly one run
  // of the package across the whole table.
  EXPECT_EQ(1, std::count(ran.begin(), ran.end(), '\n')) << ran;
}

// Instructions that this install did not seal (planted beside the real ones, or changed after
// the game box sealed them) are deleted with their journal; nothing they name runs, and a sealed
// file restarts no program but the install's own game box.
TEST(UpdateProgram, UnsealedInstructionsAreDeletedAndOnlyTheOwnGameBoxIsStartedAgain) {
  Install install;
  const std::wstring program = install.root + L"\\Program\\";
  ASSERT_TRUE(CopyFileW(HelperPath().c_str(), (program + L"Other.exe").c_str(), FALSE));
  const std::wstring package = install.Package();
  const std::wstring marker = install.dir / L"package.log";
  const std::wstring log = install.dir / L"box.log";
  // Flag 1 with LaunchExePath and LaunchExeParam asks for a program to be started after the
  // update. Here it names Other.exe, which is not the install's game box.
  const IniRows planted = {{L"BasicInfo", L"DestPath", install.root + L"\\"},
                           {L"BasicInfo", L"Flag", L"1"},
                           {L"BasicInfo", L"LaunchExePath", program + L"Other.exe"},
                           {L"BasicInfo", L"LaunchExeParam", L"gamebox \"" + log + L"\" \"" + program + L"version.txt\""},
                           {L"PackInstall", L"file_0.src", package},
                           {L"PackInstall", L"file_0.dst", install.root},
                           {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 0"},
                           {L"PackInstall", L"file_0.chkd", IdOf(package)},
                           {L"PackInstall", L"file_0.chkt", L"1"}};
  for (const bool sealedThenChanged : {false, true}) {
    SCOPED_TRACE(sealedThenChanged ? "changed after sealing" : "never sealed");
    // Each round starts from no file, so the sealed-then-changed round does not carry rows over
    // from the previous one.
    DeleteFileW(install.ini.c_str());
    if (sealedThenChanged) {
      // Seals a file holding only DestPath, then adds the planted rows without sealing. The seal
      // then no longer matches the contents.
      WriteIni(install.ini, {{L"BasicInfo", L"DestPath", install.root + L"\\"}});
      WriteIniUnsealed(install.ini, planted);
    } else {
      WriteIniUnsealed(install.ini, planted);
    }
    // This journal has no seal line. It must be deleted along with the instructions and never
    // finished.
    ASSERT_TRUE(Put(JournalPathFor(install.ini), "lumora-update-journal 1\r\nstate committed\r\n1\t" +
                                                     std::string(program.begin(), program.end()) + "version.txt\r\n"));
    install.Run();
    // The run reports the same message as for a missing instruction file.
    EXPECT_EQ(std::vector<std::wstring>{kMissingInstructionsText}, g_messages);
    EXPECT_FALSE(Exists(install.ini));
    EXPECT_FALSE(Exists(JournalPathFor(install.ini)));
    EXPECT_EQ("1.0", Text(program + L"version.txt"));
  }
  // Sealed, but naming another program to start again: the update is applied, that program is not
  // started.
  DeleteFileW(install.ini.c_str());
  // The first four rows are DestPath, Flag and the launch of Other.exe, now sealed. There are no
  // package rows, so the marker stays missing.
  IniRows sealed(planted.begin(), planted.begin() + 4);
  WriteIni(install.ini, sealed);
  install.Run();
  EXPECT_TRUE(g_messages.empty());
  // Gives a wrongly started program time to write its log. Anything that did log is ended before
  // the checks, so it cannot outlive the test.
  Sleep(3000);
  EndLoggedGameBoxes(Text(log));
  EXPECT_EQ("<missing>", Text(marker));
  EXPECT_EQ("<missing>", Text(log));
}

TEST(UpdateProgram, NoFolderButTheEnginesUnpackFolderIsEverDeleted) {
  Install probe;
  const std::wstring elsewhere = probe.dir / L"Elsewhere";
  ASSERT_TRUE(Put(elsewhere + L"\\keep.txt", "keep"));
  // UnpackPath values other than the engine's own Unpack folder: a sibling holding a file, a
  // relative name, a drive root, and a path that climbs back up to the update folder.
  for (const std::wstring& path : {elsewhere, std::wstring(L"Unpack"), std::wstring(L"C:\\"),
                                   UnpackFolder() + L"\\..\\..\\Qorvinia_Update"}) {
    Install install;
    WriteIni(install.ini, {{L"BasicInfo", L"UnpackPath", path}});
    install.Run();
    EXPECT_TRUE(install.Updated());
    // The update still applies, but the real Unpack folder is kept, because the instructions named
    // another folder.
    EXPECT_TRUE(Exists(UnpackFolder() + L"\\Program\\Lumora.dll"));
  }
  EXPECT_EQ("keep", Text(elsewhere + L"\\keep.txt"));
}

TEST(UpdateProgram, BothStagesUpdateAGameBoxThatHoldsItsFilesAndWillNotEnd) {
  Install install;
  const std::wstring program = install.root + L"\\Program\\";
  // The first stage runs from a copy inside the install's Program folder, as the game box would
  // start it.
  ASSERT_TRUE(CopyFileW(ProgramPath().c_str(), (program + L"LumoraUpdate.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(HelperPath().c_str(), (program + L"Qorvin.exe").c_str(), FALSE));
  const std::wstring package = install.Package();
  const std::wstring marker = install.dir / L"package.log";
  const std::wstring log = install.dir / L"box.log";
  // The helper in game box mode logs to box.log and is given both install files, which it holds
  // open.
  const std::wstring boxParams = L"gamebox \"" + log + L"\" \"" + program + L"version.txt\" \"" + program +
                                 L"Lumora.dll\"";
  WriteIni(install.ini, {{L"BasicInfo", L"Flag", L"1"},
                         {L"BasicInfo", L"LaunchExePath", program + L"Qorvin.exe"},
                         {L"BasicInfo", L"LaunchExeParam", boxParams},
                         {L"PackInstall", L"file_0.src", package},
                         {L"PackInstall", L"file_0.dst", install.root},
                         {L"PackInstall", L"file_0.param", L"package \"" + marker + L"\" 1641"},
                         {L"PackInstall", L"file_0.chkd", IdOf(package)},
                         {L"PackInstall", L"file_0.chkt", L"1"}});
  ChildProcess box;
  ASSERT_TRUE(box.Start(L"\"" + program + L"Qorvin.exe\" " + boxParams));
  ASSERT_TRUE(WaitUntil([&] { return CountLines(Text(log), "start ") == 1; }, 30000));

  ChildProcess stageOne;
  ASSERT_TRUE(stageOne.Start(L"\"" + program + L"LumoraUpdate.exe\" 16 " + std::to_wstring(box.Pid()) +
                             L" \"" + install.ini + L"\""));
  EXPECT_TRUE(stageOne.Wait(60000));
  EXPECT_EQ(0u, stageOne.ExitCode());
  EXPECT_FALSE(box.Running());  // ended by the first stage after its 3 s
  // Stage 16 leaves its copy of the program in the folder TempPath names. The test without a
  // TempPath shows that stage 16 then starts no second stage.
  EXPECT_TRUE(Exists(install.dir / L"Temp\\LumoraUpdate.exe"));

  // The second stage restarts the game box as its last step.
  const bool restarted = WaitUntil([&] { return CountLines(Text(log), "start ") == 2; }, 60000);
  const std::string boxLog = Text(log);
  EndLoggedGameBoxes(boxLog);
  ASSERT_TRUE(restarted) << boxLog;
  // The box logs the version it reads from version.txt, so " 2.0" shows the restarted box came
  // after the replacement.
  EXPECT_NE(std::string::npos, boxLog.find(" 2.0\n")) << boxLog;  // the new version started
  // The mutex disappears only once the second stage has ended. The checks below need the finished
  // state.
  EXPECT_TRUE(WaitUntil([] { return !UpdateProgramRunning(); }, 30000));
  EXPECT_TRUE(install.Updated());
  // Both stages run, but the package must run once, logging the install root as its folder exactly
  // once.
  EXPECT_EQ(1u, CountLines(Text(marker), std::string(install.root.begin(), install.root.end())));
  EXPECT_EQ(L"", IniValue(install.ini, L"BasicInfo", L"Flag"));
  EXPECT_FALSE(Exists(UnpackFolder()));
  EXPECT_FALSE(Exists(JournalPathFor(install.ini)));
}

// The id on the command line may have been reused by the time a stage reads it. A process that
// is not the install's own starter, or that began after the update program, is left running and
// is not waited for; the update goes on.
TEST(UpdateProgram, AProcessIdThatNamesAnotherProcessNeverEndsIt) {
  struct Case {
    const char* what;
    const wchar_t* image;  // the unrelated process's program: the helper itself or its copy in Program
    bool startedBefore;    // started before the update program (else the update runs in this process)
  };
  const Case cases[] = {
      {"another program, older than the update", nullptr, true},
      {"the game box's path, but newer than the update", L"Qorvin.exe", false},
      {"the first stage's path, but newer than the update", L"LumoraUpdate.exe", false},
  };
  for (const Case& c : cases) {
    for (const wchar_t* stage : {L"16", L"21"}) {
      SCOPED_TRACE(std::string(c.what) + (stage[0] == L'1' ? ", stage 16" : ", stage 21"));
      Install install;
      // Without a temporary folder stage 16 starts no second stage.
      WriteIni(install.ini, {{L"BasicInfo", L"TempPath", L""}});
      std::wstring image = HelperPath();
      if (c.image) {
        image = install.root + L"\\Program\\" + c.image;
        ASSERT_TRUE(CopyFileW(HelperPath().c_str(), image.c_str(), FALSE));
      }
      ChildProcess unrelated;
      // "wait 60000" keeps the unrelated process alive for longer than any stage may take.
      ASSERT_TRUE(unrelated.Start(L"\"" + image + L"\" wait 60000"));
      const std::wstring pid = std::to_wstring(unrelated.Pid());
      g_messages.clear();
      const DWORD start = GetTickCount();
      // A child started now is newer than the unrelated process. The in-process run belongs to the
      // test process, which is older than it.
      if (c.startedBefore) {
        ChildProcess update;
        ASSERT_TRUE(update.Start(L"\"" + ProgramPath() + L"\" " + stage + L" " + pid + L" \"" + install.ini + L"\""));
        EXPECT_TRUE(update.Wait(60000));
      } else {
        RunUpdateProgram({ProgramPath(), stage, pid, install.ini}, RecordMessage);
        EXPECT_TRUE(g_messages.empty());
      }
      if (!c.startedBefore) {
        // A live process that is waited for would only be ended after 3 s, so finishing under 2.5
        // s shows that the newer process was not treated as the starter.
        EXPECT_LT(GetTickCount() - start, 2500u) << "waited for a process that is not the starter";
      }
      EXPECT_TRUE(unrelated.Running());
      unrelated.Kill();
      // With no TempPath, stage 16 neither replaces files nor goes on to stage 21. Stage 21 itself
      // applies the update.
      EXPECT_EQ(stage[0] == L'2', install.Updated()) << "stage 21 goes on with the update";
    }
  }
}

TEST(UpdateProgram, ASecondUpdateShowsItsMessageBoxAndChangesNothing) {
  Install install;
  // Holding the program's named mutex makes the child behave as a second update started while one
  // is running.
  HANDLE running = CreateMutexW(nullptr, FALSE, kMutexName);  // an update in progress
  ASSERT_NE(nullptr, running);
  FinishedProcess waited;
  ChildProcess second;
  ASSERT_TRUE(second.Start(L"\"" + ProgramPath() + L"\" 21 " + std::to_wstring(waited.pid()) + L" \"" +
                           install.ini + L"\""));
  HWND box = nullptr;
  WaitUntil([&] {
    // Message boxes are windows of the "#32770" dialog class, found here by the program's caption.
    box = FindWindowW(L"#32770", kCaption);
    return box != nullptr;
  }, 30000);
  ASSERT_NE(nullptr, box);
  wchar_t text[256] = {};
  GetDlgItemTextW(box, 0xFFFF, text, 256);
  EXPECT_STREQ(kAlreadyRunningText, text);
  // Posting IDOK closes the box as if OK were pressed. The second program must then exit with 0.
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_TRUE(second.Wait(30000));
  EXPECT_EQ(0u, second.ExitCode());
  // The mutex is released only after the second program has ended, so it never saw the name free.
  CloseHandle(running);
  EXPECT_TRUE(install.Untouched());
}

TEST(UpdateProgram, AStageKilledBetweenTwoReplacementsIsCompletedByTheNextRun) {
  Install install;
  // The game box's leftover holds the second file, so the second stage waits right after it
  // has replaced the first one; that is where it dies.
  const std::wstring second = install.root + L"\\Program\\Lumora.dll";
  // Without FILE_SHARE_DELETE the file cannot be renamed while held, so stage 21 stops at the
  // second swap and keeps waiting.
  HANDLE held = CreateFileW(second.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  FinishedProcess waited;
  ChildProcess stageTwo;
  ASSERT_TRUE(stageTwo.Start(L"\"" + ProgramPath() + L"\" 21 " + std::to_wstring(waited.pid()) + L" \"" +
                             install.ini + L"\""));
  // The first target already holds its new content and the second's staged copy exists. The run is
  // therefore between the two swaps.
  const bool halfway = WaitUntil([&] {
    return Text(install.root + L"\\Program\\version.txt") == "2.0" && Exists(second + L".lumora-new");
  }, 30000);
  // Killed before the handle is closed, so the second swap can never happen. This leaves a journal
  // and a half-done swap.
  stageTwo.Kill();
  CloseHandle(held);
  ASSERT_TRUE(halfway);
  EXPECT_EQ("old core", Text(second));
  EXPECT_TRUE(Exists(JournalPathFor(install.ini)));

  // The next in-process run finds the journal the killed stage left. It must end as one
  // uninterrupted run would: both files new, no journal, backup or staged copy, and the
  // instructions cleared.
  install.Run();
  EXPECT_TRUE(install.Updated());
  EXPECT_FALSE(Exists(JournalPathFor(install.ini)));
  EXPECT_FALSE(Exists(install.root + L"\\Program\\version.txt.lumora-old"));
  EXPECT_FALSE(Exists(second + L".lumora-new"));
  EXPECT_EQ(L"", IniValue(install.ini, L"FileReplace", L"file_0.src"));
}
