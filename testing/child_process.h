// Starting real child processes from tests: launch a program with a command line, optionally
// capture what it writes to standard output and error, wait for it with a time-out, and read its
// exit code. A child that outlives its time-out is killed so that no test leaves it running.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `commandLine` (program path quoted by the caller where needed) in `currentDir`
  // (null: the test's own). With `captureOutput` the child's standard output and error go to a
  // pipe that Wait() drains. Returns false when the process cannot be created.
  bool Start(const std::wstring& commandLine, const wchar_t* currentDir = nullptr,
             bool captureOutput = false);

  // Waits up to `timeoutMs` for the child to end. Returns true when it ended; on time-out the
  // child is terminated (exit code 0xDEAD) and false is returned.
  bool Wait(DWORD timeoutMs);
  bool Running() const;
  DWORD ExitCode() const;
  DWORD Pid() const { return pid_; }
  HANDLE Handle() const { return process_; }
  const std::string& Output() const { return output_; }
  void Kill();

 private:
  void DrainOutput(DWORD timeoutMs);

  HANDLE process_ = nullptr;
  HANDLE outputRead_ = nullptr;
  DWORD pid_ = 0;
  std::string output_;
};

struct ChildResult {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  std::string output;
};

// Runs `commandLine` to its end (or `timeoutMs`) and returns its exit code and output.
ChildResult RunChild(const std::wstring& commandLine, DWORD timeoutMs = 60000,
                     const wchar_t* currentDir = nullptr);

}  // namespace qorvin::testing
