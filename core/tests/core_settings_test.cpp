// The core's settings and small operations: "MD.cfg" through GETCONFIG/SETCONFIG (missing,
// malformed, over-long), OPENINSTALLFOLDER, the boss key as INIT reads it and SETBOSSKEY
// changes it, start with Windows, LOADDLL and SETSPEEDLIMIT.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"
#include "test_paths.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

std::wstring ConfigFile() { return ModuleDir() + L"MD.cfg"; }

class CoreSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    DeleteFileW(ConfigFile().c_str());
  }
  void TearDown() override {
    DeleteFileW(ConfigFile().c_str());
    CoUninitialize();
  }
  static std::wstring GetConfig(CoreHost& host, const wchar_t* key, const wchar_t* fallback) {
    unique_variant result;
    EXPECT_EQ(S_OK, host.Call(L"GETCONFIG", result.put(), Bstr(key), Bstr(fallback)));
    return BstrOf(*result.get());
  }
  // The boss key a fresh core reads at INIT from `cfg`/`BossKey`.
  static int BossKeyAfterInit(const char* config) {
    if (config) {
      EXPECT_TRUE(WriteFileBytes(ConfigFile(), config));
    }
    CoreHost host;
    EXPECT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
    unique_variant key;
    EXPECT_EQ(S_OK, host.Call(L"GETBOSSKEY", key.put()));
    EXPECT_EQ(VT_I1, key.vt());
    host.Call(L"UNINIT");
    return V_I1(key.get());
  }
};

}  // namespace

TEST_F(CoreSettingsTest, ConfigRoundTripsThroughMdCfg) {
  CoreHost host;
  // Missing file: the caller's default; writing creates it.
  EXPECT_EQ(L"fallback", GetConfig(host, L"Volume", L"fallback"));
  ASSERT_EQ(S_OK, host.Call(L"SETCONFIG", nullptr, Bstr(L"Volume"), Bstr(L"7")));
  EXPECT_EQ(L"7", GetConfig(host, L"volume", L"fallback"));
  std::string bytes;
  ASSERT_TRUE(ReadFileBytes(ConfigFile(), &bytes));
  // A value over 259 characters reads back cut to the 260-character buffer.
  const std::wstring longValue(400, L'v');
  ASSERT_EQ(S_OK, host.Call(L"SETCONFIG", nullptr, Bstr(L"Long"), Bstr(longValue.c_str())));
  EXPECT_EQ(longValue.substr(0, 259), GetConfig(host, L"Long", L""));

  // Bad input: wrong types, no result slot, an empty key (which would wipe the section).
  unique_variant result;
  EXPECT_EQ(E_INVALIDARG, host.Call(L"GETCONFIG", result.put(), I4(1), Bstr(L"x")));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"GETCONFIG", nullptr, Bstr(L"Volume"), Bstr(L"x")));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"SETCONFIG", nullptr, Bstr(L"Volume")));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"SETCONFIG", nullptr, Bstr(L""), Bstr(L"x")));
  EXPECT_EQ(L"7", GetConfig(host, L"Volume", L""));
  EXPECT_EQ(L"d", GetConfig(host, L"", L"d"));
}

TEST_F(CoreSettingsTest, MalformedConfigReadsAsDefaults) {
  ASSERT_TRUE(WriteFileBytes(ConfigFile(), std::string("\xff\xfe\x00[Setting\r\n=\r\n\x01\x02garbage=\r\n[[cfg]]\r\n", 40)));
  CoreHost host;
  EXPECT_EQ(L"dflt", GetConfig(host, L"Volume", L"dflt"));
  EXPECT_EQ(S_FALSE, host.Call(L"OPENINSTALLFOLDER"));
}

TEST_F(CoreSettingsTest, OpenInstallFolderNeedsAnExistingStorePath) {
  CoreHost host;
  EXPECT_EQ(S_FALSE, host.Call(L"OPENINSTALLFOLDER"));
  ASSERT_EQ(S_OK, host.Call(L"SETCONFIG", nullptr, Bstr(L"StorePath"), Bstr(L"C:\\no\\such\\store")));
  EXPECT_EQ(S_FALSE, host.Call(L"OPENINSTALLFOLDER"));
}

TEST_F(CoreSettingsTest, BossKeyIsReadAtInitUpperCasedAndGuarded) {
  EXPECT_EQ('Q', BossKeyAfterInit(nullptr));
  EXPECT_EQ('A', BossKeyAfterInit("[cfg]\r\nBossKey=abc\r\n"));
  EXPECT_EQ('Q', BossKeyAfterInit("[cfg]\r\nBossKey=\r\n"));
  EXPECT_EQ('Q', BossKeyAfterInit("[cfg]\r\nBossKey=\x01Z\r\n"));
  EXPECT_EQ('Q', BossKeyAfterInit("[cfg]\r\nBossKey=\x7f\r\n"));
}

TEST_F(CoreSettingsTest, SetBossKeyRegistersOrReportsZero) {
  CoreHost host;
  ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
  unique_variant result;
  const bool hotKeysWork = host.Event(L"BossKeyOk") != nullptr;
  ASSERT_EQ(S_OK, host.Call(L"SETBOSSKEY", result.put(), Bstr(L"k")));
  EXPECT_EQ(VT_I4, result.vt());
  if (hotKeysWork) {
    EXPECT_EQ(1, V_I4(result.get()));
    unique_variant key;
    host.Call(L"GETBOSSKEY", key.put());
    EXPECT_EQ('k', V_I1(key.get()));  // stored as given; written upper-cased
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(ConfigFile(), &bytes));
    EXPECT_NE(std::string::npos, bytes.find("BossKey=K"));
  }
  // An empty text: the key becomes 0, registering fails, the result is 0.
  ASSERT_EQ(S_OK, host.Call(L"SETBOSSKEY", result.put(), Bstr(L"")));
  EXPECT_EQ(0, V_I4(result.get()));
  unique_variant key;
  host.Call(L"GETBOSSKEY", key.put());
  EXPECT_EQ(0, V_I1(key.get()));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"SETBOSSKEY", result.put(), I4(65)));
  host.Call(L"UNINIT");
}

TEST_F(CoreSettingsTest, InitRunsOnceAndQueuesTheStartStatisticOnce) {
  CoreHost host;
  ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
  const auto firstEvents = host.EventNames();
  ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
  EXPECT_EQ(firstEvents, host.EventNames());
  unique_variant autostart;
  ASSERT_EQ(S_OK, host.Call(L"ISAUTOSTART", autostart.put()));
  EXPECT_EQ(VT_BOOL, autostart.vt());
  EXPECT_EQ(VARIANT_FALSE, V_BOOL(autostart.get()));
  host.Call(L"UNINIT");
  host.Call(L"UNINIT");  // no done flag: a second shutdown is harmless
}

TEST_F(CoreSettingsTest, AutoStartFollowsItsTypeRules) {
  CoreHost host;
  HKEY run = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                                           nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr));
  RegDeleteValueW(run, L"Qorvinia");
  auto status = [&] {
    unique_variant result;
    EXPECT_EQ(S_OK, host.Call(L"GETAUTOSTARTSTATUS", result.put()));
    EXPECT_EQ(VT_I4, result.vt());
    return V_I4(result.get());
  };
  auto set = [&](unique_variant value) {
    unique_variant result;
    EXPECT_EQ(S_OK, host.Call(L"SETAUTOSTART", result.put(), std::move(value)));
    return V_I4(result.get());
  };
  EXPECT_EQ(0, status());
  EXPECT_EQ(0, set(I4(1)));  // 1 is neither true (-1) nor false: nothing changes
  EXPECT_EQ(0, status());
  unique_variant yes;
  V_VT(yes.get()) = VT_BOOL;
  V_BOOL(yes.get()) = VARIANT_TRUE;
  EXPECT_EQ(0, set(std::move(yes)));
  EXPECT_EQ(1, status());
  wchar_t program[MAX_PATH];
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  wchar_t value[600] = {};
  DWORD bytes = sizeof value;
  ASSERT_EQ(ERROR_SUCCESS, RegQueryValueExW(run, L"Qorvinia", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &bytes));
  EXPECT_EQ(L"\"" + std::wstring(program) + L"\" /autostart", std::wstring(value));

  // Another copy of the program registered: not ours.
  const std::wstring other = L"\"C:\\Other\\Qorvin.exe\" /autostart";
  RegSetValueExW(run, L"Qorvinia", 0, REG_SZ, reinterpret_cast<const BYTE*>(other.c_str()),
                 static_cast<DWORD>((other.size() + 1) * sizeof(wchar_t)));
  EXPECT_EQ(0, status());
  unique_variant minusOne;
  V_VT(minusOne.get()) = VT_R8;
  V_R8(minusOne.get()) = -1.7;  // truncated to -1
  EXPECT_EQ(0, set(std::move(minusOne)));
  EXPECT_EQ(1, status());
  EXPECT_EQ(0, set(I4(0)));
  EXPECT_EQ(0, status());
  EXPECT_EQ(static_cast<LONG>(ERROR_FILE_NOT_FOUND), set(I4(0)));  // nothing left to delete
  EXPECT_EQ(E_INVALIDARG, host.Call(L"SETAUTOSTART", nullptr, Bstr(L"-1")));
  RegCloseKey(run);
}

TEST_F(CoreSettingsTest, LoadDllAndSpeedLimitsCheckTheirInput) {
  CoreHost host;
  ASSERT_EQ(S_OK, host.Call(L"LOADDLL", nullptr, Bstr(L"..\\dl_peer_id.dll")));
  EXPECT_NE(nullptr, GetModuleHandleW(L"dl_peer_id.dll"));
  // A library that cannot be loaded is "not done", never an exception in the script.
  EXPECT_EQ(S_FALSE, host.Call(L"LOADDLL", nullptr, Bstr(L"..\\no_such_library.dll")));
  EXPECT_EQ(S_FALSE, host.Call(L"LOADDLL", nullptr, Bstr(L"")));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"LOADDLL", nullptr, I4(1)));
  EXPECT_EQ(S_OK, host.Call(L"RELOCATEMEMORY"));
  EXPECT_EQ(S_OK, host.Call(L"SETSPEEDLIMIT", nullptr, I4(100), I4(50)));
  EXPECT_EQ(E_INVALIDARG, host.Call(L"SETSPEEDLIMIT", nullptr, Bstr(L"100"), I4(50)));
}

// Five seconds after INIT the core fetches "/servercfg.js" from the static content host and
// hands its text to the skin.
TEST_F(CoreSettingsTest, ServerConfigurationArrivesAsServerCfg) {
  HttpResponse script;
  script.body = "var ServerCfg = {notice: \"hello\"};";
  CoreTestServer().Route("/servercfg.js", script);
  {
    CoreHost host;
    ASSERT_EQ(S_OK, host.Call(L"INIT", nullptr, I4(0)));
    ASSERT_TRUE(PumpUntil([&] { return host.Event(L"ServerCfg") != nullptr; }, 30000));
    EXPECT_EQ(L"var ServerCfg = {notice: \"hello\"};", BstrOf(*host.Event(L"ServerCfg")->args[1].get()));
    host.Call(L"UNINIT");
  }
}
