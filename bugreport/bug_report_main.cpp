// QorvinBugReport.exe: sends a crash archive with the user's consent (bug_report.h). Its whole
// command line, as the crash handler passes it, is the archive's base name.
#include <windows.h>

#include "bug_report.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const qorvin::bugreport::Options options = qorvin::bugreport::SystemOptions(instance);
  return qorvin::bugreport::RunBugReport(GetCommandLineA(), options);
}
