// The peer id's sources in their order, each tried against a registry root and a component
// folder of the test's own: registry values that qualify or not, the library beside the
// component (our stand-in, steered through its environment variable), the library found
// through the "bramble_backwnd" path, and the sixteen zeros at the end.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "stat_reporter.h"
#include "test_paths.h"

using namespace qorvin;
using qorvin::testing::ModuleDir;
using qorvin::testing::ScratchDir;

namespace {

constexpr wchar_t kVexo[] = L"SOFTWARE\\Brambleworks\\Vexo";
constexpr wchar_t kHandbridge[] = L"SOFTWARE\\Brambleworks\\Handbridge";
constexpr wchar_t kBackwnd[] = L"SOFTWARE\\Brambleworks\\BrambleOem\\bramble_backwnd";

// A registry key that stands in for HKEY_LOCAL_MACHINE, deleted with its tree afterwards.
class FakeMachine {
 public:
  FakeMachine() {
    path_ = L"Software\\QorvinTests\\PeerId" + std::to_wstring(GetCurrentProcessId());
    RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                    &root_, nullptr);
  }
  ~FakeMachine() {
    RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  HKEY root() const { return root_; }
  void SetString(const wchar_t* key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    SetBytes(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  void SetBytes(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    HKEY k = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root_, key, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr,
                                             &k, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(k, name, 0, type, static_cast<const BYTE*>(data), bytes));
    RegCloseKey(k);
  }

 private:
  std::wstring path_;
  HKEY root_ = nullptr;
};

std::wstring PeerIdOf(const FakeMachine& machine, const std::wstring& folder) {
  CStatReporter reporter({machine.root(), folder});
  return reporter.GetPeerId();
}

bool CopyStandIn(const ScratchDir& dir) {
  return CopyFileW((ModuleDir() + L"dl_peer_id.dll").c_str(), (dir / L"dl_peer_id.dll").c_str(), FALSE) != 0;
}

struct StandInSetting {
  explicit StandInSetting(const wchar_t* value) { SetEnvironmentVariableW(L"QORVIN_DL_PEER_ID", value); }
  ~StandInSetting() { SetEnvironmentVariableW(L"QORVIN_DL_PEER_ID", nullptr); }
};

}  // namespace

TEST(PeerId, RegistryValuesComeFirstWhenTheyQualify) {
  ScratchDir empty(L"peer");
  const std::wstring sixteen = L"0123456789ABCDEF";
  const std::wstring thirtyOne(31, L'7');
  struct Case {
    const char* what;
    const wchar_t* key;
    std::wstring value;
    DWORD type;
    std::wstring expected;
  } cases[] = {
      {"sixteen characters", kVexo, sixteen, REG_SZ, sixteen + L"Z"},
      {"thirty-one characters still fit", kVexo, thirtyOne, REG_SZ, thirtyOne + L"Z"},
      {"an expandable string counts", kVexo, L"EXP", REG_EXPAND_SZ, L"EXPZ"},
      {"thirty-two characters do not fit", kVexo, std::wstring(32, L'8'), REG_SZ, L"0000000000000000"},
      {"binary data is not a string", kVexo, sixteen, REG_BINARY, L"0000000000000000"},
      {"the second key's value name", kHandbridge, L"HANDBRIDGE", REG_SZ, L"HANDBRIDGEZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMachine machine;
    machine.SetString(c.key, c.key == kVexo ? L"PeerId" : L"peerid", c.value, c.type);
    EXPECT_EQ(c.expected, PeerIdOf(machine, empty.path()));
  }

  // When the first key does not qualify the second one is asked.
  FakeMachine both;
  both.SetString(kVexo, L"PeerId", std::wstring(40, L'x'));
  both.SetString(kHandbridge, L"peerid", L"SECOND");
  EXPECT_EQ(L"SECONDZ", PeerIdOf(both, empty.path()));
}

TEST(PeerId, TheLibraryBesideTheComponentThenThroughTheBackwndPath) {
  ScratchDir component(L"peer");
  ScratchDir elsewhere(L"peer");
  ASSERT_TRUE(CopyStandIn(component));
  ASSERT_TRUE(CopyStandIn(elsewhere));
  FakeMachine machine;

  {
    StandInSetting value(L"LIBRARYID0000042");
    EXPECT_EQ(L"LIBRARYID0000042Z", PeerIdOf(machine, component.path()));
  }
  {
    // Without an override the stand-in gives the machine's sixteen hex digits.
    const std::wstring id = PeerIdOf(machine, component.path());
    ASSERT_EQ(17u, id.size());
    EXPECT_EQ(L'Z', id.back());
    EXPECT_EQ(id, PeerIdOf(machine, component.path()));
  }

  machine.SetString(kBackwnd, L"Path", elsewhere / L"BrambleHelper.exe");
  for (const wchar_t* failing : {L"!fail", L"!empty"}) {
    // The library beside the component fails, so the one beside the helper is tried, and fails
    // the same way: nothing qualifies.
    StandInSetting value(failing);
    EXPECT_EQ(L"0000000000000000", PeerIdOf(machine, component.path()));
  }
  {
    StandInSetting value(L"FROMBACKWND");
    ScratchDir noLibrary(L"peer");
    EXPECT_EQ(L"FROMBACKWNDZ", PeerIdOf(machine, noLibrary.path()));
  }
  {
    // The registry still wins over both libraries.
    StandInSetting value(L"FROMLIBRARY");
    machine.SetString(kVexo, L"PeerId", L"REG");
    EXPECT_EQ(L"REGZ", PeerIdOf(machine, component.path()));
  }
}

TEST(PeerId, IsLookedUpOnceAndCached) {
  ScratchDir empty(L"peer");
  FakeMachine machine;
  machine.SetString(kVexo, L"PeerId", L"FIRST");
  CStatReporter reporter({machine.root(), empty.path()});
  EXPECT_EQ(L"FIRSTZ", reporter.GetPeerId());
  machine.SetString(kVexo, L"PeerId", L"SECOND");
  EXPECT_EQ(L"FIRSTZ", reporter.GetPeerId());
}
