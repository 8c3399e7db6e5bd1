// The two stages of UninstallQorvinia.exe. The first stage, started by the user from the install
// root, asks for confirmation and starts the second stage with " -r -path" and the install root
// added to its arguments. How depends on whose install it is:
// - a per-user install (anywhere but the program-files folders, the default) is removed as the
//   user who asked: the program copies itself into the user's temporary folder and starts that
//   copy as it is, without elevation, since everything it removes is the user's own;
// - a machine-wide install (inside a program-files folder) needs an administrator: the second
//   stage is the install's own uninstaller, started with "runas" from the install root, a folder
//   only administrators can write, so nobody else can replace it or put a DLL beside it. It
//   cannot delete its own running file; that file and the emptied root go at the next restart.
// The second stage checks that the folder really is an install, closes a running game box
// (message 2024 to its hidden window), asks whether to keep the games, builds the uninstall
// statistic, removes what the system installed (the install's own entries, the store's own
// folders unless the store is a system or another program's folder) and sends the statistic.
//
// Everything that reaches the user or the machine outside the install tree goes through a Host:
// the message boxes, the start of the second stage, the game box's window, the statistics
// request and the shell's folders. The program uses SystemHost; tests drive the stages with a
// host of their own.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin::uninstall {

constexpr UINT kCloseGameBoxMessage = 2024;
constexpr wchar_t kGameBoxWindowTitle[] = L"{F2FBFC08-DE8B-4458-A23F-C56D36B770D7}";
constexpr wchar_t kProgramName[] = L"UninstallQorvinia.exe";
constexpr size_t kMaxRootChars = 259;
// The two questions (OK / Cancel); scripted runs answer them by their text (SystemHost::Ask).
constexpr wchar_t kConfirmText[] = L"您确定要卸载Qorvin吗？";
constexpr wchar_t kKeepGamesText[] = L"是否保留游戏下载和安装文件？";

// Exit codes of the program.
enum ExitCode : int {
  kExitDone = 0,         // finished, cancelled, or nothing to do (a drive root)
  kExitCopyFailed = 1,   // the copy into the temporary folder failed
  kExitNotAnInstall = 2  // the folder is not an install or is a protected folder: nothing deleted
};

struct Arguments {
  bool secondStage = false;  // "-r", "-R", "-a" or "-A"
  bool hasRoot = false;
  std::wstring root;         // the argument after "-path", at most kMaxRootChars characters
};

// Splits a whole command line (program path first) as CommandLineToArgvW does.
Arguments ParseArguments(const wchar_t* commandLine);

// The command-line text after the program path, as the program received it.
std::wstring TextAfterProgram(const wchar_t* commandLine);

class Host {
 public:
  virtual ~Host() = default;
  // Shows a message box without an owner; returns the button chosen (IDOK, IDCANCEL).
  virtual int Ask(const std::wstring& text, const wchar_t* caption, UINT type) = 0;
  virtual std::wstring ProgramPath() = 0;    // full path of the running program
  virtual std::wstring TempFolder() = 0;     // the user's temporary folder, trailing backslash
  virtual std::wstring AppDataFolder() = 0;  // roaming application data, no trailing backslash
  // Starts `file` with the verb "runas" when `elevated`, else as the current user ("open");
  // false (last error set) when it could not be started.
  virtual bool StartSecondStage(const std::wstring& file, const std::wstring& parameters,
                                const std::wstring& folder, bool elevated) = 0;
  // Has the file or empty folder `path` removed at the next restart (needs an administrator).
  virtual void DeleteAtRestart(const std::wstring& path) = 0;
  // Tells a running game box to end and waits for it; nothing when none runs.
  virtual void CloseGameBox() = 0;
  // Product version text of a module file, "0.0.0.0" when it has none.
  virtual std::wstring ProductVersion(const std::wstring& file) = 0;
  // The uninstall statistic's URL for a version text.
  virtual std::wstring StatisticUrl(const std::wstring& version) = 0;
  virtual void SendStatistic(const std::wstring& url) = 0;
};

// The real machine: message boxes, ShellExecuteEx, the shell's folders, URL monikers (loaded
// from the system folder when the statistic is sent).
//
// Scripted runs (the demo) answer without message boxes: when the environment variable
// QORVIN_UNINSTALL_ANSWERS is set (test and demo builds only), e.g. "confirm=ok,keep=cancel", Ask writes the message to the
// standard output and answers the confirmation ("confirm") and the question about the games
// ("keep") as given ("ok" or "cancel"; a question without a value is cancelled), any other
// message with OK. Both stages see the variable, since the second inherits the environment.
class SystemHost : public Host {
 public:
  int Ask(const std::wstring& text, const wchar_t* caption, UINT type) override;
  std::wstring ProgramPath() override;
  std::wstring TempFolder() override;
  std::wstring AppDataFolder() override;
  bool StartSecondStage(const std::wstring& file, const std::wstring& parameters,
                        const std::wstring& folder, bool elevated) override;
  void DeleteAtRestart(const std::wstring& path) override;
  void CloseGameBox() override;
  std::wstring ProductVersion(const std::wstring& file) override;
  std::wstring StatisticUrl(const std::wstring& version) override;
  void SendStatistic(const std::wstring& url) override;
};

// Whether the install at `root` is machine-wide: inside a program-files folder.
bool IsMachineWideInstall(const std::wstring& root);

int RunFirstStage(Host& host, const wchar_t* commandLine);
int RunSecondStage(Host& host, const Arguments& arguments);

// Picks the stage from the command line and runs it; returns the exit code.
int RunUninstaller(Host& host, const wchar_t* commandLine);

}  // namespace qorvin::uninstall
