// Paths and scratch folders for tests; see test_paths.h.
#include "test_paths.h"

#include <windows.h>

namespace qorvin::testing {

// Asks for the running executable's path (a null module handle) and keeps everything up to and
// including its last slash or backslash, so "C:\b\t.exe" gives "C:\b\".
std::wstring ModuleDir() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, n);
  return full.substr(0, full.find_last_of(L"\\/") + 1);
}

std::wstring HostPath(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  // Only a path that begins with '/' is treated as a host path; a drive path such as "C:\x" comes
  // back unchanged. For example, "/work/x" becomes "Z:\work\x".
  if (!wide.empty() && wide[0] == L'/') {
    for (auto& c : wide)
      if (c == L'/') c = L'\\';
    return L"Z:" + wide;
  }
  return wide;
}

ScratchDir::ScratchDir(const wchar_t* tag) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The counter is shared by every ScratchDir in the process and is raised atomically, so two
  // objects made at the same moment get different names. The process id keeps names apart between
  // processes; with tag "qt", process 4242 and a count of 1, the folder is "qt-4242-1\".
  static LONG counter = 0;
  for (;;) {
    std::wstring candidate = std::wstring(temp) + tag + L"-" + std::to_wstring(GetCurrentProcessId()) +
                             L"-" + std::to_wstring(InterlockedIncrement(&counter)) + L"\\";
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    // A name already taken, for example one left behind by another process, is skipped by trying
    // the next count. Any other failure ends the loop and leaves path_ empty.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

ScratchDir::~ScratchDir() {
  // An empty path_ means no folder was ever created, so there is nothing to remove.
  if (!path_.empty()) RemoveTree(path_);
}

bool RemoveTree(const std::wstring& folder) {
  std::wstring base = folder;
  if (!base.empty() && base.back() != L'\\') base += L'\\';
  WIN32_FIND_DATAW fd;
  HANDLE find = FindFirstFileW((base + L"*").c_str(), &fd);
  bool ok = true;
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      // The search also lists "." and "..", and following them would climb out of the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring full = base + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // The call comes before "&& ok" so that every later entry is still tried after a failure;
        // only the results are combined.
        ok = RemoveTree(full) && ok;
      } else {
        // Clearing attributes such as read-only lets DeleteFileW succeed.
        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        ok = DeleteFileW(full.c_str()) && ok;
      }
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  // The folder itself is removed last, once it has been emptied. This fails if anything inside
  // could not be deleted, and also if the folder never existed.
  return RemoveDirectoryW(base.c_str()) && ok;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = WriteFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(f);
  // Returns true only when the single write sent every byte; an empty string leaves an empty file
  // and returns true.
  return ok && written == bytes.size();
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  bytes->clear();
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof(buffer), &got, nullptr) && got) bytes->append(buffer, got);
  CloseHandle(f);
  return true;
}

bool UsePrivateDeploySettings() {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path =
      std::wstring(temp) + L"qorvin-test-settings-" + std::to_wstring(GetCurrentProcessId()) + L".ini";
  // Writing no bytes creates the file or empties it. That result is ignored, and only setting the
  // variable decides the return value.
  WriteFileBytes(path, "");
  return SetEnvironmentVariableW(L"QORVIN_DEPLOY_INI", path.c_str()) != FALSE;
}

// Where the platform makes no symbolic link, the host's `ln` makes one Wine shows as a folder.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target) {
  // The link counts as made only when GetFileAttributesW then finds it.
  if (CreateSymbolicLinkW(link.c_str(), target.c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2 /* unprivileged */) &&
      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return true;
  }
  using UnixName = char*(CDECL*)(const wchar_t*);
  // The function is looked up in kernel32 at run time. When kernel32 has no such export, there is
  // no fallback and the result is false.
  auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!unixName) return false;
  char* from = unixName(target.c_str());
  std::wstring linkFolder = link.substr(0, link.find_last_of(L'\\'));
  char* at = unixName(linkFolder.c_str());
  if (!from || !at) return false;
  const std::string name(link.begin() + link.find_last_of(L'\\') + 1, link.end());
  const std::string command = std::string("/bin/ln -s \"") + from + "\" \"" + at + "/" + name + "\"";
  HeapFree(GetProcessHeap(), 0, from);
  HeapFree(GetProcessHeap(), 0, at);
  std::wstring wide(command.begin(), command.end());
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // A host program's handle does not tell when it has ended: watch for its result.
  for (int i = 0; i < 100; ++i) {
    if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(100);
  }
  return false;
}

}  // namespace qorvin::testing
