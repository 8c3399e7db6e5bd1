// The UI engine end to end, through the real launchers: each test lays out a scratch install
// tree (Program\ with the launchers and Velum.dll, Skin\ with a skin package made for the test)
// and starts a launcher as a child process, reading its exit code and what it wrote. The skins'
// scripts are the .js files beside this test. QorvinPlay.exe exits with the engine's exit
// value; Qorvin.exe always exits 0, so for it the test reads the value the engine prints at
// the end of a scripted run.
#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "code_signature.h"
#include "document_signer.h"
#include "http_test_server.h"
#include "image.h"
#include "package_check.h"
#include "velum_test_support.h"
#include "test_paths.h"

namespace qorvin::velum {
namespace {

using qorvin::testing::ChildProcess;
using qorvin::testing::HostPath;
using qorvin::testing::ModuleDir;
using qorvin::testing::ReadFileBytes;
using qorvin::testing::ScratchDir;
using qorvin::DecodeImage;
using qorvin::EncodePng;
using qorvin::Image;
using qorvin::ImageError;
using testing::BuildHas;
using testing::LayoutXml;
using testing::RegisterServer;
using testing::SkinFiles;
using testing::WriteSkinZip;

constexpr DWORD kRunTimeoutMs = 60000;

std::string Script(const std::string& name) {
  std::string bytes;
  EXPECT_TRUE(ReadFileBytes(HostPath(std::string(VELUM_TEST_SCRIPTS) + "/" + name), &bytes)) << name;
  return bytes;
}

// The 1-based line of `name` that carries the marker "ERROR HERE".
int MarkedLine(const std::string& name) {
  const std::string text = Script(name);
  const size_t at = text.find("ERROR HERE");
  if (at == std::string::npos) return -1;
  int line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
  return line;
}

// Sets an environment variable for the children started while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const wchar_t* name, const wchar_t* value) : name_(name) { SetEnvironmentVariableW(name, value); }
  ~ScopedEnvironment() { SetEnvironmentVariableW(name_, nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const wchar_t* name_;
};

// A scratch install tree with the launchers and the engine from the build.
class InstallTree {
 public:
  InstallTree() {
    CreateDirectoryW((root_ / L"Program").c_str(), nullptr);
    CreateDirectoryW((root_ / L"Skin").c_str(), nullptr);
    for (const wchar_t* file : {L"Qorvin.exe", L"QorvinPlay.exe", L"Velum.dll"}) {
      EXPECT_TRUE(CopyFileW((ModuleDir() + file).c_str(), (root_ / L"Program\\" + file).c_str(), FALSE))
          << "copying the build's " << std::string(file, file + wcslen(file));
    }
  }
  std::wstring Path(const std::wstring& relative) const { return root_ / relative; }
  // Skin\<package> holding `layoutName` (naming `scripts`) and the scripts and other files.
  void AddSkin(const std::wstring& package, const std::string& layoutName, const std::string& title,
               const std::vector<std::string>& scripts, SkinFiles extra = {}) {
    extra.emplace_back(layoutName, LayoutXml(title, scripts));
    for (const auto& script : scripts) extra.emplace_back(script, Script(script));
    ASSERT_TRUE(WriteSkinZip(root_ / (L"Skin\\" + package), extra));
  }
  bool Start(ChildProcess& child, const wchar_t* program) const {
    return child.Start(L"\"" + root_ / (std::wstring(L"Program\\") + program) + L"\"", nullptr, true);
  }

 private:
  ScratchDir root_{L"velum"};
};

// Waits until a skin window titled `title` exists.
HWND WaitForSkinWindow(const wchar_t* title, ChildProcess& child) {
  for (int i = 0; i < 600 && child.Running(); ++i) {
    if (HWND window = FindWindowW(L"VelumSkinWindow", title)) return window;
    Sleep(50);
  }
  return nullptr;
}

HWND ChildByClass(HWND parent, const wchar_t* windowClass, const wchar_t* text = nullptr) {
  return FindWindowExW(parent, nullptr, windowClass, text);
}

// Waits until the window has a child of this class: the window shows before its controls do.
HWND WaitForChild(HWND parent, const wchar_t* windowClass, ChildProcess& child) {
  for (int i = 0; i < 600 && child.Running(); ++i) {
    if (HWND found = ChildByClass(parent, windowClass)) return found;
    Sleep(50);
  }
  return nullptr;
}

class VelumEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterServer(L"VelumTestComponent.dll"); }
  void SetUp() override {
    if (!BuildHas(L"QorvinPlay.exe") || !BuildHas(L"Qorvin.exe")) {
      GTEST_SKIP() << "the launchers are not part of this build";
    }
  }

  ScopedEnvironment scripted_{L"QORVIN_DEMO_SCRIPTED", L"1"};
  ScopedEnvironment timeout_{L"QORVIN_DEMO_TIMEOUT", L"60"};
};

TEST_F(VelumEngine, SkinScriptDrivesAComponentItsEventsAndTheWindow) {
  InstallTree tree;
  tree.AddSkin(L"FlashGame.fsp", "FlashLumora.xml", "events", {"events.js"}, {{"data.txt", "Gr\xC3\xBC\xC3\x9F" "e\n"}});
  ChildProcess child;
  ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
  HWND window = WaitForSkinWindow(L"Velum events test ready", child);
  ASSERT_NE(window, nullptr) << "the skin never got ready";
  // What a person would do: pick the second list item, then press Finish; meanwhile a second
  // program posts message 1026.
  HWND list = ChildByClass(window, L"LISTBOX");
  HWND finish = ChildByClass(window, L"BUTTON", L"Finish");
  ASSERT_TRUE(list && finish);
  SendMessageW(list, LB_SETCURSEL, 1, 0);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
  PostMessageW(window, 1026, 7, 9);
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(finish), BN_CLICKED), reinterpret_cast<LPARAM>(finish));
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  const std::string& out = child.Output();
  EXPECT_EQ(out.find("not ok"), std::string::npos) << out;
  EXPECT_NE(out.find("ok - a window message reaches its handler"), std::string::npos) << out;
  EXPECT_NE(out.find("Velum: the UI ended with exit value 42"), std::string::npos) << out;
  EXPECT_EQ(child.ExitCode(), 42u) << out;
}

// Qorvin.exe always exits 0: the exit value is read from the line the engine prints at the end
// of a scripted run.
void RunMainLauncherSkin(const std::string& script) {
  InstallTree tree;
  tree.AddSkin(L"Lumora.fsp", "Lumora.xml", "frame", {script});
  ChildProcess child;
  ASSERT_TRUE(tree.Start(child, L"Qorvin.exe"));
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  const std::string& out = child.Output();
  EXPECT_EQ(out.find("not ok"), std::string::npos) << out;
  EXPECT_NE(out.find("ok - "), std::string::npos) << out;
  EXPECT_NE(out.find("Velum: the UI ended with exit value 42"), std::string::npos) << out;
  EXPECT_EQ(child.ExitCode(), 0u) << "Qorvin.exe exits 0 whatever the engine stored";
}

TEST_F(VelumEngine, MainLauncherDrivesAFrameComponentAndReceivesItsEvents) {
  RegisterServer(L"FrameTestComponent.dll");
  RunMainLauncherSkin("frame_events.js");
}

TEST_F(VelumEngine, MainLauncherCreatesTheSystemsComponents) {
  for (const wchar_t* dll : {L"Lumora.dll", L"Deskara.dll"}) {
    if (!BuildHas(dll)) GTEST_SKIP() << "the components are not part of this build";
    RegisterServer(dll);
  }
  RunMainLauncherSkin("frame.js");
}

TEST_F(VelumEngine, ScriptErrorsEndTheRunAtOnceWithFileAndLine) {
  const struct {
    std::vector<std::string> scripts;
    std::string failing;
  } cases[] = {
      {{"syntax_error.js"}, "syntax_error.js"},
      {{"idle.js", "global_error.js"}, "global_error.js"},
      {{"callback_error.js"}, "callback_error.js"},
      {{"event_error.js"}, "event_error.js"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    InstallTree tree;
    tree.AddSkin(L"FlashGame.fsp", "FlashLumora.xml", "error", c.scripts);
    ChildProcess child;
    ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
    const DWORD started = GetTickCount();
    ASSERT_TRUE(child.Wait(kRunTimeoutMs)) << "the run hung";
    EXPECT_LT(GetTickCount() - started, 30000u);
    const std::string& out = child.Output();
    EXPECT_EQ(child.ExitCode(), 3u) << out;
    const std::string where = c.failing + "(" + std::to_string(MarkedLine(c.failing)) + ",";
    EXPECT_NE(out.find(where), std::string::npos) << "expected " << where << " in:\n" << out;
    EXPECT_NE(out.find("script error 0x"), std::string::npos) << out;
  }
}

// The engine holds a skin's output lines and writes them in blocks; none may be lost or come
// out of order, not when an error follows them and not when the skin hangs and is killed.
TEST_F(VelumEngine, HeldOutputArrivesCompleteInOrderEvenFromAHungSkin) {
  const struct {
    const char* ending;
    bool hangs;
  } cases[] = {{"global_error.js", false}, {"busy.js", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ending);
    InstallTree tree;
    tree.AddSkin(L"FlashGame.fsp", "FlashLumora.xml", "burst", {"print_burst.js", c.ending});
    ChildProcess child;
    ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
    // A hung skin is terminated after a few seconds: what it printed before must be out by then.
    EXPECT_EQ(child.Wait(c.hangs ? 8000 : kRunTimeoutMs), !c.hangs);
    const std::string& out = child.Output();
    size_t at = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::string line = "line " + std::to_string(i) + "\n";
      const size_t found = out.find(line, at);
      ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << out.substr(0, 2000);
      at = found + line.size();
    }
    if (!c.hangs) {
      const size_t before = out.find("before the error", at);
      ASSERT_NE(before, std::string::npos) << out.substr(at);
      EXPECT_NE(out.find("script error 0x", before), std::string::npos) << out.substr(at);
    }
  }
}

TEST_F(VelumEngine, BrokenOrMissingSkinsEndAScriptedRunAtOnce) {
  const struct {
    const char* what;
    SkinFiles files;  // empty: no package at all
    bool notZip;
    const char* message;
  } cases[] = {
      {"no package", {}, false, "the file does not exist"},
      {"not a zip", {}, true, "not a zip archive"},
      {"no layout", {{"other.xml", LayoutXml("t", {"idle.js"})}, {"idle.js", "host.exit(0);"}}, false,
       "the skin package has no layout FlashLumora.xml"},
      {"bad layout", {{"FlashLumora.xml", "<skin><script src=\"idle.js\">"}, {"idle.js", ""}}, false,
       "FlashLumora.xml: line 1: no element found"},
      {"script missing", {{"FlashLumora.xml", LayoutXml("t", {"gone.js"})}}, false,
       "the script gone.js is not in the package"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    InstallTree tree;
    const std::wstring package = tree.Path(L"Skin\\FlashGame.fsp");
    if (c.notZip) {
      ASSERT_TRUE(qorvin::testing::WriteFileBytes(package, "PK but not really"));
    }
    if (!c.files.empty()) {
      ASSERT_TRUE(WriteSkinZip(package, c.files));
    }
    ChildProcess child;
    ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
    ASSERT_TRUE(child.Wait(kRunTimeoutMs)) << "the run hung";
    EXPECT_EQ(child.ExitCode(), 2u) << child.Output();
    EXPECT_NE(child.Output().find(c.message), std::string::npos) << child.Output();
  }
}

// The test command's walk asks for a strict run beside the scripted one; the skin sees it as
// host.strict, and a person's scripted run (no switch, or a switch that is off) is not strict.
TEST_F(VelumEngine, StrictScriptedRunIsSeenByTheSkin) {
  const struct {
    const char* what;
    const wchar_t* value;  // QORVIN_DEMO_STRICT; null: not set
    DWORD exitCode;        // 1 strict, 0 not strict
  } cases[] = {{"not set", nullptr, 0}, {"0", L"0", 0}, {"1", L"1", 1}, {"yes", L"yes", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnvironment strict(L"QORVIN_DEMO_STRICT", c.value);
    InstallTree tree;
    ASSERT_TRUE(WriteSkinZip(tree.Path(L"Skin\\FlashGame.fsp"),
                             {{"FlashLumora.xml", LayoutXml("t", {"strict.js"})},
                              {"strict.js", "host.exit(host.strict === true ? 1 : host.strict === false ? 0 : 5);"}}));
    ChildProcess child;
    ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
    ASSERT_TRUE(child.Wait(kRunTimeoutMs)) << "the run hung";
    EXPECT_EQ(child.ExitCode(), c.exitCode) << child.Output();
  }
}

TEST_F(VelumEngine, MissingSkinShowsWhyUntilThePersonClosesTheWindow) {
  SetEnvironmentVariableW(L"QORVIN_DEMO_SCRIPTED", nullptr);
  InstallTree tree;
  ChildProcess child;
  ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
  HWND window = WaitForSkinWindow(L"Velum", child);
  ASSERT_NE(window, nullptr) << "no window explains the missing skin";
  HWND label = WaitForChild(window, L"Static", child);
  ASSERT_NE(label, nullptr);
  wchar_t text[512] = {};
  GetWindowTextW(label, text, 512);
  EXPECT_NE(std::wstring(text).find(L"the file does not exist"), std::wstring::npos);
  Sleep(300);
  EXPECT_TRUE(child.Running()) << "the run must wait for the person";
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  EXPECT_EQ(child.ExitCode(), 2u);
}

TEST_F(VelumEngine, ScriptedRunThatNeverEndsIsStoppedAfterItsTime) {
  ScopedEnvironment shortTime(L"QORVIN_DEMO_TIMEOUT", L"2");
  InstallTree tree;
  tree.AddSkin(L"FlashGame.fsp", "FlashLumora.xml", "idle", {"idle.js"});
  ChildProcess child;
  ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  EXPECT_EQ(child.ExitCode(), 4u) << child.Output();
  EXPECT_NE(child.Output().find("did not end within 2 seconds"), std::string::npos) << child.Output();
}

// Waits until the skin window's title begins with `prefix`.
bool WaitForTitle(HWND window, const std::wstring& prefix, ChildProcess& child) {
  for (int i = 0; i < 400 && child.Running(); ++i) {
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    if (wcsncmp(title, prefix.c_str(), prefix.size()) == 0) return true;
    Sleep(50);
  }
  return false;
}

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

TEST_F(VelumEngine, ControlsAnswerTheirScriptsAndWhatAPersonDoes) {
  ScratchDir shots(L"shots");
  std::wstring shotFolder = shots / L"";
  shotFolder.pop_back();  // no trailing backslash
  ScopedEnvironment snapshotDir(L"QORVIN_SNAPSHOT_DIR", shotFolder.c_str());

  // A small picture with a gradient, and a copy cut short.
  Image picture;
  picture.width = 40;
  picture.height = 30;
  for (uint32_t y = 0; y < 30; ++y) {
    for (uint32_t x = 0; x < 40; ++x) picture.pixels.push_back(0xff000000u | (x * 6 << 16) | (y * 8 << 8) | 0x40);
  }
  std::string png;
  ASSERT_EQ(EncodePng(picture, &png), ImageError::kOk);
  const std::string cut = png.substr(0, png.size() / 2);

  InstallTree tree;
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(tree.Path(L"Skin\\good.png"), png));
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(tree.Path(L"Skin\\cut.png"), cut));
  const std::string layout =
      "<skin title=\"controls\" width=\"480\" height=\"320\">\n"
      "  <script src=\"controls.js\"/>\n"
      "  <tabs id=\"tabs\" x=\"0\" y=\"0\" width=\"480\" height=\"24\"/>\n"
      "  <page id=\"library\" title=\"Library\">\n"
      "    <tiles id=\"games\" x=\"8\" y=\"30\" width=\"280\" height=\"200\"/>\n"
      "    <text id=\"info\" text=\"[more](info:7)&#10;# Snake Run&#10;Play now\" x=\"8\" y=\"236\" width=\"280\" height=\"80\"/>\n"
      "  </page>\n"
      "  <page id=\"log\" title=\"Log\"><log id=\"logBox\" x=\"8\" y=\"30\" width=\"280\" height=\"200\"/></page>\n"
      "  <button id=\"close\" text=\"Close\" x=\"400\" y=\"260\" width=\"70\" height=\"24\"/>\n"
      "</skin>\n";
  ASSERT_TRUE(WriteSkinZip(tree.Path(L"Skin\\FlashGame.fsp"),
                           {{"FlashLumora.xml", layout}, {"controls.js", Script("controls.js")}, {"good.png", png}}));
  ChildProcess child;
  ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
  HWND window = WaitForSkinWindow(L"Velum controls test ready", child);
  ASSERT_NE(window, nullptr) << "the skin never got ready:\n" << child.Output();
  HWND tiles = ChildByClass(window, L"VelumTileList");
  HWND tabs = ChildByClass(window, L"SysTabControl32");
  HWND text = ChildByClass(window, L"VelumText");
  HWND edit = nullptr;  // the single-line one; the log is an edit control too
  for (HWND e = ChildByClass(window, L"Edit"); e; e = FindWindowExW(window, e, L"Edit", nullptr)) {
    if (!(GetWindowLongPtrW(e, GWL_STYLE) & ES_MULTILINE)) edit = e;
  }
  HWND finish = ChildByClass(window, L"Button", L"Finish");
  ASSERT_TRUE(tiles && tabs && text && edit && finish);

  // Drag the first tile onto the third; rows are TileList::kRowHeight (56) high.
  PostMessageW(tiles, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 10));
  PostMessageW(tiles, WM_MOUSEMOVE, MK_LBUTTON, At(20, 60));
  PostMessageW(tiles, WM_MOUSEMOVE, MK_LBUTTON, At(20, 2 * 56 + 10));
  PostMessageW(tiles, WM_LBUTTONUP, 0, At(20, 2 * 56 + 10));
  EXPECT_TRUE(WaitForTitle(window, L"controls: move:", child)) << child.Output();
  // A drag past the list's right edge is no move: the script gets the tile to drag out.
  PostMessageW(tiles, WM_LBUTTONDOWN, MK_LBUTTON, At(20, 56 + 10));
  PostMessageW(tiles, WM_MOUSEMOVE, MK_LBUTTON, At(120, 56 + 12));
  PostMessageW(tiles, WM_MOUSEMOVE, MK_LBUTTON, At(290, 56 + 12));
  PostMessageW(tiles, WM_LBUTTONUP, 0, At(290, 56 + 12));
  EXPECT_TRUE(WaitForTitle(window, L"controls: dragout:", child)) << child.Output();
  // Right-click the second tile, then pick the menu's first line with the keyboard.
  PostMessageW(tiles, WM_RBUTTONDOWN, MK_RBUTTON, At(20, 56 + 10));
  PostMessageW(tiles, WM_RBUTTONUP, 0, At(20, 56 + 10));
  EXPECT_TRUE(WaitForTitle(window, L"controls: rightclick:", child)) << child.Output();
  Sleep(300);  // the menu opens
  PostMessageW(tiles, WM_KEYDOWN, VK_DOWN, 1);
  PostMessageW(tiles, WM_KEYDOWN, VK_RETURN, 1);
  EXPECT_TRUE(WaitForTitle(window, L"controls: menu:", child)) << child.Output();
  PostMessageW(tiles, WM_LBUTTONDBLCLK, MK_LBUTTON, At(20, 10));
  PostMessageW(text, WM_LBUTTONUP, 0, At(6, 8));
  for (HWND picture = ChildByClass(window, L"VelumPicture"); picture;
       picture = FindWindowExW(window, picture, L"VelumPicture", nullptr)) {
    PostMessageW(picture, WM_LBUTTONUP, 0, At(10, 10));
  }
  PostMessageW(edit, WM_KEYDOWN, VK_END, 1);
  PostMessageW(edit, WM_CHAR, L'x', 1);
  PostMessageW(tabs, WM_KEYDOWN, VK_RIGHT, 1);
  EXPECT_TRUE(WaitForTitle(window, L"controls: tab:", child)) << child.Output();
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(finish), BN_CLICKED), reinterpret_cast<LPARAM>(finish));
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  const std::string& out = child.Output();
  EXPECT_EQ(out.find("not ok"), std::string::npos) << out;
  EXPECT_EQ(child.ExitCode(), 42u) << out;

  // The snapshot is the window's client area, with what the controls drew on it.
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(shots / L"page.png", &bytes)) << out;
  Image shot;
  ASSERT_EQ(DecodeImage(bytes.data(), bytes.size(), &shot), ImageError::kOk);
  EXPECT_EQ(shot.width, 480u);
  EXPECT_EQ(shot.height, 320u);
  size_t differing = 0;
  for (uint32_t pixel : shot.pixels) differing += pixel != shot.pixels[0];
  EXPECT_GT(differing, shot.pixels.size() / 100) << "the snapshot is nearly one colour";
}

// The user's Start-menu shortcut of that name.
std::wstring StartMenuLink(const wchar_t* name) {
  PWSTR programs = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) return L"";
  const std::wstring link = std::wstring(programs) + L"\\" + name + L".lnk";
  CoTaskMemFree(programs);
  return link;
}

// The installer helpers a setup skin uses, against a local server: a body handed to the
// script, a package stored only when it matches its checksum (with its progress by bytes),
// unpacking confined to the folder, registering a COM server of the unpacked tree, handing the
// tree the engine's deployment settings, a Start-menu shortcut, and the requests they refuse.
TEST_F(VelumEngine, InstallerHelpersDownloadCheckUnpackConfinedAndSetUpTheTree) {
  ScratchDir work(L"installer");
  constexpr wchar_t kProbeKey[] = L"Software\\Classes\\VelumTest.RegisterProbe";
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProbeKey);
  const std::wstring link = StartMenuLink(L"Velum Test Game");
  ASSERT_FALSE(link.empty());
  DeleteFileW(link.c_str());
  std::string probe, signedProbe, certificate;
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"VelumRegisterProbe.dll", &probe));
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"signed\\VelumRegisterProbe.dll", &signedProbe));
  ASSERT_TRUE(ReadFileBytes(ModuleDir() + L"demo.crt", &certificate));
  SkinFiles package = {{"Program/a.txt", "alpha"},
                       {"Skin/b.txt", "beta"},
                       {"Program/VelumRegisterProbe.dll", signedProbe},
                       {"Program/failing_probe.dll", signedProbe},
                       {"Program/unsigned_probe.dll", probe},
                       {"Program/Game.exe", "MZ: never started, only linked to"}};
  // Already in the chosen folder, but not a file of the package.
  ASSERT_TRUE(CreateDirectoryW((work / L"install").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((work / L"install\\Program").c_str(), nullptr));
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(work / L"install\\Program\\stray.dll", probe));
  ASSERT_TRUE(WriteSkinZip(work / L"package.zip", package));
  ASSERT_TRUE(WriteSkinZip(work / L"evil.zip", {{"fine.txt", "x"}, {"../escaped.txt", "out"}}));
  std::string packageBytes, evilBytes;
  ASSERT_TRUE(ReadFileBytes(work / L"package.zip", &packageBytes));
  ASSERT_TRUE(ReadFileBytes(work / L"evil.zip", &evilBytes));
  const std::wstring sha = fetchor::FileSha256(work / L"package.zip");
  ASSERT_EQ(sha.size(), 64u);
  DeleteFileW((work / L"package.zip").c_str());
  DeleteFileW((work / L"evil.zip").c_str());
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(work / L"user.txt", "the user's own file"));

  qorvin::testing::HttpTestServer server;
  ASSERT_TRUE(server.ok());
  const auto answer = [](int status, const std::string& body) {
    qorvin::testing::HttpResponse response;
    response.status = status;
    response.body = body;
    return response;
  };
  server.Route("/listing.ini", answer(200, "File=package.zip\r\n"));
  server.Route("/forged.ini", answer(200, "File=evil.zip\r\n"));
  server.Route("/forged.ini.sig", answer(200, std::string(128, '1')));
  const qorvin::testing::DocumentSigner documentKey;
  ASSERT_TRUE(documentKey.ok());
  server.AnswerSignatures([&documentKey](const std::string& document) { return documentKey.Sign(document); });
  server.Route("/package.zip", answer(200, packageBytes));
  server.Route("/evil.zip", answer(200, evilBytes));
  server.Route("/missing", answer(404, "<html>no such file</html>"));
  const std::string base = server.base();
  ScopedEnvironment baseVariable(L"VELUM_TEST_BASE", std::wstring(base.begin(), base.end()).c_str());
  const std::wstring dir = work.path().substr(0, work.path().size() - 1);
  ScopedEnvironment dirVariable(L"VELUM_TEST_DIR", dir.c_str());
  ScopedEnvironment shaVariable(L"VELUM_TEST_SHA", sha.c_str());
  ScopedEnvironment sizeVariable(L"VELUM_TEST_SIZE", std::to_wstring(packageBytes.size()).c_str());
  ScopedEnvironment probeVariable(L"VELUM_TEST_PROBE", (ModuleDir() + L"VelumRegisterProbe.dll").c_str());

  InstallTree tree;
  tree.AddSkin(L"FlashGame.fsp", "FlashLumora.xml", "installer", {"installer.js"});
  // The engine's own deployment settings, beside it as in an install bundle: the publisher whose
  // DLLs it may load and the key that signs the server's documents.
  const std::wstring publisher = qorvin::trust::CertificateThumbprint(certificate);
  ASSERT_FALSE(publisher.empty());
  const std::wstring documentPublicKey = documentKey.PublicKeyHex();
  const std::string settings = "[Servers]\r\nDownloadServer=velum-test.invalid:8\r\n[Trust]\r\nPublishers=" +
                               std::string(publisher.begin(), publisher.end()) + "\r\nDocumentKey=" +
                               std::string(documentPublicKey.begin(), documentPublicKey.end()) + "\r\n";
  ASSERT_TRUE(qorvin::testing::WriteFileBytes(tree.Path(L"Program\\Deploy.ini"), settings));
  ChildProcess child;
  ASSERT_TRUE(tree.Start(child, L"QorvinPlay.exe"));
  ASSERT_TRUE(child.Wait(kRunTimeoutMs));
  const std::string& out = child.Output();
  EXPECT_EQ(out.find("not ok"), std::string::npos) << out;
  EXPECT_EQ(child.ExitCode(), 42u) << out;
  std::string unpacked;
  EXPECT_TRUE(ReadFileBytes(work / L"install\\Skin\\b.txt", &unpacked));
  EXPECT_EQ(unpacked, "beta");
  EXPECT_EQ(GetFileAttributesW((work / L"escaped.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((work / L"evil\\fine.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "nothing of a refused archive is written";
  EXPECT_NE(GetFileAttributesW((work / L"user.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  // The tree's own copy registered itself (the machine's classes: the tests' Wine prefix).
  wchar_t registered[MAX_PATH] = {};
  DWORD size = sizeof registered;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, kProbeKey, nullptr, RRF_RT_REG_SZ, nullptr, registered, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(registered), work / L"install\\Program\\VelumRegisterProbe.dll");
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProbeKey);
  std::string copied;
  EXPECT_TRUE(ReadFileBytes(work / L"install\\Program\\Deploy.ini", &copied));
  EXPECT_EQ(copied, settings);
  EXPECT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES) << "no Start-menu shortcut";
  DeleteFileW(link.c_str());
}

}  // namespace
}  // namespace qorvin::velum
