// The sender's steps (see bug_report.h).
#include "bug_report.h"

#include <objbase.h>

#include "main_dlg.h"
#include "report_archive.h"
#include "stat_link.h"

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
  options.peerId = statlink::PeerId();
  if (!statlink::ProductVersion(statlink::ProgramPath(), &options.version)) {
    options.version = L"0.0.0.0";
  }
  ServerFromBase(statlink::StatServiceBase(), &options.server);
  options.askConsent = [instance] { return CMainDlg::Show(instance, GetActiveWindow()); };
  return options;
}

}  // namespace qorvin::bugreport
