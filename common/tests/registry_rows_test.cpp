// Registry rows applied and removed below a scratch key of the current user: removal takes back
// exactly what was written and leaves what others put there.

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "registry_rows.h"
#include "unique_handle.h"

namespace {

using qorvin::CRegistryRows;
using qorvin::RegistryRow;
using qorvin::unique_hkey;

// Gives each test an empty key under HKEY_CURRENT_USER whose name carries the process id, so
// concurrent test processes do not share it.
class RegistryRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\QorvinTests\\rows-" + std::to_wstring(GetCurrentProcessId());
    // Any tree already under the same name is cleared first, so each test starts from an empty
    // key.
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, root_.put(), nullptr));
  }
  void TearDown() override {
    // The handle is closed before its tree is deleted.
    root_.reset();
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  }
  bool KeyExists(const wchar_t* key) {
    unique_hkey h;
    return RegOpenKeyExW(root_.get(), key, 0, KEY_READ, h.put()) == ERROR_SUCCESS;
  }
  std::wstring Value(const wchar_t* key, const wchar_t* name) {
    wchar_t data[256] = {};
    DWORD bytes = sizeof(data);
    if (RegGetValueW(root_.get(), key, name, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS) return L"<none>";
    return data;
  }
  void Put(const wchar_t* key, const wchar_t* name, const wchar_t* data) {
    unique_hkey h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root_.get(), key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, h.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(h.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                                            static_cast<DWORD>((wcslen(data) + 1) * sizeof(wchar_t))));
  }

  std::wstring path_;
  unique_hkey root_;
};

// Each row holds a key, a value name (nullptr for the default value), data with %NAME%
// placeholders, and a flag. The two rows with true are the keys Remove deletes whole, together
// with whatever lies below them. The Flag row has no data and only creates its key.
const RegistryRow kRows[] = {
    {L"%NAME%", nullptr, L"%NAME% Class", false},
    {L"%NAME%\\Sub", L"Value", L"v-%NAME%-%NAME%", false},
    {L"Owned\\%NAME%", nullptr, L"owned", true},
    {L"Owned\\%NAME%\\Flag", nullptr, nullptr, true},
};

TEST_F(RegistryRowsTest, ApplyWritesTheRowsAndRemoveTakesExactlyThemBack) {
  CRegistryRows rows;
  // Every %NAME% is replaced, including both occurrences within one data string.
  ASSERT_EQ(S_OK, rows.Add(kRows, {{L"NAME", L"Thing"}}));
  ASSERT_EQ(S_OK, rows.Apply(root_.get()));
  EXPECT_EQ(L"Thing Class", Value(L"Thing", nullptr));
  EXPECT_EQ(L"v-Thing-Thing", Value(L"Thing\\Sub", L"Value"));
  EXPECT_EQ(L"owned", Value(L"Owned\\Thing", nullptr));
  EXPECT_TRUE(KeyExists(L"Owned\\Thing\\Flag"));

  // Others' values: one in a key the rows share (kept, and the key with it), one inside a
  // force-removed key (goes with the key, as that key belongs to the rows).
  Put(L"Thing\\Sub", L"Foreign", L"theirs");
  // This key is placed below the force-removed Owned\Thing, under a name that none of the rows
  // use.
  Put(L"Owned\\Thing\\Extra", nullptr, L"stale");
  ASSERT_EQ(S_OK, rows.Remove(root_.get()));
  EXPECT_EQ(L"<none>", Value(L"Thing\\Sub", L"Value"));
  EXPECT_EQ(L"theirs", Value(L"Thing\\Sub", L"Foreign"));
  EXPECT_EQ(L"<none>", Value(L"Thing", nullptr));
  // Thing stays after its default value is removed, because Thing\Sub still holds the foreign
  // value.
  EXPECT_TRUE(KeyExists(L"Thing"));
  EXPECT_FALSE(KeyExists(L"Owned\\Thing"));
  EXPECT_TRUE(KeyExists(L"Owned")) << "a parent the rows did not name stays";

  // Removing again, with everything already gone, is no error.
  ASSERT_EQ(S_OK, rows.Remove(root_.get()));
  // Thing is deleted behind the rows' back, and Remove still succeeds on keys that are already
  // gone.
  RegDeleteTreeW(root_.get(), L"Thing");
  ASSERT_EQ(S_OK, rows.Remove(root_.get()));
}

TEST_F(RegistryRowsTest, ApplyRewritesAForceRemovedKeyAfresh) {
  // A key left inside a force-removed key before Apply must be gone afterwards, so Apply clears
  // that tree before writing.
  Put(L"Owned\\Thing\\Leftover", nullptr, L"from an older version");
  CRegistryRows rows;
  ASSERT_EQ(S_OK, rows.Add(kRows, {{L"NAME", L"Thing"}}));
  ASSERT_EQ(S_OK, rows.Apply(root_.get()));
  EXPECT_FALSE(KeyExists(L"Owned\\Thing\\Leftover"));
  ASSERT_EQ(S_OK, rows.Remove(root_.get()));
  // With no foreign values present, Remove also deletes the non-forced Thing key, unlike in the
  // first test.
  EXPECT_FALSE(KeyExists(L"Thing"));
}

TEST_F(RegistryRowsTest, UnknownPlaceholderIsRefused) {
  CRegistryRows rows;
  // The rows use %NAME%, but the substitutions offer only OTHER, so Add refuses.
  EXPECT_EQ(E_INVALIDARG, rows.Add(kRows, {{L"OTHER", L"x"}}));
  const RegistryRow unterminated[] = {{L"%NAME", nullptr, nullptr, false}};
  // "%NAME" has no closing percent sign and is refused even though NAME is supplied.
  EXPECT_EQ(E_INVALIDARG, rows.Add(unterminated, {{L"NAME", L"x"}}));
}

}  // namespace
