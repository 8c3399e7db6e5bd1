// The setup's registration helper below the script: which registry the DLL's own
// DllRegisterServer writes in each scope, that the per-user redirection ends with the call, and
// how failures read. The probe DLL (register_probe.cpp) records its own path under
// HKEY_CLASSES_ROOT\VelumTest.RegisterProbe, wherever that points at the time.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "host_install.h"
#include "test_paths.h"

namespace qorvin::velum {
namespace {

using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

constexpr wchar_t kProbeKey[] = L"Software\\Classes\\VelumTest.RegisterProbe";

// The default value of HKLM or HKCU\<kProbeKey>; empty when there is none.
std::wstring ProbeValue(HKEY root) {
  wchar_t value[MAX_PATH] = {};
  DWORD size = sizeof value;
  if (RegGetValueW(root, kProbeKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return L"";
  return value;
}

void RemoveProbeKeys() {
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProbeKey);
  RegDeleteKeyW(HKEY_CURRENT_USER, kProbeKey);
}

class RegisterServerInScope : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveProbeKeys();
    probe_ = dir_ / L"VelumRegisterProbe.dll";
    failing_ = dir_ / L"failing_probe.dll";
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"VelumRegisterProbe.dll").c_str(), probe_.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((ModuleDir() + L"VelumRegisterProbe.dll").c_str(), failing_.c_str(), FALSE));
  }
  void TearDown() override { RemoveProbeKeys(); }

  ScratchDir dir_{L"register"};
  std::wstring probe_, failing_;
};

TEST_F(RegisterServerInScope, MachineScopeWritesTheMachineClasses) {
  EXPECT_EQ(RegisterServerIn(probe_, ClassesScope::Machine), L"");
  EXPECT_EQ(ProbeValue(HKEY_LOCAL_MACHINE), probe_);
  EXPECT_EQ(ProbeValue(HKEY_CURRENT_USER), L"");
}

TEST_F(RegisterServerInScope, UserScopeWritesTheUsersClassesAndEndsTheRedirectWithTheCall) {
  EXPECT_EQ(RegisterServerIn(probe_, ClassesScope::CurrentUser), L"");
  EXPECT_EQ(ProbeValue(HKEY_CURRENT_USER), probe_);
  EXPECT_EQ(ProbeValue(HKEY_LOCAL_MACHINE), L"") << "the per-user registration reached the machine's classes";

  // HKEY_CLASSES_ROOT is the machine's again for whatever this process registers next.
  EXPECT_EQ(RegisterServerIn(probe_, ClassesScope::Machine), L"");
  EXPECT_EQ(ProbeValue(HKEY_LOCAL_MACHINE), probe_);
}

TEST_F(RegisterServerInScope, FailuresSayWhatWentWrong) {
  const struct {
    std::wstring path;
    const wchar_t* words;
  } cases[] = {
      {failing_, L"failing_probe.dll did not register"},
      {dir_ / L"missing.dll", L"missing.dll cannot be loaded"},
      // A DLL that is no COM server: the one the tests' own helpers live in.
      {ModuleDir() + L"Velum.dll", L"Velum.dll is no COM server"},
  };
  for (const auto& c : cases) {
    const std::wstring outcome = RegisterServerIn(c.path, ClassesScope::Machine);
    EXPECT_EQ(outcome.find(c.words), 0u) << std::string(outcome.begin(), outcome.end());
  }
  EXPECT_EQ(ProbeValue(HKEY_LOCAL_MACHINE), L"");
}

TEST(WritableClassesScope, IsTheMachineInTheTestsWinePrefix) {
  // Wine's COM reads only the machine's classes; the setup must register there under Wine.
  EXPECT_EQ(WritableClassesScope(), ClassesScope::Machine);
}

}  // namespace
}  // namespace qorvin::velum
