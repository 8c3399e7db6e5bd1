// A stand-in for the programs around an update, in one small console program:
//   gamebox <log> <file>...   appends "start <pid> <first file's text>" to <log>, then holds every
//                             file open (read sharing only, as a running program holds its
//                             files) until it is ended
//   package <marker> <code>   writes its working folder to <marker> and exits with <code>
//   wait <ms>                 sleeps, then exits with 0
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t ch : text) out += ch < 0x80 ? static_cast<char>(ch) : '?';
  return out;
}

void Append(const std::wstring& path, const std::string& line) {
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(file);
}

std::string ReadText(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "?";
  char buffer[256];
  DWORD read = 0;
  ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
  CloseHandle(file);
  return std::string(buffer, read);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"gamebox" && argc > 3) {
    std::vector<HANDLE> held;
    for (int i = 3; i < argc; ++i) {
      held.push_back(CreateFileW(argv[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    Append(argv[2], "start " + std::to_string(GetCurrentProcessId()) + " " + ReadText(argv[3]) + "\n");
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"package" && argc > 3) {
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    Append(argv[2], Narrow(folder) + "\n");
    return static_cast<int>(std::wcstol(argv[3], nullptr, 10));
  }
  if (mode == L"wait" && argc > 2) {
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    return 0;
  }
  return 2;
}
