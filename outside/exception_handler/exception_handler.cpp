// ExceptionHandler.dll, our stand-in for the outside crash handler. "OpenExceAccept" arms an
// unhandled-exception filter for the rest of the process. When a crash reaches it, the filter
// writes a minidump of the process (dbghelp's MiniDumpWriteDump, from a fresh thread so that a
// crash from an exhausted stack still gets one), packs it with a short text report into
// "<name>.zip" in the user's temporary folder, and starts QorvinBugReport.exe from the folder of
// this DLL with the name as its whole command line. The process then ends.
//
// The name is the crashing program's name (letters and digits only), the local date and time and
// the process id, well within the sender's 100 characters.
#include <windows.h>
#include <dbghelp.h>

#include <cstdio>
#include <string>

#include "crash_archive.h"
#include "path_util.h"
#include "text_convert.h"
#include "unique_handle.h"

namespace {

constexpr size_t kMaxProgramChars = 40;
HMODULE g_module = nullptr;
LONG g_entered = 0;

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::wstring(path, n) : std::wstring();
}

std::string ReportName(const std::wstring& program) {
  std::string stem;
  const size_t slash = program.find_last_of(L"\\/");
  for (size_t i = slash == std::wstring::npos ? 0 : slash + 1; i < program.size(); ++i) {
    const wchar_t ch = program[i];
    if (ch == L'.') break;
    if ((ch >= L'a' && ch <= L'z') || (ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9')) {
      stem += static_cast<char>(ch);
    }
    if (stem.size() == kMaxProgramChars) break;
  }
  if (stem.empty()) stem = "Crash";
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  char name[96];
  snprintf(name, sizeof(name), "%s_%04u%02u%02u_%02u%02u%02u_%lu", stem.c_str(), now.wYear,
           now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, GetCurrentProcessId());
  return name;
}

std::string Report(const EXCEPTION_POINTERS* info, const std::wstring& program) {
  const EXCEPTION_RECORD* record = info && info->ExceptionRecord ? info->ExceptionRecord : nullptr;
  const void* address = record ? record->ExceptionAddress : nullptr;
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCWSTR>(address), &module);
  const std::wstring modulePath = module ? ModulePath(module) : std::wstring(L"?");
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  char text[1024];
  snprintf(text, sizeof(text),
           "Program: %s\r\nProcess id: %lu\r\nThread id: %lu\r\n"
           "Exception code: 0x%08lX\r\nException address: %p (%s + 0x%llX)\r\n"
           "Time: %04u-%02u-%02u %02u:%02u:%02u\r\n",
           qorvin::ToUtf8(program).c_str(), GetCurrentProcessId(), GetCurrentThreadId(),
           record ? static_cast<unsigned long>(record->ExceptionCode) : 0ul, address,
           qorvin::ToUtf8(modulePath).c_str(),
           static_cast<unsigned long long>(reinterpret_cast<const char*>(address) -
                                           reinterpret_cast<const char*>(module)),
           now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

struct DumpJob {
  std::wstring path;
  EXCEPTION_POINTERS* info;
  DWORD threadId;
  bool written;
};

DWORD WINAPI WriteDump(void* param) {
  auto* job = static_cast<DumpJob*>(param);
  const qorvin::unique_file file(CreateFileW(job->path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 1;
  MINIDUMP_EXCEPTION_INFORMATION exception = {};
  exception.ThreadId = job->threadId;
  exception.ExceptionPointers = job->info;
  exception.ClientPointers = FALSE;
  job->written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file.get(),
                                   MiniDumpNormal, job->info ? &exception : nullptr, nullptr,
                                   nullptr) != FALSE;
  return 0;
}

void StartSender(const std::string& name) {
  const std::wstring folder = qorvin::FolderOf(ModulePath(g_module));
  const std::wstring sender = (folder.empty() ? folder : folder + L"\\") + L"QorvinBugReport.exe";
  std::wstring commandLine = qorvin::WidenAscii(name);  // the name is plain ASCII
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (CreateProcessW(sender.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process)) {
    const qorvin::unique_process_information started(process);
  }
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
  // A crash inside the handler itself is left to the system.
  if (InterlockedExchange(&g_entered, 1)) return EXCEPTION_CONTINUE_SEARCH;
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n == 0 || n > MAX_PATH) return EXCEPTION_CONTINUE_SEARCH;
  const std::wstring program = ModulePath(nullptr);
  const std::string name = ReportName(program);
  const std::wstring base = std::wstring(temp) + std::wstring(name.begin(), name.end());

  DumpJob job{base + L".dmp", info, GetCurrentThreadId(), false};
  if (const qorvin::unique_handle writer{CreateThread(nullptr, 0, &WriteDump, &job, 0, nullptr)}) {
    WaitForSingleObject(writer.get(), 60000);
  }
  if (job.written &&
      qorvin::crash::WriteCrashArchive(base + L".zip", job.path, name + ".dmp",
                                       Report(info, program))) {
    StartSender(name);
  }
  DeleteFileW(job.path.c_str());
  return EXCEPTION_EXECUTE_HANDLER;  // the process ends here, without the system's own box
}

}  // namespace

extern "C" __declspec(dllexport) void WINAPI OpenExceAccept() {
  SetUnhandledExceptionFilter(&CrashFilter);
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    DisableThreadLibraryCalls(module);
  }
  return TRUE;
}
