// content_server.exe as the demo runs it: a child process on a port of its own that serves the
// content tree, logs each statistics request, answers what is missing with 404, and ends
// cleanly when its stop file appears.
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <string>

#include "child_process.h"
#include "document_signature.h"
#include "http_test_server.h"
#include "test_document_key.h"
#include "test_paths.h"

using namespace qorvin::testing;

namespace {

// Status and body of a GET; status 0 when the request fails.
int Get(const std::string& url, std::string* body) {
  body->clear();
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return 0;
  int status = 0;
  HINTERNET request = InternetOpenUrlA(session, url.c_str(), nullptr, 0,
                                       INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
  if (request) {
    DWORD code = 0, size = sizeof code;
    if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
      status = static_cast<int>(code);
    char buffer[4096];
    DWORD got = 0;
    while (InternetReadFile(request, buffer, sizeof buffer, &got) && got > 0) body->append(buffer, got);
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  return status;
}

// Status of a POST of `body` to `object` (path and query) on 127.0.0.1:port; 0 when it fails.
int Post(uint16_t port, const std::string& object, const std::string& body) {
  HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  if (!session) return 0;
  int status = 0;
  HINTERNET connection = InternetConnectA(session, "127.0.0.1", port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = connection ? HttpOpenRequestA(connection, "POST", object.c_str(), nullptr, nullptr, nullptr,
                                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                                 : nullptr;
  if (request && HttpSendRequestA(request, nullptr, 0, const_cast<char*>(body.data()), static_cast<DWORD>(body.size()))) {
    DWORD code = 0, size = sizeof code;
    if (HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
      status = static_cast<int>(code);
  }
  if (request) InternetCloseHandle(request);
  if (connection) InternetCloseHandle(connection);
  InternetCloseHandle(session);
  return status;
}

uint16_t FreePort() {
  HttpTestServer probe;
  return probe.port();
}

}  // namespace

TEST(ContentServer, ServesTheTreeLogsStatisticsAndStopsOnRequest) {
  ScratchDir dir(L"content");
  const uint16_t port = FreePort();
  ASSERT_NE(0, port);
  const std::wstring log = dir / L"stat.log";
  const std::wstring ready = dir / L"ready";
  const std::wstring stop = dir / L"stop";
  ChildProcess server;
  ASSERT_TRUE(server.Start(L"\"" + ModuleDir() + L"content_server.exe\" --port " + std::to_wstring(port) +
                               L" --log \"" + log + L"\" --data \"" + dir.path() + L"data\" --ready-file \"" + ready +
                               L"\" --stop-file \"" + stop + L"\"",
                           nullptr, true));
  for (int i = 0; i < 600 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES && server.Running(); ++i)
    Sleep(50);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ready.c_str())) << server.Output();

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::string body;
  EXPECT_EQ(200, Get(base + "/servercfg.js", &body));
  EXPECT_NE(std::string::npos, body.find("ServerCfg"));
  EXPECT_EQ(404, Get(base + "/no/such/file", &body));
  EXPECT_EQ(404, Get(base + "/..%5c..%5cwindows%5cwin.ini", &body));
  EXPECT_EQ(200, Get(base + "/gen_pgv_stat.fcg?u=103&u1=P&u2=1.0.0.0&&rd=5", &body));
  EXPECT_EQ(200, Get(base + "/gen_pgv_stat.fcg?u=104&u1=P&u2=1.0.0.0&&rd=6", &body));
  // Crash report uploads: stored byte for byte; a name that is not a plain file name, or one
  // already taken, never reaches outside the reports' folder or replaces a report.
  const std::string archive = std::string("PK\x03\x04", 4) + '\0' + "\xff report bytes";
  EXPECT_EQ(200, Post(port, "/gen_pgv_stat.fcg?u=111&u1=P&u2=1.0.0.0&u3=Crash_1.zip", archive));
  EXPECT_EQ(200, Post(port, "/gen_pgv_stat.fcg?u=111&u1=P&u2=1.0.0.0&u3=Crash_1.zip", "second"));
  EXPECT_EQ(200, Post(port, "/gen_pgv_stat.fcg?u=111&u1=P&u2=1.0.0.0&u3=..%5c..%5cevil.zip", "third"));
  EXPECT_EQ(400, Post(port, "/gen_pgv_stat.fcg?u=103&u1=P", "x"));

  ASSERT_TRUE(WriteFileBytes(stop, ""));
  ASSERT_TRUE(server.Wait(30000));
  EXPECT_EQ(0u, server.ExitCode());
  std::string logged;
  ASSERT_TRUE(ReadFileBytes(log, &logged));
  EXPECT_EQ(0u, logged.find("/gen_pgv_stat.fcg?u=103&u1=P&u2=1.0.0.0&&rd=5\n/gen_pgv_stat.fcg?u=104&u1=P&u2=1.0.0.0&&rd=6\n"
                             "/gen_pgv_stat.fcg?u=111&u1=P&u2=1.0.0.0&u3=Crash_1.zip\n"));
  const std::wstring reports = dir.path() + L"data\\crash_reports\\";
  std::string stored;
  ASSERT_TRUE(ReadFileBytes(reports + L"Crash_1.zip", &stored));
  EXPECT_EQ(archive, stored);
  ASSERT_TRUE(ReadFileBytes(reports + L"1-Crash_1.zip", &stored));
  EXPECT_EQ("second", stored);
  ASSERT_TRUE(ReadFileBytes(reports + L"report.zip", &stored));
  EXPECT_EQ("third", stored);
}

TEST(ContentServer, RefusesBadArgumentsAndATakenPort) {
  HttpTestServer taken;
  ScratchDir dir(L"content");
  const std::wstring program = L"\"" + ModuleDir() + L"content_server.exe\"";
  struct Case {
    std::wstring args;
    DWORD exitCode;
  } cases[] = {
      {L" --port", 1},
      {L" --colour blue", 1},
      {L" --port 70000", 1},
      {L" --document-key \"" + dir.path() + L"missing.der\"", 1},
      {L" --root \"" + dir.path() + L"missing\"", 1},
      {L" --port " + std::to_wstring(taken.port()) + L" --data \"" + dir / L"data" + L"\"", 2},
  };
  for (const auto& c : cases) {
    ChildProcess child;
    ASSERT_TRUE(child.Start(program + c.args, nullptr, true));
    ASSERT_TRUE(child.Wait(30000));
    EXPECT_EQ(c.exitCode, child.ExitCode()) << std::string(c.args.begin(), c.args.end()) << child.Output();
  }
}

// The update service answers with the release of the served tree, pointed at this server; told
// to (a flag file in its data folder), it gives manual checks a release whose files are tampered
// with until one of those files is sent, so that the game box has an update to refuse; with a
// document key it signs its answers as they were given.
TEST(ContentServer, AnswersTheUpdateCheckSignedAndTampersWithOneManualUpdateOnRequest) {
  ScratchDir dir(L"content");
  const std::wstring root = dir / L"tree";
  const std::wstring data = dir / L"data";
  for (const std::wstring& folder : {root, root + L"\\update", root + L"\\update\\files", data}) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  }
  ASSERT_TRUE(WriteFileBytes(root + L"\\update\\release.xml",
                             "<update_info><mode>1</mode><baseurl>{BASE}/update/files/</baseurl></update_info>"));
  ASSERT_TRUE(WriteFileBytes(root + L"\\update\\files\\notes.txt", "release notes"));
  ASSERT_TRUE(WriteFileBytes(data + L"\\update-refuse-once", ""));
  ASSERT_TRUE(WriteFileBytes(dir / L"document.der", OpensslTestKey()));
  const uint16_t port = FreePort();
  const std::wstring ready = dir / L"ready";
  const std::wstring stop = dir / L"stop";
  ChildProcess server;
  ASSERT_TRUE(server.Start(L"\"" + ModuleDir() + L"content_server.exe\" --root \"" + root + L"\" --port " +
                               std::to_wstring(port) + L" --data \"" + data + L"\" --ready-file \"" + ready +
                               L"\" --stop-file \"" + stop + L"\" --document-key \"" + dir / L"document.der" + L"\"",
                           nullptr, true));
  for (int i = 0; i < 600 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES && server.Running(); ++i)
    Sleep(50);
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(ready.c_str())) << server.Output();

  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string check = base + "/check_hall_update.fcg?ver=1.0.0.0&pid=P&cpid=1123";
  const std::string plain = "<baseurl>" + base + "/update/files/</baseurl>";
  const std::string tampered = "<baseurl>" + base + "/update/tampered/</baseurl>";
  std::string body;
  EXPECT_EQ(200, Get(check + "&type=0", &body));  // the automatic check leaves the flag
  EXPECT_NE(std::string::npos, body.find(plain)) << body;
  EXPECT_EQ(200, Get(check + "&type=1", &body));
  EXPECT_NE(std::string::npos, body.find(tampered)) << body;
  std::string signature;  // the signature covers the answer as given, tampered release and all
  EXPECT_EQ(200, Get(base + "/check_hall_update.fcg.sig?ver=1.0.0.0&pid=P&cpid=1123&type=1", &signature));
  EXPECT_TRUE(qorvin::trust::DocumentSignatureValid(body, signature, kOpensslTestPublicKey)) << signature;
  EXPECT_EQ(200, Get(base + "/update/files/notes.txt.sig", &signature));
  EXPECT_TRUE(qorvin::trust::DocumentSignatureValid("release notes", signature, kOpensslTestPublicKey));
  EXPECT_EQ(404, Get(base + "/update/files/missing.txt.sig", &signature));

  EXPECT_EQ(200, Get(base + "/update/files/notes.txt", &body));
  EXPECT_EQ("release notes", body);
  EXPECT_EQ(200, Get(base + "/update/tampered/notes.txt", &body));
  EXPECT_EQ(13u, body.size());
  EXPECT_NE("release notes", body);
  EXPECT_EQ(200, Get(check + "&type=1", &body));  // once: the tampered release has been sent
  EXPECT_NE(std::string::npos, body.find(plain)) << body;
  EXPECT_EQ(404, Get(base + "/update/tampered/..%5crelease.xml", &body));

  ASSERT_TRUE(WriteFileBytes(stop, ""));
  ASSERT_TRUE(server.Wait(30000));
}
