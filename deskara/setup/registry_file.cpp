// Placeholders, reading and importing the game registry files (registry_file.h).
#include "registry_file.h"

#include <shlobj.h>

#include <cwctype>

namespace qorvin::deskara {
namespace {

// Turns the text of a game registry file into a list of registry operations and writes them.
// PlaceholdersFor builds the values for "$HOME", "$MY" and "$C", and DecodeRegistryFileText turns
// the file's bytes into text. ParseRegistryFile substitutes the placeholders, checks the header,
// and keeps only keys that pass IsGameRegistryKey. Each line it leaves out is recorded in
// `refused` with a reason. ApplyRegistryOperations then writes the list in order through the
// registry functions, checking every key again, and returns how many operations failed.
void ReplaceAll(std::wstring* text, const std::wstring& from, const std::wstring& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that itself contains `from` is
  // not scanned again and cannot loop.
  for (size_t at = text->find(from); at != std::wstring::npos; at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

bool SameNoCase(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring TrimBlanks(const std::wstring& text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

// Every backslash splits, so empty steps are kept: "HKCU\Software\\X" gives "HKCU", "Software",
// "", "X", and a trailing backslash adds a final empty step.
std::vector<std::wstring> Steps(const std::wstring& key) {
  std::vector<std::wstring> steps;
  size_t start = 0;
  for (;;) {
    const size_t end = key.find(L'\\', start);
    steps.push_back(key.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) return steps;
    start = end + 1;
  }
}

// Only the current-user and local-machine roots are accepted, by full or short name with case
// ignored. Any other root gives nullptr, which IsGameRegistryKey treats as a refusal.
HKEY RootOf(const std::wstring& root) {
  if (SameNoCase(root, L"HKEY_CURRENT_USER") || SameNoCase(root, L"HKCU")) return HKEY_CURRENT_USER;
  if (SameNoCase(root, L"HKEY_LOCAL_MACHINE") || SameNoCase(root, L"HKLM")) return HKEY_LOCAL_MACHINE;
  return nullptr;
}

// The lines of a text: CRLF, CR and LF each end one.
std::vector<std::wstring> Lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  size_t start = 0;
  // "a\r\nb\nc" gives "a", "b", "c". A final line ending adds no empty line, but "a\n\nb" keeps
  // the empty line between.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'\r' && text[i] != L'\n') continue;
    lines.push_back(text.substr(start, i - start));
    // Skipping the LF of a CRLF keeps it from ending a second, empty line.
    if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A quoted text starting at `*at` (on the opening quote), with "\\" and "\"" unescaped; `*at`
// ends after the closing quote. False when it is not closed.
bool ReadQuoted(const std::wstring& line, size_t* at, std::wstring* out) {
  out->clear();
  for (size_t i = *at + 1; i < line.size(); ++i) {
    if (line[i] == L'"') {
      *at = i + 1;
      return true;
    }
    // Only doubled backslashes and escaped quotes are unescaped; a backslash before anything else
    // stays, so "C:\x" keeps its backslash.
    if (line[i] == L'\\' && i + 1 < line.size() && (line[i + 1] == L'\\' || line[i + 1] == L'"')) ++i;
    out->push_back(line[i]);
  }
  return false;
}

// Only blanks or a comment after the data.
bool NothingAfter(const std::wstring& line, size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  // A semicolon starts a comment, so "dword:1 ; note" still counts as nothing after the data.
  return at == line.size() || line[at] == L';';
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Up to eight hex digits as a number; `*at` ends after them.
bool ReadHexNumber(const std::wstring& line, size_t* at, DWORD* value) {
  size_t i = *at;
  DWORD v = 0;
  while (i < line.size() && i - *at < 8 && HexDigit(line[i]) >= 0) v = (v << 4) | static_cast<DWORD>(HexDigit(line[i++]));
  // This fails when no digit was read or a ninth digit follows, so "dword:123456789" is refused
  // rather than cut short. "0000001f" gives 31.
  if (i == *at || (i < line.size() && HexDigit(line[i]) >= 0)) return false;
  *value = v;
  *at = i;
  return true;
}

// "xx,xx,..." (no blanks; a final comma allowed) as bytes.
bool ReadHexBytes(const std::wstring& hex, std::vector<uint8_t>* bytes) {
  // Each byte takes one or two digits: "1,ab," gives 0x01, 0xab. A doubled comma or a three-digit
  // byte fails, and empty text gives no bytes and succeeds.
  bytes->clear();
  size_t i = 0;
  while (i < hex.size()) {
    int value = 0, digits = 0;
    while (i < hex.size() && hex[i] != L',') {
      const int d = HexDigit(hex[i++]);
      if (d < 0 || ++digits > 2) return false;
      value = value * 16 + d;
    }
    if (digits == 0) return false;
    bytes->push_back(static_cast<uint8_t>(value));
    if (i < hex.size()) ++i;  // the comma
  }
  return true;
}

// This cuts at the first semicolon anywhere, including one inside the data.
std::wstring WithoutComment(const std::wstring& text) {
  const size_t semicolon = text.find(L';');
  return semicolon == std::wstring::npos ? text : text.substr(0, semicolon);
}

}  // namespace

// home is the installation folder without trailing backslashes. my is the application-data path
// less its last 17 characters, and is empty when it is no longer than that.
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
  // The first two characters of the Windows directory, such as "C:". When the call fails, n is 0
  // and the drive is empty.
  values.drive = std::wstring(windows, n >= 2 ? 2 : n);
  return values;
}

// Placeholder values are escaped before they go into quoted text, so ReadQuoted gives them back
// unchanged: "D:\Games" becomes "D:\\Games".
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

// Each UTF-16 unit becomes two little-endian bytes, in lower-case hex and separated by commas,
// with no terminator added: "C:" gives "43,00,3a,00".
std::wstring HexValueBytes(const std::wstring& text) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring out;
  for (wchar_t c : text) {
    const unsigned v = static_cast<unsigned>(c);
    for (unsigned byte : {v & 0xFFu, (v >> 8) & 0xFFu}) {
      if (!out.empty()) out += L',';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::wstring ReplaceTextPlaceholders(const std::wstring& text, const RegistryPlaceholders& values) {
  std::wstring out = text;
  ReplaceAll(&out, L"$HOME", EscapeRegistryString(values.home));
  ReplaceAll(&out, L"$MY", EscapeRegistryString(values.my));
  // The drive is inserted without escaping.
  ReplaceAll(&out, L"$C", values.drive);
  return out;
}

std::wstring ReplaceHexPlaceholders(const std::wstring& hex, const RegistryPlaceholders& values) {
  std::wstring out;
  // The input is lower-cased first, so the lower-case byte patterns below match whatever case the
  // file used; HexValueBytes writes lower case too.
  for (wchar_t c : hex) out += static_cast<wchar_t>(std::towlower(c));
  // Each fixed pattern is replaced with the comma-separated bytes of home, my and drive, in that
  // order.
  ReplaceAll(&out, L"24,00,48,00,4f,00,4d,00,45,00", HexValueBytes(values.home));
  ReplaceAll(&out, L"24,00,4d,00,59,00", HexValueBytes(values.my));
  ReplaceAll(&out, L"24,00,43,00", HexValueBytes(values.drive));
  return out;
}

// Bytes starting FF FE are read as UTF-16LE, and an odd final byte is dropped. Bytes starting EF
// BB BF are read as UTF-8 after that mark, and anything else in the thread's ANSI code page. FF FE
// 41 00 gives "A".
std::wstring DecodeRegistryFileText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      text[i] = static_cast<wchar_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) | (static_cast<uint8_t>(bytes[3 + 2 * i]) << 8));
    }
    return text;
  }
  UINT codePage = CP_THREAD_ACP;
  size_t skip = 0;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    codePage = CP_UTF8;
    skip = 3;
  }
  const int length = static_cast<int>(bytes.size() - skip);
  if (length <= 0) return std::wstring();
  const int n = MultiByteToWideChar(codePage, 0, bytes.data() + skip, length, nullptr, 0);
  std::wstring text(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes.data() + skip, length, &text[0], n);
  return text;
}

// "HKCU\Software\Pub\Game" passes. "HKCU\Software\Pub" fails because it has three steps, and
// "HKLM\Software\Microsoft\X" fails on the publisher.
bool IsGameRegistryKey(const std::wstring& key) {
  const std::vector<std::wstring> steps = Steps(key);
  // Root, "Software", publisher, game at least.
  if (steps.size() < 4 || !RootOf(steps[0]) || !SameNoCase(steps[1], L"Software")) return false;
  for (const std::wstring& step : steps) {
    if (step.empty() || step == L"." || step == L"..") return false;
  }
  std::wstring publisher = steps[2];
  while (!publisher.empty() && (publisher.back() == L' ' || publisher.back() == L'.')) publisher.pop_back();
  static const wchar_t* const kNotAPublisher[] = {L"Microsoft", L"Classes", L"Policies", L"Wow6432Node", L"Clients",
                                                  L"RegisteredApplications"};
  for (const wchar_t* name : kNotAPublisher) {
    if (SameNoCase(publisher, name)) return false;
  }
  return true;
}

RegistryFileContent ParseRegistryFile(const std::wstring& text, const RegistryPlaceholders& values) {
  RegistryFileContent content;
  // A NUL in the text means it was not decoded as text. The result then has registryFile false and
  // no operations.
  if (text.find(L'\0') != std::wstring::npos) return content;  // not a text file
  // Placeholders are substituted over the whole text before it is split, so they also reach key
  // names.
  const std::vector<std::wstring> lines = Lines(ReplaceTextPlaceholders(text, values));
  size_t at = 0;
  while (at < lines.size() && TrimBlanks(lines[at]).empty()) ++at;
  if (at == lines.size()) return content;
  const std::wstring header = TrimBlanks(lines[at++]);
  // The header only decides how string data in hex lines is decoded further down.
  const bool unicode = header == L"Windows Registry Editor Version 5.00";
  if (!unicode && header != L"REGEDIT4") return content;
  content.registryFile = true;

  std::wstring key;       // the key values go to; "" when none
  bool skipping = false;  // the values of a refused key
  auto refuse = [&content](const std::wstring& line, const wchar_t* why) {
    content.refused.push_back(std::wstring(why) + L": " + line);
  };
  for (; at < lines.size(); ++at) {
    const std::wstring line = TrimBlanks(lines[at]);
    if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
    if (line[0] == L'[') {
      key.clear();
      // Every key line first clears the key and sets skipping. The values under a refused key are
      // then dropped quietly instead of being refused one by one.
      skipping = true;
      if (line.back() != L']') {
        refuse(line, L"not a key line");
        continue;
      }
      // "[-...]" deletes the whole key. "[-]" and "[]" leave an empty name, which
      // IsGameRegistryKey refuses.
      const bool remove = line.size() > 2 && line[1] == L'-';
      const std::wstring name = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
      if (!IsGameRegistryKey(name)) {
        refuse(line, L"not the game's own key");
        continue;
      }
      RegistryOperation operation;
      operation.kind = remove ? RegistryOperation::kDeleteKey : RegistryOperation::kCreateKey;
      operation.key = name;
      content.operations.push_back(std::move(operation));
      skipping = false;
      // After a delete line the key stays empty and skipping is false, so a value line that
      // follows is refused as outside any key.
      if (!remove) key = name;
      continue;
    }
    if (line[0] != L'"' && line[0] != L'@') {
      refuse(line, L"not a registry line");
      continue;
    }
    if (key.empty()) {
      if (!skipping) refuse(line, L"a value outside any key");
      continue;
    }
    RegistryOperation value;
    value.key = key;
    // Starting at 1 skips the "@" of the default value, whose name stays empty. A quoted name
    // restarts at 0 because ReadQuoted begins on the opening quote.
    size_t i = 1;
    if (line[0] == L'"') {
      i = 0;
      if (!ReadQuoted(line, &i, &value.name)) {
        refuse(line, L"not a value line");
        continue;
      }
    }
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size() || line[i] != L'=') {
      refuse(line, L"not a value line");
      continue;
    }
    ++i;
    while (i < line.size() && IsBlank(line[i])) ++i;
    const std::wstring rest = line.substr(i);
    bool ok = false;
    if (!rest.empty() && rest[0] == L'-') {
      value.kind = RegistryOperation::kDeleteValue;
      ok = NothingAfter(rest, 1);
    } else if (!rest.empty() && rest[0] == L'"') {
      std::wstring data;
      size_t end = 0;
      ok = ReadQuoted(rest, &end, &data) && NothingAfter(rest, end);
      value.kind = RegistryOperation::kSetValue;
      value.type = REG_SZ;
      const auto* bytes = reinterpret_cast<const uint8_t*>(data.c_str());
      // The string is stored with its terminating null, so "ab" becomes 6 bytes.
      value.data.assign(bytes, bytes + (data.size() + 1) * sizeof(wchar_t));
    } else if (_wcsnicmp(rest.c_str(), L"dword:", 6) == 0) {
      size_t end = 6;
      DWORD number = 0;
      ok = ReadHexNumber(rest, &end, &number) && NothingAfter(rest, end);
      value.kind = RegistryOperation::kSetValue;
      value.type = REG_DWORD;
      // The number is stored little-endian: 0x1f gives 1f 00 00 00.
      for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<uint8_t>(number >> shift));
    } else if (_wcsnicmp(rest.c_str(), L"hex", 3) == 0) {
      size_t end = 3;
      DWORD type = REG_BINARY;
      bool typed = true;
      // "hex:" means REG_BINARY and "hex(2):" reads the type in hex. An unclosed "hex(" or a
      // missing colon leaves ok false, so the line is refused below.
      if (end < rest.size() && rest[end] == L'(') {
        ++end;
        typed = ReadHexNumber(rest, &end, &type) && end < rest.size() && rest[end] == L')';
        ++end;
      }
      if (typed && end < rest.size() && rest[end] == L':') {
        // The data, continued over the next lines while a line ends in "\".
        std::wstring data = TrimBlanks(WithoutComment(rest.substr(end + 1)));
        // "hex:01,02,\" followed by "03" gives "01,02,03". `at` moves on, so the continuation
        // lines are not parsed again as lines of their own.
        while (!data.empty() && data.back() == L'\\' && at + 1 < lines.size()) {
          data.pop_back();
          data += TrimBlanks(WithoutComment(lines[++at]));
        }
        std::wstring hex;
        for (wchar_t c : data) {
          if (!IsBlank(c)) hex += c;
        }
        ok = ReadHexBytes(ReplaceHexPlaceholders(hex, values), &value.data);
        value.kind = RegistryOperation::kSetValue;
        value.type = type;
        // A REGEDIT4 file holds its texts in the ANSI code page.
        if (ok && !unicode && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && !value.data.empty()) {
          const std::string narrow(value.data.begin(), value.data.end());
          // The ANSI bytes are decoded as a whole, so a zero byte at their end becomes a wide
          // null.
          const std::wstring wide = DecodeRegistryFileText(narrow);
          const auto* bytes = reinterpret_cast<const uint8_t*>(wide.data());
          value.data.assign(bytes, bytes + wide.size() * sizeof(wchar_t));
        }
        // A link value is refused even when its bytes were read correctly.
        if (type == REG_LINK) {
          refuse(line, L"a link value");
          continue;
        }
      }
    }
    if (!ok) {
      refuse(line, L"not a value line");
      continue;
    }
    content.operations.push_back(std::move(value));
  }
  return content;
}

// Operations are applied in list order, so a key deletion followed by its creation leaves a fresh,
// empty key. The return is the number that failed, and 0 means all went in.
size_t ApplyRegistryOperations(const std::vector<RegistryOperation>& operations) {
  size_t failed = 0;
  for (const RegistryOperation& operation : operations) {
    // Checked again here: nothing but a game's own key is ever written, whoever made the list.
    const size_t slash = operation.key.find(L'\\');
    if (!IsGameRegistryKey(operation.key) || slash == std::wstring::npos) {
      ++failed;
      continue;
    }
    const HKEY root = RootOf(operation.key.substr(0, slash));
    const std::wstring subkey = operation.key.substr(slash + 1);
    LSTATUS status = ERROR_SUCCESS;
    switch (operation.kind) {
      case RegistryOperation::kDeleteKey:
        status = RegDeleteTreeW(root, subkey.c_str());
        // A key that is already absent counts as deleted.
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
      case RegistryOperation::kDeleteValue: {
        HKEY key = nullptr;
        status = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_SET_VALUE, &key);
        if (status == ERROR_SUCCESS) {
          status = RegDeleteValueW(key, operation.name.empty() ? nullptr : operation.name.c_str());
          RegCloseKey(key);
        }
        if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        break;
      }
      case RegistryOperation::kCreateKey:
      case RegistryOperation::kSetValue: {
        HKEY key = nullptr;
        // Creating the key only ensures it exists. A kCreateKey operation stops there, and a
        // kSetValue operation then writes its value into it.
        status = RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                                 nullptr);
        if (status == ERROR_SUCCESS && operation.kind == RegistryOperation::kSetValue) {
          status = RegSetValueExW(key, operation.name.empty() ? nullptr : operation.name.c_str(), 0, operation.type,
                                  operation.data.empty() ? nullptr : operation.data.data(),
                                  static_cast<DWORD>(operation.data.size()));
        }
        if (key) RegCloseKey(key);
        break;
      }
    }
    if (status != ERROR_SUCCESS) ++failed;
  }
  return failed;
}

}  // namespace qorvin::deskara
