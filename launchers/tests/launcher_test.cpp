// The three launchers as real processes. Each test lays out an install bundle in a scratch
// folder the way the launchers expect it:
//   <root>\Package\Program  Qorvin.exe, QorvinPlay.exe, Velum.dll, ExceptionHandler.dll
//   <root>\Package\Skin     (empty: the double does not open skins)
//   <root>\Setup            NimbraSetup.exe, and an ExceptionHandler.dll it must not load
// The DLLs are test doubles that log every call (with the caller's process id) to calls.log
// beside themselves and behave as the QORVIN_TEST_VELUM_* environment of the launch asks.
// Every launcher is started from an unrelated current directory.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "test_paths.h"
#include "window_finder.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using qorvin::testing::ChildProcess;
using qorvin::testing::ModuleDir;
using qorvin::testing::ReadFileBytes;
using qorvin::testing::ScratchDir;

constexpr wchar_t kCoreWindow[] = L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}";
constexpr wchar_t kSetupWindow[] = L"{ED688B19-48E5-42f4-8EDD-91E954D590E0}";
constexpr DWORD kNoHangMs = 30000;
constexpr char kActivated[] = "Run got 1026 wParam=0 lParam=0";

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// How the engine double behaves in one launched process (empty: the double's default).
struct EngineBehaviour {
  std::wstring fault;       // "classobject" or "createinstance"
  std::wstring initialize;  // HRESULT that Initialize returns
  std::wstring exitValue;   // value Run stores
  std::wstring window;      // title of the message-only window Run waits on for message 1026
};

// The paths a launcher is expected to pass use these markers for the scratch bundle.
//   {root} the bundle root, {prog} its Package\Program folder (both with trailing backslash)
std::string Expand(std::string text, const std::wstring& root) {
  const std::pair<std::string, std::string> markers[] = {
      {"{prog}", Utf8(root + L"Package\\Program\\")}, {"{root}", Utf8(root)}};
  for (const auto& [marker, value] : markers) {
    for (size_t at; (at = text.find(marker)) != std::string::npos;) text.replace(at, marker.size(), value);
  }
  return text;
}

class Bundle {
 public:
  Bundle() {
    for (const wchar_t* folder : {L"Package", L"Package\\Program", L"Package\\Skin", L"Setup", L"elsewhere"}) {
      CreateDirectoryW((dir_ / folder).c_str(), nullptr);
    }
    Copy(L"Qorvin.exe", L"Package\\Program\\Qorvin.exe");
    Copy(L"QorvinPlay.exe", L"Package\\Program\\QorvinPlay.exe");
    Copy(L"NimbraSetup.exe", L"Setup\\NimbraSetup.exe");
    Copy(L"launcher_doubles\\Velum.dll", L"Package\\Program\\Velum.dll");
    Copy(L"launcher_doubles\\ExceptionHandler.dll", L"Package\\Program\\ExceptionHandler.dll");
    Copy(L"launcher_doubles\\ExceptionHandler.dll", L"Setup\\ExceptionHandler.dll");
  }

  const std::wstring& root() const { return dir_.path(); }
  std::wstring Path(const std::wstring& relative) const { return dir_ / relative; }

  // Copies a file of the build's bin folder into the bundle.
  void Copy(const std::wstring& built, const std::wstring& relative) {
    ASSERT_TRUE(CopyFileW((ModuleDir() + built).c_str(), Path(relative).c_str(), FALSE))
        << Utf8(built) << " error " << GetLastError();
  }

  // Starts the launcher at `relative` from the unrelated folder "elsewhere", its engine double
  // behaving as `behaviour` says.
  void Launch(ChildProcess& child, const std::wstring& relative, const EngineBehaviour& behaviour = {}) {
    const std::pair<const wchar_t*, const std::wstring*> settings[] = {
        {L"QORVIN_TEST_VELUM_FAULT", &behaviour.fault},
        {L"QORVIN_TEST_VELUM_INITIALIZE", &behaviour.initialize},
        {L"QORVIN_TEST_VELUM_EXIT", &behaviour.exitValue},
        {L"QORVIN_TEST_VELUM_WINDOW", &behaviour.window}};
    for (const auto& [name, value] : settings) SetEnvironmentVariableW(name, value->empty() ? nullptr : value->c_str());
    const bool started = child.Start(L"\"" + Path(relative) + L"\"", Path(L"elsewhere").c_str());
    for (const auto& [name, value] : settings) SetEnvironmentVariableW(name, nullptr);
    ASSERT_TRUE(started) << Utf8(relative) << " error " << GetLastError();
  }

  // What process `pid` logged to calls.log in `folder`, in order, without the process id.
  std::vector<std::string> Calls(const std::wstring& folder, DWORD pid) const {
    std::string log;
    const std::wstring file = Path(folder + L"\\calls.log");
    // A double may hold the file for a moment while it writes a line.
    for (int attempt = 0; attempt < 100 && !ReadFileBytes(file, &log); ++attempt) {
      if (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
      Sleep(20);
    }
    const std::string prefix = std::to_string(pid) + " ";
    std::vector<std::string> calls;
    size_t start = 0;
    for (size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = log.substr(start, end - start);
      if (line.compare(0, prefix.size(), prefix) == 0) calls.push_back(line.substr(prefix.size()));
    }
    return calls;
  }
  std::vector<std::string> ProgramCalls(const ChildProcess& child) const { return Calls(L"Package\\Program", child.Pid()); }

  // Waits until `child` has logged `call` to the program folder's log.
  bool WaitForCall(const ChildProcess& child, const std::string& call, DWORD timeoutMs = kNoHangMs) const {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do {
      for (const std::string& logged : ProgramCalls(child)) {
        if (logged == call) return true;
      }
      Sleep(50);
    } while (GetTickCount64() < deadline && child.Running());
    return false;
  }

 private:
  ScratchDir dir_{L"launch"};
};

// Tells the window titled `title` to come forward, as a second launcher would.
void Activate(const wchar_t* title) {
  HWND window = qorvin::FindWindowByTitle(title);
  ASSERT_NE(window, nullptr) << Utf8(title);
  ASSERT_TRUE(PostMessageW(window, WM_USER + 2, 0, 0));
}

// ---------------------------------------------------------------------------------------------
// One launcher start, from its first call to its exit code.

struct Scenario {
  const char* name;
  const wchar_t* program;  // relative to the bundle root
  EngineBehaviour behaviour;
  const wchar_t* engineSwap;  // built file copied over Package\Program\Velum.dll; L"" deletes it
  std::vector<const char*> calls;  // every call the process makes, in order
  DWORD exitCode;
};

constexpr wchar_t kMain[] = L"Package\\Program\\Qorvin.exe";
constexpr wchar_t kPlay[] = L"Package\\Program\\QorvinPlay.exe";
constexpr wchar_t kSetup[] = L"Setup\\NimbraSetup.exe";

#define HOOKED "ExceptionHandler loaded {prog}ExceptionHandler.dll", "OpenExceAccept"
#define ENGINE_LOADED "Velum loaded {prog}Velum.dll"
#define CLASS_OBJECT \
  "DllGetClassObject {151E164E-9233-4619-B06D-86AFB0B50624} {00000001-0000-0000-C000-000000000046}"
#define ENGINE_CREATED CLASS_OBJECT, "CreateInstance outer=null {284E8FA2-E4FF-47D1-B866-0620267B85D9}", "Factory destroyed"

const Scenario kScenarios[] = {
    // The crash handler is armed before the engine is even loaded; the skin is found beside the
    // program folder; the main launcher ignores what Run stored.
    {"MainRunsTheGameBoxSkin", kMain, {L"", L"", L"5", L""}, nullptr,
     {HOOKED, ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x00000000",
      "LoadSkin {root}Package\\Skin\\Lumora.fsp | Lumora.xml", "Run preset=0", "Run stores 5", "Engine destroyed"},
     0},
    {"FlashGameRunsTheFlashSkinAndExitsWithRunsValue", kPlay, {L"", L"", L"5", L""}, nullptr,
     {HOOKED, ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x00000000",
      "LoadSkin {root}Package\\Skin\\FlashGame.fsp | FlashLumora.xml", "Run preset=0", "Run stores 5",
      "Engine destroyed"},
     5},
    {"FlashGameExitsZeroWhenRunStoresNothing", kPlay, {}, nullptr,
     {HOOKED, ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x00000000",
      "LoadSkin {root}Package\\Skin\\FlashGame.fsp | FlashLumora.xml", "Run preset=0", "Engine destroyed"},
     0},
    // The setup launcher runs the engine of the program tree it installs, with its own folder
    // as the base folder and its skin beside itself, and hooks no crash handler (the decoy in
    // its folder stays unloaded, which every scenario checks).
    {"SetupRunsTheEngineOfThePackageWithItsOwnFolder", kSetup, {L"", L"", L"5", L""}, nullptr,
     {ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x00000000", "SetBasePath {root}Setup\\",
      "LoadSkin {root}Setup\\NimbraSetup.fsp | NimbraSetup.xml", "Run preset=0", "Run stores 5", "Engine destroyed"},
     0},

    // Initialize failing: no skin; only the flash game window still runs its engine.
    {"MainStopsWhenInitializeFails", kMain, {L"", L"0x80004005", L"7", L""}, nullptr,
     {HOOKED, ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x80004005", "Engine destroyed"}, 0},
    {"FlashGameRunsWithoutSkinWhenInitializeFails", kPlay, {L"", L"0x80004005", L"7", L""}, nullptr,
     {HOOKED, ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x80004005", "Run preset=0", "Run stores 7",
      "Engine destroyed"},
     7},
    {"SetupStopsWhenInitializeFails", kSetup, {L"", L"0x80004005", L"7", L""}, nullptr,
     {ENGINE_LOADED, ENGINE_CREATED, "Initialize -> 0x80004005", "Engine destroyed"}, 0},

    // A missing or broken engine: exit 0 at once, without a message box and without Run.
    {"MainWithoutEngine", kMain, {}, L"", {HOOKED}, 0},
    {"FlashGameWithoutEngine", kPlay, {}, L"", {HOOKED}, 0},
    {"SetupWithoutEngine", kSetup, {}, L"", {}, 0},
    {"MainWithEngineLackingDllGetClassObject", kMain, {}, L"launcher_doubles\\ExceptionHandler.dll",
     {HOOKED, "ExceptionHandler loaded {prog}Velum.dll"}, 0},
    // The class object handed back with a failure is released all the same.
    {"FlashGameWhoseClassObjectFails", kPlay, {L"classobject", L"", L"7", L""}, nullptr,
     {HOOKED, ENGINE_LOADED, CLASS_OBJECT, "Factory destroyed"}, 0},
    {"SetupWhoseEngineObjectFails", kSetup, {L"createinstance", L"", L"7", L""}, nullptr,
     {ENGINE_LOADED, ENGINE_CREATED}, 0},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

class LauncherScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(LauncherScenario, MakesExactlyTheseCallsAndExitsWithThisCode) {
  const Scenario& scenario = GetParam();
  Bundle bundle;
  if (scenario.engineSwap) {
    const std::wstring engine = bundle.Path(L"Package\\Program\\Velum.dll");
    ASSERT_TRUE(DeleteFileW(engine.c_str()));
    if (*scenario.engineSwap) bundle.Copy(scenario.engineSwap, L"Package\\Program\\Velum.dll");
  }
  ChildProcess launcher;
  bundle.Launch(launcher, scenario.program, scenario.behaviour);
  ASSERT_TRUE(launcher.Wait(kNoHangMs)) << "the launcher hangs";
  EXPECT_EQ(launcher.ExitCode(), scenario.exitCode);

  std::vector<std::string> expected;
  for (const char* call : scenario.calls) expected.push_back(Expand(call, bundle.root()));
  EXPECT_THAT(bundle.ProgramCalls(launcher), ElementsAreArray(expected));
  EXPECT_THAT(bundle.Calls(L"Setup", launcher.Pid()), IsEmpty()) << "the setup folder's crash handler was loaded";
}

INSTANTIATE_TEST_SUITE_P(Launchers, LauncherScenario, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Several launcher processes at once.

TEST(LauncherInstances, SecondMainLauncherActivatesTheFirstAndLoadsNothing) {
  Bundle bundle;
  ChildProcess first;
  bundle.Launch(first, kMain, {L"", L"", L"", kCoreWindow});
  ASSERT_TRUE(bundle.WaitForCall(first, "Run window ready"));

  ChildProcess second;
  bundle.Launch(second, kMain);
  ASSERT_TRUE(second.Wait(kNoHangMs));
  EXPECT_EQ(second.ExitCode(), 1u);

  ASSERT_TRUE(first.Wait(kNoHangMs)) << "the first instance was not activated";
  EXPECT_EQ(first.ExitCode(), 0u);
  EXPECT_THAT(bundle.ProgramCalls(first), Contains(kActivated));
  EXPECT_THAT(bundle.ProgramCalls(second), IsEmpty()) << "the second instance loaded a library";
}

TEST(LauncherInstances, SecondMainLauncherExitsOneWhenTheFirstHasNoWindowYet) {
  Bundle bundle;
  ChildProcess first;
  // The first instance's engine is up but its window has some other title (not made yet).
  bundle.Launch(first, kMain, {L"", L"", L"", L"still starting"});
  ASSERT_TRUE(bundle.WaitForCall(first, "Run window ready"));

  ChildProcess second;
  bundle.Launch(second, kMain);
  ASSERT_TRUE(second.Wait(kNoHangMs));
  EXPECT_EQ(second.ExitCode(), 1u);
  EXPECT_THAT(bundle.ProgramCalls(second), IsEmpty());
  EXPECT_THAT(bundle.ProgramCalls(first), Not(Contains(StartsWith("Run got"))));

  Activate(L"still starting");
  ASSERT_TRUE(first.Wait(kNoHangMs));
  EXPECT_EQ(first.ExitCode(), 0u);
}

TEST(LauncherInstances, FlashGameWindowsRunSideBySideAndExitWithTheirOwnValues) {
  Bundle bundle;
  ChildProcess a, b;
  bundle.Launch(a, kPlay, {L"", L"", L"7", L"flash game A"});
  bundle.Launch(b, kPlay, {L"", L"", L"-3", L"flash game B"});
  ASSERT_TRUE(bundle.WaitForCall(a, "Run window ready"));
  ASSERT_TRUE(bundle.WaitForCall(b, "Run window ready"));

  Activate(L"flash game B");
  ASSERT_TRUE(b.Wait(kNoHangMs));
  EXPECT_TRUE(a.Running());
  Activate(L"flash game A");
  ASSERT_TRUE(a.Wait(kNoHangMs));
  EXPECT_EQ(a.ExitCode(), 7u);
  EXPECT_EQ(b.ExitCode(), static_cast<DWORD>(-3));
  EXPECT_THAT(bundle.ProgramCalls(a), Contains("Run stores 7"));
  EXPECT_THAT(bundle.ProgramCalls(b), Contains("Run stores -3"));
}

// The setup launcher starts while the game box runs, keeps to one instance of its own, and
// activates its own window, not the game box's.
TEST(LauncherInstances, SetupLauncherHasItsOwnSingleInstance) {
  Bundle bundle;
  ChildProcess box;
  bundle.Launch(box, kMain, {L"", L"", L"", kCoreWindow});
  ASSERT_TRUE(bundle.WaitForCall(box, "Run window ready"));

  ChildProcess setup;
  bundle.Launch(setup, kSetup, {L"", L"", L"4", kSetupWindow});
  ASSERT_TRUE(bundle.WaitForCall(setup, "Run window ready")) << "the setup launcher did not start";

  ChildProcess secondSetup;
  bundle.Launch(secondSetup, kSetup);
  ASSERT_TRUE(secondSetup.Wait(kNoHangMs));
  EXPECT_EQ(secondSetup.ExitCode(), 1u);
  EXPECT_THAT(bundle.ProgramCalls(secondSetup), IsEmpty());

  ASSERT_TRUE(setup.Wait(kNoHangMs)) << "the first setup launcher was not activated";
  EXPECT_EQ(setup.ExitCode(), 0u);
  EXPECT_THAT(bundle.ProgramCalls(setup), Contains(kActivated));

  EXPECT_TRUE(box.Running());
  EXPECT_THAT(bundle.ProgramCalls(box), Not(Contains(StartsWith("Run got"))));
  Activate(kCoreWindow);
  ASSERT_TRUE(box.Wait(kNoHangMs));
  EXPECT_EQ(box.ExitCode(), 0u);
}

// ---------------------------------------------------------------------------------------------
// What each launcher carries: icon groups 107 and 108 with the same pictures, and a manifest
// that asks for the invoker's level.

struct ProgramResources {
  const wchar_t* file;
  std::vector<std::pair<int, int>> icons;  // (size, bits) in group order
};

const ProgramResources kResources[] = {
    {L"Qorvin.exe", {{32, 8}, {24, 8}, {16, 8}, {128, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}}},
    {L"QorvinPlay.exe", {{32, 8}, {24, 8}, {16, 8}, {128, 32}, {48, 32}, {32, 32}, {24, 32}, {16, 32}}},
    {L"NimbraSetup.exe", {{256, 32}, {48, 32}, {32, 32}, {16, 32}}},
};

std::string ResourceBytes(HMODULE module, const wchar_t* type, int id) {
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), type);
  if (!found) return {};
  const void* data = LockResource(LoadResource(module, found));
  return std::string(static_cast<const char*>(data), SizeofResource(module, found));
}

TEST(LauncherResources, CarryIconGroups107And108AndAnAsInvokerManifest) {
  for (const ProgramResources& program : kResources) {
    SCOPED_TRACE(Utf8(program.file));
    HMODULE module = LoadLibraryExW((ModuleDir() + program.file).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module, nullptr);
    for (int group : {107, 108}) {
      // GRPICONDIR: reserved, type 1, count; then 14-byte entries: width, height (0 = 256),
      // colours, reserved, planes, bits, bytes, icon id.
      const std::string dir = ResourceBytes(module, MAKEINTRESOURCEW(14), group);
      ASSERT_GE(dir.size(), 6u) << "group " << group;
      const auto byte = [&](size_t at) { return static_cast<int>(static_cast<unsigned char>(dir[at])); };
      const auto word = [&](size_t at) { return byte(at) | byte(at + 1) << 8; };
      ASSERT_EQ(dir.size(), 6 + 14u * static_cast<size_t>(word(4)));
      std::vector<std::pair<int, int>> icons;
      for (int i = 0; i < word(4); ++i) {
        const size_t entry = 6 + 14 * static_cast<size_t>(i);
        const int width = byte(entry);
        EXPECT_EQ(width, byte(entry + 1));
        icons.emplace_back(width ? width : 256, word(entry + 6));
        EXPECT_FALSE(ResourceBytes(module, MAKEINTRESOURCEW(3), word(entry + 12)).empty()) << "picture missing";
      }
      EXPECT_EQ(icons, program.icons) << "group " << group;
    }
    const std::string manifest = ResourceBytes(module, MAKEINTRESOURCEW(24), 1);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    FreeLibrary(module);
  }
}

}  // namespace
