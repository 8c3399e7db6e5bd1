// The crash report request: one HTTP POST of the archive's bytes to the statistics service,
// through WinINet with the machine's pre-configured proxy settings. The answer is not read and
// nothing is retried.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>

namespace qorvin::bugreport {

// The request flags: reload, no cache write, keep the connection, pragma no-cache, no user
// interface, hyperlink, resynchronise.
constexpr DWORD kReportRequestFlags = 0x84400F00;

// Where the request goes: the host and port of the statistics service.
struct ReportServer {
  std::wstring host;
  INTERNET_PORT port = 80;
};

// The server from a base URL such as "http://host[:port]"; false when it names none.
bool ServerFromBase(const std::wstring& base, ReportServer* server);

// Sends the POST; true when the request was sent and its body written.
bool PostReport(const ReportServer& server, const std::wstring& objectName,
                const std::string& body);

}  // namespace qorvin::bugreport
