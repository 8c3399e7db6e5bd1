// A small HTTP/1.1 server on 127.0.0.1 for tests of everything that downloads or reports.
// Routes map a path (without query) to a canned response: status, headers, body, a delay before
// answering, a slow body (bytes per tick), a connection dropped after N body bytes, and Range
// support (206 with Content-Range, 416 when unsatisfiable). A folder can be served as well.
// Every request is recorded for the test to inspect. Runs on its own threads until destroyed.
// Hostile requests get an error and a closed connection, never a crash: a head over 64 KiB gets
// 431, a malformed one 400, a body over 64 MiB 413, a chunked request body 501.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qorvin::testing {

struct HttpResponse {
  int status = 200;
  std::string body;
  // Sent as given, besides Content-Length (and Accept-Ranges: bytes while honorRange), which
  // the server adds; a Content-Length here replaces the server's, to announce a wrong length.
  std::vector<std::pair<std::string, std::string>> headers;
  unsigned delayMs = 0;         // wait before sending the status line
  unsigned chunkBytes = 0;      // with chunkDelayMs: send the body this many bytes at a time
  unsigned chunkDelayMs = 0;
  int64_t dropAfter = -1;       // close the connection after this many body bytes (-1: never)
  bool honorRange = true;       // answer a Range request with 206 (false: ignore it, send 200)
};

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class HttpTestServer {
 public:
  // Computes the answer to one request, on the connection's thread (handlers of one server may
  // run concurrently). An exception gives a 500.
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Sees each request as it is recorded, before it is answered, on the connection's thread.
  using Observer = std::function<void(const HttpRequest&)>;

  HttpTestServer();   // binds 127.0.0.1 on a free port and starts serving
  // Binds 127.0.0.1 on the given port (0: a free one); ok() is false when it is taken.
  explicit HttpTestServer(uint16_t port);
  ~HttpTestServer();  // stops and joins every thread
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  bool ok() const;
  uint16_t port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

  void Route(const std::string& path, HttpResponse response);
  // Answers requests for `path` (any method) by calling `handler`; handlers win over routes. A
  // `path` ending in '/' answers every path below it that has no handler of its own.
  void Handle(const std::string& path, Handler handler);
  // One observer; set it before the first request arrives.
  void Observe(Observer observer);
  // A long-running server keeps no request list (Requests() then stays empty).
  void KeepRequests(bool keep);
  // Serves files below `folder` under the URL prefix (e.g. "/static/"); the rest of the path is
  // percent-decoded UTF-8. Paths that could leave the folder ("..", absolute, drive letters,
  // stream names) and folders themselves are answered with 404. Routes win over files.
  void ServeFolder(const std::string& prefix, const std::wstring& folder);
  // Detached signatures: a request for "<path>.sig" that nothing else answers gets
  // `sign(body)` of the 200 answer this server gives for "<path>" with the same query (404 when
  // that answer is not 200 or `sign` returns ""). Set it before the first request arrives.
  using Signer = std::function<std::string(const std::string& document)>;
  void AnswerSignatures(Signer sign);

  std::vector<HttpRequest> Requests() const;
  size_t RequestCount(const std::string& path) const;

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace qorvin::testing
