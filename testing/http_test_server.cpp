// The local HTTP/1.1 server of the tests (see http_test_server.h). One thread accepts on
// 127.0.0.1, one thread per connection reads requests (keep-alive, bounded heads, Content-Length
// bodies) and answers from the routes or the served folders. Sockets are non-blocking and every
// wait polls the stop flag, so destruction never waits on a peer: a slow body, a delay or an idle
// keep-alive connection all end within one poll interval.
#include "http_test_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <list>
#include <memory>
#include <thread>

namespace qorvin::testing {

namespace {

constexpr size_t kMaxHeadBytes = 64 * 1024;          // request line and headers
constexpr uint64_t kMaxBodyBytes = 64ull << 20;      // request bodies
constexpr long kPollMs = 20;                         // how often waits look at the stop flag
constexpr DWORD kLingerMs = 500;                     // draining a closing connection
constexpr size_t kLingerBytes = 1 << 20;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCase(std::string s) {
  for (auto& c : s) c = Lower(c);
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  const size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Whether a comma-separated header value holds `token` (case-insensitive).
bool HasToken(const std::string& value, const char* token) {
  const std::string want = LowerCase(token);
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string::npos) comma = value.size();
    if (LowerCase(Trim(value.substr(pos, comma - pos))) == want) return true;
    pos = comma + 1;
  }
  return false;
}

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// Decimal digits only, without overflow.
bool ParseUnsigned(const std::string& s, uint64_t* value) {
  if (s.empty() || s.size() > 19) return false;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  *value = v;
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Parses the request line and headers (without the blank line). Returns the status to answer
// with when the head is malformed, 0 when it is sound.
int ParseHead(const std::string& head, HttpRequest* req, bool* http10) {
  for (char c : head) {
    if (c == '\0') return 400;
  }
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const size_t sp1 = requestLine.find(' ');
  const size_t sp2 = sp1 == std::string::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp1 == 0) return 400;
  req->method = requestLine.substr(0, sp1);
  req->target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string version = requestLine.substr(sp2 + 1);
  for (char c : req->method) {
    if (!IsTokenChar(c)) return 400;
  }
  if (req->target.empty() || req->target[0] != '/') return 400;
  for (char c : req->target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 400;
  }
  if (version == "HTTP/1.0") {
    *http10 = true;
  } else if (version == "HTTP/1.1") {
    *http10 = false;
  } else {
    return 400;
  }
  const size_t q = req->target.find('?');
  req->path = req->target.substr(0, q);
  req->query = q == std::string::npos ? std::string() : req->target.substr(q + 1);

  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos
                                                                              : lineEnd - start);
    if (line.find_first_of("\r\n") != std::string::npos) return 400;
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) return 400;  // also refuses folded lines
    const std::string name = line.substr(0, colon);
    for (char c : name) {
      if (!IsTokenChar(c)) return 400;
    }
    const std::string key = LowerCase(name);
    const std::string value = Trim(line.substr(colon + 1));
    auto it = req->headers.find(key);
    if (it == req->headers.end()) {
      req->headers.emplace(key, value);
    } else {
      it->second += ", " + value;  // repeated headers combine, as HTTP defines
    }
  }
  return 0;
}

enum class RangeKind { kIgnore, kPartial, kUnsatisfiable };

// A single "bytes=" range against a body of `size` bytes. Anything this server does not
// understand (other units, several ranges, bad syntax) is ignored, so the whole body is sent.
RangeKind ParseRange(const std::string& value, uint64_t size, uint64_t* from, uint64_t* count) {
  const std::string v = Trim(value);
  if (v.size() < 6 || LowerCase(v.substr(0, 6)) != "bytes=") return RangeKind::kIgnore;
  const std::string range = Trim(v.substr(6));
  if (range.find(',') != std::string::npos) return RangeKind::kIgnore;
  const size_t dash = range.find('-');
  if (dash == std::string::npos) return RangeKind::kIgnore;
  const std::string first = Trim(range.substr(0, dash));
  const std::string last = Trim(range.substr(dash + 1));
  uint64_t a = 0, b = 0;
  if (first.empty()) {  // suffix: the last n bytes
    if (!ParseUnsigned(last, &b)) return RangeKind::kIgnore;
    if (b == 0 || size == 0) return RangeKind::kUnsatisfiable;
    *count = std::min(b, size);
    *from = size - *count;
    return RangeKind::kPartial;
  }
  if (!ParseUnsigned(first, &a)) return RangeKind::kIgnore;
  if (last.empty()) {
    b = UINT64_MAX;
  } else if (!ParseUnsigned(last, &b) || b < a) {
    return RangeKind::kIgnore;
  }
  if (a >= size) return RangeKind::kUnsatisfiable;
  b = std::min(b, size - 1);
  *from = a;
  *count = b - a + 1;
  return RangeKind::kPartial;
}

bool PercentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    if (i + 2 >= in.size()) return false;
    int v = 0;
    for (int k = 1; k <= 2; ++k) {
      const char c = in[i + static_cast<size_t>(k)];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return false;
      v = v * 16 + d;
    }
    out->push_back(static_cast<char>(v));
    i += 2;
  }
  return true;
}

std::wstring FullPath(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::wstring();
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, &full[0], nullptr);
  if (m == 0 || m >= n) return std::wstring();
  full.resize(m);
  return full;
}

// Maps the part of a URL path below a served folder to a file inside `folder` (full path with a
// trailing backslash). Refuses what could leave the folder: "..", absolute paths, drive letters
// and stream names (any ':'), empty or dots-only segments, bad escapes and invalid UTF-8.
bool MapToFile(const std::string& rest, const std::wstring& folder, std::wstring* file) {
  std::string decoded;
  if (!PercentDecode(rest, &decoded) || decoded.empty()) return false;
  if (decoded.find_first_of(std::string(":\0", 2)) != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t sep = decoded.find_first_of("/\\", start);
    const std::string segment = decoded.substr(start, sep == std::string::npos ? sep : sep - start);
    // Windows drops trailing dots and spaces from names, so "..." or ".. " would act as "..".
    if (segment.find_first_not_of(". ") == std::string::npos) return false;
    if (sep == std::string::npos) break;
    start = sep + 1;
  }
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(),
                                    static_cast<int>(decoded.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, decoded.data(),
                      static_cast<int>(decoded.size()), &wide[0], n);
  std::replace(wide.begin(), wide.end(), L'/', L'\\');
  const std::wstring full = FullPath(folder + wide);
  // Belt and braces: whatever the checks above missed, the result must lie below the folder.
  if (full.size() <= folder.size() || _wcsnicmp(full.c_str(), folder.c_str(), folder.size()) != 0)
    return false;
  *file = full;
  return true;
}

bool ReadWholeFile(const std::wstring& path, std::string* bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  LARGE_INTEGER size{};
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
      GetFileSizeEx(h, &size) && size.QuadPart >= 0 && size.QuadPart < (1ll << 30)) {
    bytes->assign(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    ok = true;
    while (done < bytes->size()) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes->size() - done, 1u << 20));
      if (!ReadFile(h, &(*bytes)[done], want, &got, nullptr) || got == 0) {
        ok = false;
        break;
      }
      done += got;
    }
  }
  CloseHandle(h);
  return ok;
}

// Owns one accepted socket; closes it when the connection thread leaves.
class SocketHolder {
 public:
  explicit SocketHolder(SOCKET s) : s_(s) {}
  ~SocketHolder() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  SocketHolder(const SocketHolder&) = delete;
  SocketHolder& operator=(const SocketHolder&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

}  // namespace

struct HttpTestServer::Impl {
  struct Connection {
    std::thread thread;
    bool done = false;  // set by the connection thread as its last step, under `mu`
  };

  SOCKET listener = INVALID_SOCKET;
  uint16_t port = 0;
  bool wsaStarted = false;
  std::thread acceptThread;  // started by the constructor, joined by the destructor
  std::atomic<bool> stop{false};

  mutable std::mutex mu;         // guards everything below
  std::condition_variable wake;  // ends delays and slow bodies early when stopping
  std::map<std::string, std::shared_ptr<const HttpResponse>> routes;
  std::map<std::string, std::shared_ptr<const Handler>> handlers;
  Observer observer;
  Signer signer;
  bool keepRequests = true;
  std::vector<std::pair<std::string, std::wstring>> folders;  // URL prefix, full folder path
  std::vector<HttpRequest> requests;
  std::list<Connection> connections;

  // Sleeps `ms` unless the server stops first; false when it stops.
  bool Pause(unsigned ms) {
    std::unique_lock<std::mutex> lock(mu);
    return !wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop.load(); });
  }

  // Waits until `s` is readable or writable (or has failed, which the next call reports).
  // False when the server stops or select itself fails.
  bool WaitSocket(SOCKET s, bool forWrite) {
    while (!stop) {
      fd_set ready;
      fd_set failed;
      FD_ZERO(&ready);
      FD_ZERO(&failed);
      FD_SET(s, &ready);
      FD_SET(s, &failed);
      timeval tv{0, kPollMs * 1000};
      const int n = select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
      if (n == SOCKET_ERROR) return false;
      if (n > 0) return true;
    }
    return false;
  }

  // Receives what is there (up to `len`); 0 when the peer closed, -1 on failure or stop.
  int RecvSome(SOCKET s, char* buf, int len) {
    for (;;) {
      if (!WaitSocket(s, false)) return -1;
      const int n = recv(s, buf, len, 0);
      if (n >= 0) return n;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return -1;
    }
  }

  bool SendAll(SOCKET s, const char* data, size_t len) {
    while (len > 0) {
      const int n = send(s, data, static_cast<int>(std::min<size_t>(len, 1u << 20)), 0);
      if (n > 0) {
        data += n;
        len -= static_cast<size_t>(n);
        continue;
      }
      if (n == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) return false;
      if (!WaitSocket(s, true)) return false;
    }
    return true;
  }

  // Closes gracefully: ends our side and reads what the client still sends for a short while,
  // so that closing with unread data does not reset the connection before the client has read
  // our last answer.
  void Linger(SOCKET s) {
    shutdown(s, SD_SEND);
    const ULONGLONG until = GetTickCount64() + kLingerMs;
    size_t drained = 0;
    char buf[4096];
    while (!stop && drained < kLingerBytes && GetTickCount64() < until) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(s, &ready);
      timeval tv{0, kPollMs * 1000};
      const int n = select(0, &ready, nullptr, nullptr, &tv);
      if (n == SOCKET_ERROR) return;
      if (n == 0) continue;
      const int got = recv(s, buf, sizeof buf, 0);
      if (got <= 0) {
        if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) continue;
        return;
      }
      drained += static_cast<size_t>(got);
    }
  }

  void SendError(SOCKET s, int status) {
    const std::string body = std::to_string(status) + " " + Reason(status) + "\n";
    const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                             "\r\nContent-Type: text/plain\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (SendAll(s, head.data(), head.size()) && SendAll(s, body.data(), body.size())) Linger(s);
  }

  // The answer for a path, or for "<path>.sig" the signature of the answer for "<path>".
  std::shared_ptr<const HttpResponse> Lookup(const HttpRequest& req) {
    std::shared_ptr<const HttpResponse> answer = LookupPlain(req);
    static const std::string kSig = ".sig";
    Signer sign;
    {
      std::lock_guard<std::mutex> lock(mu);
      sign = signer;
    }
    if (answer->status != 404 || !sign || req.path.size() <= kSig.size() ||
        req.path.compare(req.path.size() - kSig.size(), kSig.size(), kSig) != 0) {
      return answer;
    }
    HttpRequest document = req;
    document.path.resize(req.path.size() - kSig.size());
    document.target = document.path + (req.query.empty() ? std::string() : "?" + req.query);
    const auto signed_ = LookupPlain(document);
    if (signed_->status != 200) return answer;
    std::string signature = sign(signed_->body);
    if (signature.empty()) return answer;
    auto out = std::make_shared<HttpResponse>();
    out->body = std::move(signature);
    out->headers = {{"Content-Type", "text/plain"}};
    return out;
  }

  // The canned answer for a path: a route, else a file of a served folder, else 404.
  std::shared_ptr<const HttpResponse> LookupPlain(const HttpRequest& req) {
    const std::string& path = req.path;
    std::wstring folder;
    std::string rest;
    std::shared_ptr<const Handler> handler;
    {
      std::lock_guard<std::mutex> lock(mu);
      auto h = handlers.find(path);
      if (h != handlers.end()) {
        handler = h->second;
      } else {
        // A handler path ending in '/' answers every path below it; the longest one wins.
        size_t best = 0;
        for (const auto& entry : handlers) {
          const std::string& prefix = entry.first;
          if (prefix.size() > best && !prefix.empty() && prefix.back() == '/' &&
              path.compare(0, prefix.size(), prefix) == 0) {
            best = prefix.size();
            handler = entry.second;
          }
        }
      }
    }
    if (handler) {
      auto answer = std::make_shared<HttpResponse>();
      try {
        *answer = (*handler)(req);
      } catch (...) {
        answer = std::make_shared<HttpResponse>();
        answer->status = 500;
        answer->body = "500 Internal Server Error\n";
        answer->headers = {{"Content-Type", "text/plain"}};
      }
      return answer;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = routes.find(path);
      if (it != routes.end()) return it->second;
      size_t best = 0;
      for (const auto& f : folders) {
        if (f.first.size() > best && path.compare(0, f.first.size(), f.first) == 0) {
          best = f.first.size();
          folder = f.second;
          rest = path.substr(f.first.size());
        }
      }
    }
    auto answer = std::make_shared<HttpResponse>();
    std::wstring file;
    if (!folder.empty() && MapToFile(rest, folder, &file) && ReadWholeFile(file, &answer->body))
      return answer;
    answer->status = 404;
    answer->body = "404 Not Found\n";
    answer->headers = {{"Content-Type", "text/plain"}};
    return answer;
  }

  // Sends the answer to one request. Returns whether the connection stays open.
  bool Respond(SOCKET s, const HttpRequest& req, bool keepAlive) {
    const auto answer = Lookup(req);
    const HttpResponse& r = *answer;
    if (r.delayMs && !Pause(r.delayMs)) return false;

    int status = r.status;
    uint64_t from = 0;
    uint64_t count = r.body.size();
    std::string extra;
    const bool getOrHead = req.method == "GET" || req.method == "HEAD";
    auto range = req.headers.find("range");
    if (status == 200 && r.honorRange && getOrHead && range != req.headers.end()) {
      switch (ParseRange(range->second, r.body.size(), &from, &count)) {
        case RangeKind::kPartial:
          status = 206;
          extra += "Content-Range: bytes " + std::to_string(from) + "-" +
                   std::to_string(from + count - 1) + "/" + std::to_string(r.body.size()) + "\r\n";
          break;
        case RangeKind::kUnsatisfiable:
          status = 416;
          from = 0;
          count = 0;
          extra += "Content-Range: bytes */" + std::to_string(r.body.size()) + "\r\n";
          break;
        case RangeKind::kIgnore:
          break;
      }
    }

    bool ownLength = false;
    bool ownAcceptRanges = false;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const auto& h : r.headers) {
      const std::string name = LowerCase(h.first);
      if (name == "content-length") ownLength = true;  // a route may lie on purpose
      if (name == "accept-ranges") ownAcceptRanges = true;
      if (name == "connection" && HasToken(h.second, "close")) keepAlive = false;
      head += h.first + ": " + h.second + "\r\n";
    }
    head += extra;
    const bool noBody = status / 100 == 1 || status == 204 || status == 304;
    if (!ownLength && !noBody) head += "Content-Length: " + std::to_string(count) + "\r\n";
    if (!ownAcceptRanges && r.honorRange && (status == 200 || status == 206))
      head += "Accept-Ranges: bytes\r\n";
    if (!keepAlive) head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(s, head.data(), head.size())) return false;
    if (req.method == "HEAD" || noBody) return keepAlive;

    const bool drop = r.dropAfter >= 0 && static_cast<uint64_t>(r.dropAfter) < count;
    const uint64_t toSend = drop ? static_cast<uint64_t>(r.dropAfter) : count;
    const uint64_t piece = r.chunkBytes ? r.chunkBytes : std::max<uint64_t>(toSend, 1);
    const char* data = r.body.data() + from;
    for (uint64_t sent = 0; sent < toSend;) {
      const uint64_t n = std::min(piece, toSend - sent);
      if (!SendAll(s, data + sent, static_cast<size_t>(n))) return false;
      sent += n;
      if (sent < toSend && r.chunkDelayMs && !Pause(r.chunkDelayMs)) return false;
    }
    return drop ? false : keepAlive;
  }

  // Reads and answers requests on one connection until either side closes it.
  void Serve(SOCKET s) {
    std::string buf;  // received and not yet consumed; may hold the start of the next request
    char tmp[16384];
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (buf.size() > kMaxHeadBytes) return SendError(s, 431);
        const int n = RecvSome(s, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, static_cast<size_t>(n));
      }
      if (end > kMaxHeadBytes) return SendError(s, 431);

      HttpRequest req;
      bool http10 = false;
      if (const int bad = ParseHead(buf.substr(0, end), &req, &http10)) return SendError(s, bad);
      buf.erase(0, end + 4);

      uint64_t length = 0;
      if (req.headers.count("transfer-encoding")) return SendError(s, 501);
      auto cl = req.headers.find("content-length");
      if (cl != req.headers.end()) {
        if (!ParseUnsigned(cl->second, &length)) return SendError(s, 400);
        if (length > kMaxBodyBytes) return SendError(s, 413);
      }
      auto expect = req.headers.find("expect");
      if (expect != req.headers.end() && HasToken(expect->second, "100-continue") &&
          buf.size() < length) {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!SendAll(s, kContinue, sizeof kContinue - 1)) return;
      }
      while (buf.size() < length) {
        const int n = RecvSome(s, tmp, sizeof tmp);
        if (n <= 0) return;
        buf.append(tmp, static_cast<size_t>(n));
      }
      req.body = buf.substr(0, static_cast<size_t>(length));
      buf.erase(0, static_cast<size_t>(length));

      auto conn = req.headers.find("connection");
      bool keepAlive = !http10;
      if (conn != req.headers.end()) {
        if (HasToken(conn->second, "close")) keepAlive = false;
        else if (HasToken(conn->second, "keep-alive")) keepAlive = true;
      }
      Observer watch;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (keepRequests) requests.push_back(req);
        watch = observer;
      }
      if (watch) watch(req);
      if (!Respond(s, req, keepAlive)) {
        if (!stop) Linger(s);
        return;
      }
    }
  }

  void AcceptLoop() {
    while (!stop) {
      if (!WaitSocket(listener, false)) break;
      SOCKET c = accept(listener, nullptr, nullptr);
      if (c == INVALID_SOCKET) continue;  // the client gave up already; keep accepting
      u_long nonBlocking = 1;
      ioctlsocket(c, FIONBIO, &nonBlocking);
      BOOL noDelay = TRUE;
      setsockopt(c, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);

      std::list<Connection> finished;
      std::lock_guard<std::mutex> lock(mu);
      for (auto it = connections.begin(); it != connections.end();) {
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), connections, it);
        it = next;
      }
      for (auto& f : finished) f.thread.join();  // they have returned already
      if (stop) {
        closesocket(c);
        break;
      }
      try {
        connections.emplace_back();
        Connection* entry = &connections.back();
        entry->thread = std::thread([this, c, entry] {
          try {
            SocketHolder holder(c);
            Serve(c);
          } catch (...) {
            // A test server that cannot allocate drops the connection; the test sees that.
          }
          std::lock_guard<std::mutex> done(mu);
          entry->done = true;
        });
      } catch (...) {
        connections.pop_back();
        closesocket(c);
      }
    }
  }
};

HttpTestServer::HttpTestServer() : HttpTestServer(0) {}

HttpTestServer::HttpTestServer(uint16_t port) : impl_(new Impl) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
  impl_->wsaStarted = true;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);  // 0: the system picks a free port
  int len = sizeof addr;
  u_long nonBlocking = 1;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, SOMAXCONN) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    closesocket(s);
    return;
  }
  impl_->port = ntohs(addr.sin_port);
  impl_->listener = s;
  try {
    impl_->acceptThread = std::thread([this] {
      try {
        impl_->AcceptLoop();
      } catch (...) {
        // Nothing more is accepted; tests then fail on connecting, which names the cause.
      }
    });
  } catch (...) {
    closesocket(s);
    impl_->listener = INVALID_SOCKET;
  }
}

HttpTestServer::~HttpTestServer() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stop = true;
  }
  impl_->wake.notify_all();
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  // No thread adds connections now; each one sees the stop flag within a poll interval,
  // closes its socket and ends.
  std::list<Impl::Connection> connections;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    connections.swap(impl_->connections);
  }
  for (auto& c : connections) c.thread.join();
  if (impl_->listener != INVALID_SOCKET) closesocket(impl_->listener);
  if (impl_->wsaStarted) WSACleanup();
  delete impl_;
}

bool HttpTestServer::ok() const { return impl_->listener != INVALID_SOCKET && impl_->acceptThread.joinable(); }

uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void HttpTestServer::Route(const std::string& path, HttpResponse response) {
  auto shared = std::make_shared<const HttpResponse>(std::move(response));
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->routes[path] = std::move(shared);
}

void HttpTestServer::Handle(const std::string& path, Handler handler) {
  auto shared = std::make_shared<const Handler>(std::move(handler));
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handlers[path] = std::move(shared);
}

void HttpTestServer::Observe(Observer observer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->observer = std::move(observer);
}

void HttpTestServer::AnswerSignatures(Signer sign) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->signer = std::move(sign);
}

void HttpTestServer::KeepRequests(bool keep) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->keepRequests = keep;
}

void HttpTestServer::ServeFolder(const std::string& prefix, const std::wstring& folder) {
  std::wstring full = FullPath(folder);
  if (full.empty()) return;
  if (full.back() != L'\\' && full.back() != L'/') full += L'\\';
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->folders.emplace_back(prefix, full);
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

size_t HttpTestServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return static_cast<size_t>(std::count_if(impl_->requests.begin(), impl_->requests.end(),
                                           [&](const HttpRequest& r) { return r.path == path; }));
}

}  // namespace qorvin::testing
