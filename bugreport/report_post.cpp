// The crash report POST over WinINet (see report_post.h).
#include "report_post.h"

#include <wininet.h>

#include "unique_handle.h"

namespace qorvin::bugreport {

bool ServerFromBase(const std::wstring& base, ReportServer* server) {
  URL_COMPONENTSW parts = {};
  parts.dwStructSize = sizeof(parts);
  wchar_t host[256] = {};
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  if (!InternetCrackUrlW(base.c_str(), 0, 0, &parts) || !host[0]) return false;
  server->host = host;
  // A zero port from the cracked URL falls back to the default HTTP port, 80.
  server->port = parts.nPort ? parts.nPort : INTERNET_DEFAULT_HTTP_PORT;
  return true;
}

bool PostReport(const ReportServer& server, const std::wstring& objectName,
                const std::string& body) {
  // Each handle is opened on the one before it: the session, then a connection to the host and
  // port, then a POST request for the object name.
  unique_hinternet internet(
      InternetOpenW(L"QorvinBugReport", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!internet) return false;
  unique_hinternet connection(InternetConnectW(internet.get(), server.host.c_str(), server.port,
                                               nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return false;
  const wchar_t* accept[] = {L"*/*", nullptr};
  unique_hinternet request(HttpOpenRequestW(connection.get(), L"POST", objectName.c_str(),
                                            L"HTTP/1.1", nullptr, accept, kReportRequestFlags, 0));
  if (!request) return false;
  // In this order; the last Content-Type replaces the first.
  const wchar_t* headers[] = {L"Content-Type: */*", L"charset: utf-8",
                              L"Content-Type: application/x-www-form-urlencoded"};
  // The result of each header call is not checked, so a header that cannot be added does not stop
  // the send.
  for (const wchar_t* header : headers) {
    HttpAddRequestHeadersW(request.get(), header, static_cast<DWORD>(-1),
                           HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE);
  }
  INTERNET_BUFFERSW buffers = {};
  buffers.dwStructSize = sizeof(buffers);
  // Giving the total body size before HttpSendRequestExW lets the body be written in pieces
  // afterwards. An empty body skips the loop and goes straight to HttpEndRequestW.
  buffers.dwBufferTotal = static_cast<DWORD>(body.size());
  if (!HttpSendRequestExW(request.get(), &buffers, nullptr, 0, 0)) return false;
  size_t done = 0;
  while (done < body.size()) {
    DWORD written = 0;
    if (!InternetWriteFile(request.get(), body.data() + done,
                           static_cast<DWORD>(body.size() - done), &written) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  // True means the request was completed; the server's response is never read here.
  return HttpEndRequestW(request.get(), nullptr, 0, 0) != FALSE;
}

}  // namespace qorvin::bugreport
