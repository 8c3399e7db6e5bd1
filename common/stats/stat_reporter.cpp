// The peer id lookup, source by source.
#include "stat_reporter.h"

#include <shlwapi.h>

#include <cwchar>

#include "module_version.h"
#include "text_convert.h"
#include "unique_handle.h"

namespace qorvin {
namespace {

constexpr wchar_t kZeros[] = L"0000000000000000";
constexpr wchar_t kLibrary[] = L"dl_peer_id.dll";

// A string value read into `buffer` (size in characters); false unless it is REG_SZ or
// REG_EXPAND_SZ, fits and ends in its zero. `chars` receives the length including the zero.
bool ReadStringValue(HKEY root, const wchar_t* key, const wchar_t* value, wchar_t* buffer, DWORD size,
                     DWORD* chars) {
  unique_hkey opened;
  if (RegOpenKeyExW(root, key, 0, KEY_READ | KEY_WOW64_32KEY, opened.put()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD bytes = size * sizeof(wchar_t);
  const LONG rc = RegQueryValueExW(opened.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  if (bytes < sizeof(wchar_t) || bytes % sizeof(wchar_t) != 0) return false;
  *chars = bytes / sizeof(wchar_t);
  return buffer[*chars - 1] == L'\0';
}

}  // namespace

CStatReporter& CStatReporter::Instance() {
  static CStatReporter reporter(Sources{HKEY_LOCAL_MACHINE, ModuleFolderOf(reinterpret_cast<const void*>(&kZeros))});
  return reporter;
}

std::wstring CStatReporter::GetPeerId() {
  std::lock_guard<std::mutex> hold(lock_);
  if (peerId_.empty()) peerId_ = Compute();
  return peerId_;
}

std::wstring CStatReporter::Compute() const {
  std::wstring id = PeerIdFromRegistry(sources_.machineRoot, L"SOFTWARE\\Brambleworks\\Vexo", L"PeerId");
  if (id.empty()) id = PeerIdFromRegistry(sources_.machineRoot, L"SOFTWARE\\Brambleworks\\Handbridge", L"peerid");
  if (id.empty() && !sources_.componentFolder.empty()) id = PeerIdFromLibrary(sources_.componentFolder + kLibrary);
  if (id.empty()) {
    wchar_t path[MAX_PATH + 1] = {};
    DWORD chars = 0;
    if (ReadStringValue(sources_.machineRoot, L"SOFTWARE\\Brambleworks\\BrambleOem\\bramble_backwnd", L"Path", path,
                        MAX_PATH, &chars)) {
      wchar_t combined[MAX_PATH] = {};
      if (PathCombineW(combined, path, L"..\\dl_peer_id.dll")) id = PeerIdFromLibrary(combined);
    }
  }
  return id.empty() ? std::wstring(kZeros) : id;
}

std::wstring PeerIdFromRegistry(HKEY root, const wchar_t* key, const wchar_t* value) {
  wchar_t buffer[32] = {};
  DWORD chars = 0;
  if (!ReadStringValue(root, key, value, buffer, 32, &chars)) return std::wstring();
  // The terminator's place takes the marker; text after an embedded zero is not part of it.
  return std::wstring(buffer, wcsnlen(buffer, chars - 1)) + L"Z";
}

std::wstring PeerIdFromLibrary(const std::wstring& dllPath) {
  if (GetFileAttributesW(dllPath.c_str()) == INVALID_FILE_ATTRIBUTES) return std::wstring();
  HMODULE library = LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!library) return std::wstring();
  std::wstring id;
  const auto get = reinterpret_cast<GetPeerIdFunction>(reinterpret_cast<void*>(GetProcAddress(library, "get_peer_id")));
  if (get) {
    char buffer[32] = {};
    int length = 32;
    // A reported length beyond the buffer would make us read memory the library never wrote.
    if (get(buffer, &length) == 0 && length > 0 && length <= 32) {
      buffer[length - 1] = 'Z';
      id = FromCodePage(CP_ACP, std::string_view(buffer, static_cast<size_t>(length)));
      // Text after an embedded zero is not part of the id; the marker still ends it.
      const size_t text = wcsnlen(id.c_str(), id.size());
      if (text < id.size()) id = id.substr(0, text) + L"Z";
    }
  }
  FreeLibrary(library);
  return id;
}

}  // namespace qorvin
