// Reads Deploy.ini once per process and serves its values from a cache (see deploy_settings.h).
#include "deploy_settings.h"

#include <windows.h>

#include <array>
#include <mutex>

#include "module_path.h"
#include "text_convert.h"

namespace qorvin::deploy {
namespace {

// One ini entry: its section, its key, and the text used when the file lacks the key.
struct Row {
  const wchar_t* section;
  const wchar_t* key;
  const wchar_t* defaultValue;  // the demo's value
};

// Indexed by Key.
constexpr std::array<Row, static_cast<size_t>(Key::Count)> kRows = {{
    {L"Servers", L"DownloadServer", L"127.0.0.1:8780"},
    {L"Download", L"LibraryPackageSha256", L""},
    {L"Download", L"PlainHttpMaxBytes", L"67108864"},
    {L"Servers", L"StatServer", L"127.0.0.1:8780"},
    {L"Servers", L"StaticServer", L"127.0.0.1:8780"},
    {L"Servers", L"PictureServer", L"127.0.0.1:8780"},
    {L"Servers", L"UpdateServer", L"127.0.0.1:8780"},
    {L"Servers", L"AdServer", L"127.0.0.1:8780"},
    {L"Servers", L"DynamicServer", L"127.0.0.1:8780"},
    {L"Content", L"GamePathSuffix", L"qv7box2k9d"},
    {L"Servers", L"EmulatorServer", L"127.0.0.1:8780"},
    {L"Servers", L"ComakerFlashServer", L"127.0.0.1:8780"},
    {L"Servers", L"MiniGameServer", L"127.0.0.1:8780"},
    {L"Keys", L"PartUrlKey", L"k3Qv9PzL7mW2xR8t"},
    {L"Download", L"CompanionInstallerSha256", L""},
    {L"Trust", L"Publishers", L""},
    {L"Trust", L"DocumentKey", L""},
}};

// Built once per module: the file that was actually read, and one value per Key in the order of
// kRows.
struct Cache {
  std::wstring path;
  std::array<std::wstring, static_cast<size_t>(Key::Count)> values;
};

std::wstring ModuleFolder() { return ModuleFolderOf(&kRows); }

#ifdef QORVIN_TEST_SWITCHES
// The first call returns the size needed including the terminator. The second returns the length
// copied, which is below n only when the value fit, so a variable that grew in between gives an
// empty value.
std::wstring EnvironmentValue(const wchar_t* name) {
  const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return std::wstring();
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(name, &value[0], n);
  value.resize(got < n ? got : 0);
  return value;
}
#endif

std::wstring ReadValue(const std::wstring& path, const Row& row) {
  std::wstring buffer(1024, L'\0');
  for (;;) {
    const DWORD n = GetPrivateProfileStringW(row.section, row.key, row.defaultValue, &buffer[0],
                                             static_cast<DWORD>(buffer.size()), path.c_str());
    // A cut read returns the buffer size minus one, so n + 1 below the size means the whole value
    // fit. The buffer grows 1024, 4096, 16384, 65536, and a value still too long at 65536 is kept
    // cut.
    if (n + 1 < buffer.size() || buffer.size() >= 65536) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 4);
  }
}

// Load reads this name only once, so a UseSettingsFile call after the first request changes
// nothing.
std::wstring& NamedFile() {
  static std::wstring path;
  return path;
}

const Cache& Load() {
  // Built once; never destroyed, so values stay valid while other modules unload.
  static std::once_flag once;
  static Cache* cache = nullptr;
  std::call_once(once, [] {
    auto* c = new Cache;
#ifdef QORVIN_TEST_SWITCHES
    // Tests and the demo point a process at settings of their own; a shipping build never
    // lets the environment move the install's pinned values.
    c->path = EnvironmentValue(L"QORVIN_DEPLOY_INI");
#endif
    // The order of choice is the environment variable in test builds, then the name given to
    // UseSettingsFile, then Deploy.ini beside this module.
    if (c->path.empty()) c->path = NamedFile();
    if (c->path.empty()) c->path = ModuleFolder() + L"Deploy.ini";
    for (size_t i = 0; i < kRows.size(); ++i) c->values[i] = ReadValue(c->path, kRows[i]);
    // Set only after every value is read, inside call_once, so every caller sees a complete cache.
    cache = c;
  });
  return *cache;
}

}  // namespace

const std::wstring& Setting(Key key) {
  return Load().values.at(static_cast<size_t>(key));
}

std::string SettingA(Key key) {
  return ToCodePage(CP_ACP, Setting(key));
}

uint64_t SettingNumber(Key key) {
  auto parse = [](const std::wstring& text, uint64_t* out) {
    // At most 19 digits, so the value cannot pass the uint64_t range. Signs, spaces and empty text
    // are refused.
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (wchar_t ch : text) {
      if (ch < L'0' || ch > L'9') return false;
      v = v * 10 + static_cast<uint64_t>(ch - L'0');
    }
    *out = v;
    return true;
  };
  uint64_t value = 0;
  if (parse(Setting(key), &value)) return value;
  // Falls back to the table's default; an empty or non-numeric default leaves 0.
  parse(kRows.at(static_cast<size_t>(key)).defaultValue, &value);
  return value;
}

const std::wstring& SettingsPath() { return Load().path; }

void UseSettingsFile(const std::wstring& path) { NamedFile() = path; }

// Reads the file that Load chose but skips the cache, so a first call still triggers the one-time
// load.
std::wstring FreshSetting(Key key) {
  return ReadValue(SettingsPath(), kRows.at(static_cast<size_t>(key)));
}

std::wstring IdSetting(const wchar_t* section, const std::wstring& id) {
  if (section == nullptr || id.empty()) return std::wstring();
  // The buffer holds 256 characters, so longer values are cut to 255; a missing key gives the
  // empty default.
  wchar_t value[256] = {};
  GetPrivateProfileStringW(section, id.c_str(), L"", value, 256, SettingsPath().c_str());
  return value;
}

}  // namespace qorvin::deploy
