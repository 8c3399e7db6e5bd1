// QorvinBugReport.exe's run: find the crash archive named by the command line, ask the user's
// consent, and post the archive when the user agrees. The consent dialog and the request are
// reached through Options, so tests can answer the one and point the other at a local server.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "report_post.h"

namespace qorvin::bugreport {

// Dialog results, which are also the program's exit codes.
constexpr int kResultSend = 1000;  // "发送"
constexpr int kResultCancel = 1;   // "取消" (the dialog's IDOK button)
constexpr int kResultClosed = 2;   // the close box or Escape
constexpr int kResultNoArchive = 0;

struct Options {
  std::wstring tempFolder;  // with trailing backslash
  std::wstring peerId;
  std::wstring version;     // this program's product version text
  ReportServer server;
  // Shows the consent dialog and returns its result.
  std::function<int()> askConsent;
};

// Runs the program's steps for `commandLine` (the whole command line, ANSI code page) and
// returns the exit code.
int RunBugReport(const std::string& commandLine, const Options& options);

// The options of the real program: the machine's temporary folder, the peer id, the version of
// this program's own file, the statistics service of the install and the consent dialog (or,
// in scripted runs, the answer QORVIN_BUGREPORT_CONSENT gives; see bug_report.cpp).
Options SystemOptions(HINSTANCE instance);

}  // namespace qorvin::bugreport
