// The sender's steps (see bug_report.h).
#include "bug_report.h"

#include <objbase.h>

#include <cwchar>

#include "main_dlg.h"
#include "report_archive.h"
#include "module_version.h"
#include "stat_reporter.h"
#include "stat_url.h"

namespace qorvin::bugreport {

int RunBugReport(const std::string& commandLine, const Options& options) {
  ReportArchive archive;
  if (!ArchiveFromCommandLine(commandLine, options.tempFolder, &archive) ||
      !ArchiveIsSendable(archive.path)) {
    OutputDebugStringA("can't find dmp file!");
    return kResultNoArchive;
  }
  const HRESULT com = CoInitialize(nullptr);
  const std::wstring objectName = ReportObjectName(options.peerId, options.version, archive.name);
  const int result = options.askConsent ? options.askConsent() : kResultClosed;
  if (result == kResultSend) {
    std::string bytes;
    if (ReadArchive(archive.path, &bytes) == ReadResult::kOk) {
      PostReport(options.server, objectName, bytes);
    }
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}

Options SystemOptions(HINSTANCE instance) {
  Options options;
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  if (n > 0 && n <= MAX_PATH) options.tempFolder.assign(temp, n);
  options.peerId = CStatReporter::Instance().GetPeerId();
  if (!GetModuleProductVersion(ModulePathOf(reinterpret_cast<const void*>(&SystemOptions)),
                               &options.version)) {
    options.version = L"0.0.0.0";
  }
  ServerFromBase(StatServiceBase(), &options.server);
  options.askConsent = [instance] { return CMainDlg::Show(instance, GetActiveWindow()); };
#ifdef QORVIN_TEST_SWITCHES
  // Scripted runs (the demo) answer the consent dialog without showing it: the environment
  // variable QORVIN_BUGREPORT_CONSENT is "send" (as if "发送" was chosen) or anything else (as
  // if the dialog was cancelled). Test and demo builds only.
  wchar_t scripted[16] = {};
  const DWORD got = GetEnvironmentVariableW(L"QORVIN_BUGREPORT_CONSENT", scripted, 16);
  if (got > 0 && got < 16) {
    const int answer = wcscmp(scripted, L"send") == 0 ? kResultSend : kResultCancel;
    options.askConsent = [answer] { return answer; };
  }
#endif
  return options;
}

}  // namespace qorvin::bugreport
