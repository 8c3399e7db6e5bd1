// Child processes for tests; see child_process.h.
#include "child_process.h"

#include <vector>

namespace qorvin::testing {

ChildProcess::~ChildProcess() {
  if (process_) {
    // A child still running is killed before its handle is closed.
    if (Running()) Kill();
    CloseHandle(process_);
  }
  if (outputRead_) CloseHandle(outputRead_);
}

bool ChildProcess::Start(const std::wstring& commandLine, const wchar_t* currentDir,
                         bool captureOutput) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  HANDLE writeEnd = nullptr;
  if (captureOutput) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!CreatePipe(&outputRead_, &writeEnd, &sa, 0)) return false;
    // The pipe is created inheritable, then the read end is made non-inheritable, so the child
    // receives only the write end.
    SetHandleInformation(outputRead_, HANDLE_FLAG_INHERIT, 0);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }
  // CreateProcessW may write into the command line, so it gets a writable, null-terminated copy.
  std::vector<wchar_t> cmd(commandLine.begin(), commandLine.end());
  cmd.push_back(L'\0');
  PROCESS_INFORMATION pi{};
  // Handles are inherited only when output is captured.
  const BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, captureOutput, 0, nullptr,
                                 currentDir, &si, &pi);
  // The parent's copy of the write end is closed, so the pipe breaks once the child and anything
  // that inherited the handle have closed it.
  if (writeEnd) CloseHandle(writeEnd);
  if (!ok) return false;
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
  return true;
}

void ChildProcess::DrainOutput(DWORD timeoutMs) {
  if (!outputRead_) return;
  // GetTickCount differences are unsigned, so the elapsed time stays correct across the counter
  // wrapping.
  const DWORD start = GetTickCount();
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(outputRead_, nullptr, 0, nullptr, &available, nullptr)) break;  // closed
    if (available == 0) {
      // When there is no data and the child has exited, one more peek picks up bytes that arrived
      // in between.
      if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
        // The child is gone; what it wrote is already in the pipe or the pipe closes soon.
        if (!PeekNamedPipe(outputRead_, nullptr, 0, nullptr, &available, nullptr) || !available) break;
      } else {
        if (GetTickCount() - start > timeoutMs) break;
        Sleep(10);
        continue;
      }
    }
    DWORD got = 0;
    // ReadFile is reached only when bytes are available, so it does not block.
    if (!ReadFile(outputRead_, buffer, sizeof(buffer), &got, nullptr) || got == 0) break;
    output_.append(buffer, got);
  }
}

bool ChildProcess::Wait(DWORD timeoutMs) {
  if (!process_) return false;
  // Draining before the wait keeps a chatty child from blocking on a full pipe; the final
  // DrainOutput(0) collects what is left.
  DrainOutput(timeoutMs);
  if (WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0) {
    DrainOutput(0);
    return true;
  }
  Kill();
  return false;
}

bool ChildProcess::Running() const {
  return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

DWORD ChildProcess::ExitCode() const {
  DWORD code = 0;
  // The code stays 0 when there is no process; while the child is still running,
  // GetExitCodeProcess reports STILL_ACTIVE.
  if (process_) GetExitCodeProcess(process_, &code);
  return code;
}

void ChildProcess::Kill() {
  if (process_) {
    TerminateProcess(process_, 0xDEAD);
    // Waits up to 5 seconds so the child has really ended before the caller reads its exit code.
    WaitForSingleObject(process_, 5000);
  }
}

ChildResult RunChild(const std::wstring& commandLine, DWORD timeoutMs, const wchar_t* currentDir) {
  ChildResult result;
  ChildProcess child;
  // If the child cannot start, started stays false and every other field keeps its default.
  if (!child.Start(commandLine, currentDir, true)) return result;
  result.started = true;
  result.timedOut = !child.Wait(timeoutMs);
  result.exitCode = child.ExitCode();
  result.output = child.Output();
  return result;
}

}  // namespace qorvin::testing
