// Placeholder replacement and the key check of the game registry files (registry_file.h).
#include "registry_file.h"

#include <windows.h>
#include <shlobj.h>

#include <cctype>

namespace qorvin::deskara {
namespace {

std::string Ansi(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
  return out;
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// A key path below one of the roots a game may write, with no empty or "." / ".." step.
bool AllowedKey(std::string key) {
  key = Upper(key);
  static const char* const kRoots[] = {"HKEY_CURRENT_USER\\SOFTWARE\\", "HKCU\\SOFTWARE\\",
                                       "HKEY_LOCAL_MACHINE\\SOFTWARE\\", "HKLM\\SOFTWARE\\"};
  for (const char* root : kRoots) {
    if (!StartsWith(key, root)) continue;
    const std::string rest = key.substr(strlen(root));
    if (rest.empty()) return false;
    size_t start = 0;
    while (start <= rest.size()) {
      size_t end = rest.find('\\', start);
      if (end == std::string::npos) end = rest.size();
      const std::string step = rest.substr(start, end - start);
      if (step.empty() || step == "." || step == "..") return false;
      start = end + 1;
    }
    return true;
  }
  return false;
}

}  // namespace

RegistryPlaceholders PlaceholdersFor(const std::wstring& installationFolder) {
  RegistryPlaceholders values;
  values.home = installationFolder;
  while (!values.home.empty() && values.home.back() == L'\\') values.home.pop_back();
  wchar_t path[MAX_PATH] = {};
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path))) {
    values.my = path;
    values.my = values.my.size() > 17 ? values.my.substr(0, values.my.size() - 17) : std::wstring();
  }
  wchar_t windows[MAX_PATH] = {};
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  values.drive = std::wstring(windows, n >= 2 ? 2 : n);
  return values;
}

std::wstring EscapeRegistryString(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\\') {
      out += L"\\\\";
    } else if (c == L'"') {
      out += L"\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string HexValueBytes(const std::wstring& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (wchar_t c : text) {
    const unsigned v = static_cast<unsigned>(c);
    for (unsigned byte : {v & 0xFFu, (v >> 8) & 0xFFu}) {
      if (!out.empty()) out += ',';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string ReplacePlaceholders(const std::string& ansiText, const RegistryPlaceholders& values) {
  std::string text = ansiText;
  ReplaceAll(&text, "$HOME", Ansi(EscapeRegistryString(values.home)));
  ReplaceAll(&text, "24,00,48,00,4f,00,4d,00,45,00", HexValueBytes(values.home));
  ReplaceAll(&text, "$MY", Ansi(EscapeRegistryString(values.my)));
  ReplaceAll(&text, "24,00,4d,00,59,00", HexValueBytes(values.my));
  ReplaceAll(&text, "$C", Ansi(values.drive));
  ReplaceAll(&text, "24,00,43,00", HexValueBytes(values.drive));
  return text;
}

bool IsAllowedRegistryFile(const std::string& ansiText, std::string* why) {
  auto refuse = [why](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  if (ansiText.find('\0') != std::string::npos) return refuse("not a text file");
  std::string text = ansiText;
  if (StartsWith(text, "\xEF\xBB\xBF")) text.erase(0, 3);
  if (!StartsWith(text, "REGEDIT4") && !StartsWith(text, "Windows Registry Editor")) {
    return refuse("no registry file header");
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '[') continue;
    line.erase(0, first);
    if (line.back() != ']') return refuse(line);
    std::string key = line.substr(1, line.size() - 2);
    if (!key.empty() && key[0] == '-') key.erase(0, 1);
    if (!AllowedKey(key)) return refuse(line);
  }
  return true;
}

}  // namespace qorvin::deskara
