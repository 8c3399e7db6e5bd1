// The core in a process of its own (core_test_host.exe): the start command line and its
// events, and message 2024, which runs UNINIT and ends the process with exit code 0 after the
// end statistic was queued.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "core_test_support.h"
#include "lumora_core.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

std::wstring Host() { return L"\"" + ModuleDir() + L"core_test_host.exe\""; }

bool Has(const std::string& output, const std::string& line) { return output.find(line) != std::string::npos; }

// The hidden window of the core in process `pid`.
HWND CoreWindowOf(DWORD pid) {
  HWND window = nullptr;
  while ((window = FindWindowExW(HWND_MESSAGE, window, nullptr, CLumoraCore::kWindowTitle)) != nullptr) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == pid) return window;
  }
  return nullptr;
}

}  // namespace

TEST(CoreProcess, CommandLineOptionsRaiseTheirEvents) {
  (void)CoreTestServer();  // the child inherits the test's Deploy.ini
  struct Case {
    const wchar_t* args;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {L" /AUTOSTART -activatetab 2 -StartType FLASH", {"event HideWindow - -", "event ActivateTab 2 -", "event StartFromFlash - -"},
       {"StartFromFlashMore"}},
      {L" -starttype flashmore -gameid 77 -activatetab -1", {"event StartFromFlashMore - -"}, {"ActivateTab", "HideWindow"}},
      {L" -hallid", {"init 00000000"}, {"HideWindow"}},
      {L" -activatetab", {"event ActivateTab 0 -"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.args, c.args + wcslen(c.args)));
    ChildProcess child;
    ASSERT_TRUE(child.Start(Host() + L" init" + c.args, nullptr, true));
    ASSERT_TRUE(child.Wait(60000));
    EXPECT_EQ(0u, child.ExitCode());
    for (const auto& line : c.present) EXPECT_TRUE(Has(child.Output(), line)) << line << "\n" << child.Output();
    for (const auto& line : c.absent) EXPECT_FALSE(Has(child.Output(), line)) << line << "\n" << child.Output();
  }
}

TEST(CoreProcess, Message2024RunsUninitAndExitsWithZero) {
  (void)CoreTestServer();
  ChildProcess child;
  ASSERT_TRUE(child.Start(Host() + L" wait", nullptr, true));
  HWND window = nullptr;
  for (int i = 0; i < 1200 && !window && child.Running(); ++i) {
    window = CoreWindowOf(child.Pid());
    if (!window) Sleep(50);
  }
  ASSERT_NE(nullptr, window);
  // INIT may still be running; the request is then carried out when it ends.
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(window, CLumoraCore::kMsgUninitAndExit, 0, 0, SMTO_NORMAL, 30000, &answer);
  ASSERT_TRUE(child.Wait(60000));
  EXPECT_EQ(0u, child.ExitCode()) << child.Output();
  const std::string& out = child.Output();
  const size_t start = out.find("/gen_pgv_stat.fcg?u=103&");
  const size_t end = out.find("/gen_pgv_stat.fcg?u=104&");
  ASSERT_NE(std::string::npos, start) << out;
  ASSERT_NE(std::string::npos, end) << out;
  EXPECT_LT(start, end);
}

// Every component DLL requests the variant data library when it is attached to a process, before
// any of its objects exists (each object then adds a request of its own).
TEST(ComponentModules, ProcessAttachLoadsTheVariantDataLibrary) {
  for (const wchar_t* dll : {L"Lumora.dll", L"Deskara.dll", L"Swiftel.dll"}) {
    const std::wstring path = ModuleDir() + dll;
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;  // not in this build
    SCOPED_TRACE(std::wstring(dll));
    ChildProcess probe;
    ASSERT_TRUE(probe.Start(L"\"" + ModuleDir() + L"module_attach_probe.exe\" \"" + path + L"\""));
    ASSERT_TRUE(probe.Wait(60000));
    EXPECT_EQ(0u, probe.ExitCode()) << "1: not loaded at attach, 2: loaded before, 3: the DLL did not load";
  }
}
