// The install's deployment values: read from the file the environment names (else Deploy.ini
// beside the module), with the table's defaults for missing or malformed values, and read only
// once per process.
#include <windows.h>

#include <gtest/gtest.h>


#include "deploy_settings.h"
#include "test_paths.h"

using namespace qorvin::deploy;
using namespace qorvin::testing;

TEST(DeploySettings, ReadsTheFileOnceAndFallsBackToDefaults) {
  ScratchDir dir(L"deploy");
  const std::wstring ini = dir / L"Deploy.ini";
  ASSERT_TRUE(WriteFileBytes(ini,
                             "[Servers]\r\nDownloadServer = 10.1.2.3:8080 \r\n"
                             "[Download]\r\nPlainHttpMaxBytes=12x\r\n"));
  ASSERT_TRUE(SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", ini.c_str()));

  EXPECT_EQ(ini, SettingsPath());
  EXPECT_EQ(L"10.1.2.3:8080", Setting(Key::DownloadServer));
  EXPECT_EQ("10.1.2.3:8080", SettingA(Key::DownloadServer));
  // Malformed: the default. Missing: the default (empty for the package checksum).
  EXPECT_EQ(67108864u, SettingNumber(Key::PlainHttpMaxBytes));
  EXPECT_EQ(L"", Setting(Key::LibraryPackageSha256));

  // Later changes to the file or the environment do not reach a running process.
  ASSERT_TRUE(WriteFileBytes(ini, "[Servers]\r\nDownloadServer=changed\r\n"));
  SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", nullptr);
  EXPECT_EQ(L"10.1.2.3:8080", Setting(Key::DownloadServer));
  EXPECT_EQ(ini, SettingsPath());
}
