// The demo's own skin packages, as the build packs them from skins/: the setup skin's window
// is found by its title and comes forward for message 1026, and the main and flash skins walk
// their scripted paths to exit value 0 with the system's components (when this build has them).
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "child_process.h"
#include "test_paths.h"
#include "velum_test_support.h"

namespace qorvin::velum {
namespace {

using qorvin::testing::ChildProcess;
using qorvin::testing::HostPath;
using qorvin::testing::ModuleDir;
using qorvin::testing::RunChild;
using qorvin::testing::ScratchDir;
using testing::BuildHas;
using testing::RegisterServer;

constexpr wchar_t kSetupTitle[] = L"{ED688B19-48E5-42f4-8EDD-91E954D590E0}";

std::wstring DemoSkin(const wchar_t* name) {
  return HostPath(VELUM_DEMO_SKINS) + L"\\" + name;
}

bool Copy(const std::wstring& from, const std::wstring& to) {
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

TEST(DemoSkins, SetupWindowCarriesItsTitleAndComesForwardForASecondSetup) {
  if (!BuildHas(L"NimbraSetup.exe")) GTEST_SKIP() << "the launchers are not part of this build";
  // An install bundle: the setup program in a folder of its own with its skin, and the program
  // tree it installs (whose engine it uses) under Package\Program.
  ScratchDir bundle(L"setup");
  ASSERT_TRUE(CreateDirectoryW((bundle / L"Setup").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((bundle / L"Package").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((bundle / L"Package\\Program").c_str(), nullptr));
  ASSERT_TRUE(Copy(ModuleDir() + L"NimbraSetup.exe", bundle / L"Setup\\NimbraSetup.exe"));
  ASSERT_TRUE(Copy(DemoSkin(L"NimbraSetup.fsp"), bundle / L"Setup\\NimbraSetup.fsp"));
  ASSERT_TRUE(Copy(ModuleDir() + L"Velum.dll", bundle / L"Package\\Program\\Velum.dll"));
  const std::wstring setup = L"\"" + bundle / L"Setup\\NimbraSetup.exe" + L"\"";

  ChildProcess first;
  ASSERT_TRUE(first.Start(setup, nullptr, true));
  HWND window = nullptr;
  for (int i = 0; i < 600 && first.Running() && !window; ++i) {
    window = FindWindowW(L"VelumSkinWindow", kSetupTitle);
    if (!window) Sleep(50);
  }
  ASSERT_NE(window, nullptr) << "no setup window titled " << "{ED688B19-48E5-42f4-8EDD-91E954D590E0}";
  const auto second = RunChild(setup, 60000);
  EXPECT_EQ(second.exitCode, 1u) << "the second setup hands over and ends";
  PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_TRUE(first.Wait(60000));
  EXPECT_EQ(first.ExitCode(), 0u);
  const std::string& out = first.Output();
  EXPECT_NE(out.find("message 1026: another setup was started; coming forward"), std::string::npos) << out;
  EXPECT_NE(out.find("Setup\\"), std::string::npos) << "the skin shows its base folder:\n" << out;
}

TEST(DemoSkins, MainAndFlashSkinsWalkTheirScriptedPaths) {
  for (const wchar_t* file : {L"Qorvin.exe", L"QorvinPlay.exe", L"Lumora.dll", L"Deskara.dll", L"Swiftel.dll"}) {
    if (!BuildHas(file)) GTEST_SKIP() << "this build lacks the launchers or the components";
  }
  for (const wchar_t* dll : {L"Lumora.dll", L"Deskara.dll", L"Swiftel.dll"}) RegisterServer(dll);
  ScratchDir root(L"demo");
  ASSERT_TRUE(CreateDirectoryW((root / L"Program").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root / L"Skin").c_str(), nullptr));
  for (const wchar_t* file : {L"Qorvin.exe", L"QorvinPlay.exe", L"Velum.dll"}) {
    ASSERT_TRUE(Copy(ModuleDir() + file, root / (std::wstring(L"Program\\") + file)));
  }
  for (const wchar_t* skin : {L"Lumora.fsp", L"FlashGame.fsp"}) {
    ASSERT_TRUE(Copy(DemoSkin(skin), root / (std::wstring(L"Skin\\") + skin)));
  }
  SetEnvironmentVariableW(L"QORVIN_DEMO_SCRIPTED", L"1");
  const auto main = RunChild(L"\"" + root / L"Program\\Qorvin.exe" + L"\"", 120000);
  const auto flash = RunChild(L"\"" + root / L"Program\\QorvinPlay.exe" + L"\"", 120000);
  SetEnvironmentVariableW(L"QORVIN_DEMO_SCRIPTED", nullptr);

  EXPECT_NE(main.output.find("scripted walk: everything went as expected"), std::string::npos) << main.output;
  EXPECT_NE(main.output.find("Velum: the UI ended with exit value 0"), std::string::npos) << main.output;
  EXPECT_NE(flash.output.find("scripted walk: everything went as expected"), std::string::npos) << flash.output;
  EXPECT_EQ(flash.exitCode, 0u) << flash.output;
}

}  // namespace
}  // namespace qorvin::velum
