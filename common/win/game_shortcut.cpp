// Choosing and claiming a game shortcut's file name (game_shortcut.h).
#include "game_shortcut.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "com_ptr.h"

namespace qorvin {
namespace {

// Expands short 8.3 names so two spellings of one path compare equal; falls back to the path
// unchanged when the lookup fails or would not fit the buffer.
std::wstring LongForm(const std::wstring& path) {
  wchar_t buffer[MAX_PATH * 2] = {};
  const DWORD n = GetLongPathNameW(path.c_str(), buffer, MAX_PATH * 2);
  return n && n < MAX_PATH * 2 ? std::wstring(buffer, n) : path;
}

bool SameFile(const std::wstring& a, const std::wstring& b) {
  // An empty first path never matches; the plain comparison runs before the long-form lookup of
  // both paths.
  return !a.empty() && (_wcsicmp(a.c_str(), b.c_str()) == 0 || _wcsicmp(LongForm(a).c_str(), LongForm(b).c_str()) == 0);
}

bool ArgumentsNameGame(const std::wstring& arguments, const std::wstring& gameId) {
  // Split as a command line; the program name in front only gives the splitter its first word.
  const std::wstring line = L"x " + arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
  if (!argv) return false;
  bool found = false;
  // The id must follow "-gameid" and compares with case, unlike the option name: "-GAMEID 42"
  // matches id "42", but a trailing "-gameid" with nothing after it does not.
  for (int i = 1; i + 1 < count && !found; ++i) {
    found = _wcsicmp(argv[i], L"-gameid") == 0 && gameId == argv[i + 1];
  }
  LocalFree(argv);
  return found;
}

// The file at `path`: 0 when there is none, 1 when it is empty or this system's own shortcut of
// the game (it may be written over), 2 when it is anything else.
int Occupant(const std::wstring& path, const std::wstring& program, const std::wstring& gameId) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    // Any other failure, such as denied access, counts as occupied so the file is never written
    // over.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : 2;
  }
  // Folders and reparse points are never taken, even under the shortcut's name.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 2;
  if (data.nFileSizeHigh == 0 && data.nFileSizeLow == 0) return 1;
  return IsOwnGameShortcut(path, program, gameId) ? 1 : 2;
}

}  // namespace

bool IsOwnGameShortcut(const std::wstring& path, const std::wstring& program, const std::wstring& gameId) {
  if (gameId.empty() || program.empty()) return false;
  com_ptr<IShellLinkW> link;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put_void()))) {
    return false;
  }
  com_ptr<IPersistFile> file = link.try_query<IPersistFile>();
  if (!file || FAILED(file->Load(path.c_str(), STGM_READ))) return false;
  wchar_t target[MAX_PATH * 2] = {};
  wchar_t arguments[1024] = {};
  // SLGP_RAWPATH gives the target as stored; both fields must be readable for the shortcut to
  // count as this system's own.
  if (FAILED(link->GetPath(target, MAX_PATH * 2, nullptr, SLGP_RAWPATH)) ||
      FAILED(link->GetArguments(arguments, 1024))) {
    return false;
  }
  return SameFile(target, program) && ArgumentsNameGame(arguments, gameId);
}

std::wstring ClaimGameShortcutPath(const std::wstring& folder, const std::wstring& name, const std::wstring& program,
                                   const std::wstring& gameId, bool* created) {
  if (created) *created = false;
  if (folder.empty() || name.empty()) return std::wstring();
  std::wstring base = folder;
  while (!base.empty() && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  for (int n = 1; n <= 99; ++n) {
    const std::wstring path = base + L"\\" + name + (n == 1 ? L"" : L" (" + std::to_wstring(n) + L")") + L".lnk";
    switch (Occupant(path, program, gameId)) {
      case 1:
        return path;
      case 0: {
        // CREATE_NEW fails if the file appeared since Occupant looked, so nothing made meanwhile
        // is truncated; the empty file left behind is the claim.
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
          if (GetLastError() == ERROR_FILE_EXISTS) continue;  // made meanwhile: not ours
          return std::wstring();                            // the folder cannot be written
        }
        CloseHandle(file);
        if (created) *created = true;
        return path;
      }
      default:
        break;
    }
  }
  return std::wstring();
}

}  // namespace qorvin
