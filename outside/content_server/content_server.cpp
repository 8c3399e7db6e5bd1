// content_server.exe: serves the demo content tree over HTTP/1.1 on 127.0.0.1 as the maker's
// servers would, answers the registered dynamic paths, and writes every statistics request to
// a log, one request target per line.
//
//   content_server.exe [--root <folder>] [--port <n>] [--log <file>] [--data <folder>]
//                      [--ready-file <file>] [--stop-file <file>] [--document-key <file>]
//
// --root   the tree to serve (default: "content" beside the program's folder, as the build lays
//          it out); --port the port (default: the port of the install's static content host;
//          0: any free port, written to the ready file);
//          --log the statistics log (default: statistics.log in the data folder); --data the
//          folder for what clients upload (default: the system's temporary folder);
//          --ready-file is written once the port is bound (it holds the port); the server runs until --stop-file
//          exists or its console is interrupted. --document-key signs what the server serves: a
//          request for "<path>.sig" is answered with the signature of the answer at "<path>"
//          (the key is an ECDSA P-256 private key in openssl's DER form). Exit code 0 after a clean stop, 1 when the
//          arguments are wrong, 2 when the port cannot be bound.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string>

#include "content_handlers.h"
#include "deploy_settings.h"
#include "document_signer.h"
#include "http_test_server.h"

namespace {

std::mutex g_logLock;
FILE* g_log = nullptr;
HANDLE g_stop = nullptr;

void LogStat(const std::string& line) {
  std::lock_guard<std::mutex> hold(g_logLock);
  if (g_log) {
    std::fprintf(g_log, "%s\n", line.c_str());
    std::fflush(g_log);
  }
}

BOOL WINAPI OnConsoleEvent(DWORD) {
  if (g_stop) SetEvent(g_stop);
  return TRUE;
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring full(path, n < MAX_PATH ? n : 0);
  return full.substr(0, full.find_last_of(L"\\/") + 1);
}

std::wstring WithSlash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder;
}

uint16_t DefaultPort() {
  const std::wstring& host = qorvin::deploy::Setting(qorvin::deploy::Key::StaticServer);
  const size_t colon = host.rfind(L':');
  const int port = colon == std::wstring::npos ? 80 : _wtoi(host.c_str() + colon + 1);
  return static_cast<uint16_t>(port > 0 && port < 65536 ? port : 80);
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  qorvin::content::Context context;
  std::wstring root = ProgramFolder() + L"..\\content";
  std::wstring logPath, readyFile, stopFile, documentKey;
  int port = DefaultPort();
  wchar_t temp[MAX_PATH];
  context.dataDir = WithSlash(std::wstring(temp, GetTempPathW(MAX_PATH, temp))) + L"qorvin-content-data\\";
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (i + 1 >= argc) {
      std::fwprintf(stderr, L"content_server: %ls needs a value\n", arg.c_str());
      return 1;
    }
    const wchar_t* value = argv[++i];
    if (arg == L"--root") root = value;
    else if (arg == L"--port") port = _wtoi(value);
    else if (arg == L"--log") logPath = value;
    else if (arg == L"--data") context.dataDir = WithSlash(value);
    else if (arg == L"--ready-file") readyFile = value;
    else if (arg == L"--stop-file") stopFile = value;
    else if (arg == L"--document-key") documentKey = value;
    else {
      std::fwprintf(stderr, L"content_server: unknown option %ls\n", arg.c_str());
      return 1;
    }
  }
  if (port < 0 || port > 65535) {
    std::fwprintf(stderr, L"content_server: bad port\n");
    return 1;
  }
  wchar_t full[MAX_PATH];
  if (!GetFullPathNameW(root.c_str(), MAX_PATH, full, nullptr) || !Exists(full)) {
    std::fwprintf(stderr, L"content_server: no content tree at %ls\n", root.c_str());
    return 1;
  }
  context.root = WithSlash(full);
  std::unique_ptr<qorvin::testing::DocumentSigner> signer;
  if (!documentKey.empty()) {
    signer = std::make_unique<qorvin::testing::DocumentSigner>(documentKey);
    if (!signer->ok()) {
      std::fwprintf(stderr, L"content_server: %ls is not an ECDSA P-256 key\n", documentKey.c_str());
      return 1;
    }
  }
  CreateDirectoryW(context.dataDir.c_str(), nullptr);
  if (logPath.empty()) logPath = context.dataDir + L"statistics.log";
  g_log = _wfopen(logPath.c_str(), L"ab");
  if (!g_log) {
    std::fwprintf(stderr, L"content_server: cannot open the log %ls\n", logPath.c_str());
    return 1;
  }
  context.logStat = &LogStat;

  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
  int rc = 0;
  {
    qorvin::testing::HttpTestServer server(static_cast<uint16_t>(port));
    if (!server.ok()) {
      std::fwprintf(stderr, L"content_server: cannot listen on 127.0.0.1:%d\n", port);
      rc = 2;
    } else {
      server.KeepRequests(false);
      for (const auto& entry : qorvin::content::Handlers()) {
        const auto handler = entry.handler;
        server.Handle(entry.path, [handler, &context](const qorvin::testing::HttpRequest& request) {
          return handler(request, context);
        });
      }
      server.ServeFolder("/", context.root);
      if (signer) {
        const qorvin::testing::DocumentSigner* key = signer.get();
        server.AnswerSignatures([key](const std::string& document) { return key->Sign(document); });
      }
      std::wprintf(L"content_server: serving %ls on %hs\n", context.root.c_str(), server.base().c_str());
      std::fflush(stdout);
      if (!readyFile.empty()) {
        if (FILE* ready = _wfopen(readyFile.c_str(), L"wb")) {
          std::fprintf(ready, "%u\n", static_cast<unsigned>(server.port()));
          std::fclose(ready);
        }
      }
      while (WaitForSingleObject(g_stop, 200) == WAIT_TIMEOUT) {
        if (!stopFile.empty() && Exists(stopFile)) break;
      }
    }
  }
  std::lock_guard<std::mutex> hold(g_logLock);
  std::fclose(g_log);
  g_log = nullptr;
  return rc;
}
