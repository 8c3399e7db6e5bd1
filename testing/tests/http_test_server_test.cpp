// The local HTTP test server, seen from a raw Winsock client (exact bytes, short reads, timing)
// and from WinINet (the client the system itself uses): routes, ranges, keep-alive, delays and
// slow bodies, dropped connections, recorded requests, served folders, hostile requests, and a
// destructor that returns while a transfer is still in flight.
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "document_signature.h"
#include "document_signer.h"
#include "http_test_server.h"
#include "test_document_key.h"
#include "test_paths.h"

using namespace qorvin::testing;

namespace {

using Clock = std::chrono::steady_clock;

// Returns the whole milliseconds elapsed since start on the steady clock, rounded down.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Keeps Winsock 2.2 started for the object's lifetime; WSACleanup runs when the object goes away.
struct WinsockInit {
  WinsockInit() {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
  }
  ~WinsockInit() { WSACleanup(); }
};

// A connected client socket to the server, closed on destruction.
class Client {
 public:
  explicit Client(uint16_t port) {
    s_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (s_ != INVALID_SOCKET &&
        connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      closesocket(s_);
      s_ = INVALID_SOCKET;
    }
  }
  ~Client() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return s_ != INVALID_SOCKET; }

  // send may accept only part of the buffer, so the loop sends the rest until everything is out. A
  // send that returns 0 or an error gives false; an empty string gives true without sending
  // anything.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const int n = send(s_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads until the server closes the connection (or `atMost` bytes, or the time-out).
  // `closed` tells whether the end was the server's close.
  std::string ReadToEnd(DWORD timeoutMs = 20000, bool* closed = nullptr, size_t atMost = SIZE_MAX) {
    std::string all;
    const auto start = Clock::now();
    bool ended = false;
    char buf[8192];
    // Each select waits at most 50 ms, so the time-out and the byte limit are checked again at
    // least that often while nothing arrives.
    while (all.size() < atMost && MsSince(start) < static_cast<long long>(timeoutMs)) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(s_, &ready);
      timeval tv{0, 50 * 1000};
      const int r = select(0, &ready, nullptr, nullptr, &tv);
      // A select error ends the read with closed reporting false.
      if (r < 0) break;
      if (r == 0) continue;
      // recv is capped at what remains of atMost, so an atMost of 1 reads exactly one byte and
      // leaves the rest on the socket.
      const int n = recv(s_, buf, static_cast<int>(std::min(sizeof buf, atMost - all.size())), 0);
      // recv returns 0 when the server closes the connection; that case and an error both count as
      // the end.
      if (n <= 0) {
        ended = true;
        break;
      }
      all.append(buf, static_cast<size_t>(n));
    }
    if (closed) *closed = ended;
    return all;
  }

 private:
  SOCKET s_ = INVALID_SOCKET;
};

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// Parses one response from `data` at `*pos`; the body is what Content-Length announces, or
// everything left when `toEnd` (a short read shows as a shorter body). HEAD replies carry none.
bool ParseReply(const std::string& data, size_t* pos, Reply* reply, bool head = false,
                bool toEnd = false) {
  const size_t end = data.find("\r\n\r\n", *pos);
  // A reply needs its whole header block and the exact prefix "HTTP/1.1 ". Otherwise the function
  // returns false and leaves *pos unchanged.
  if (end == std::string::npos || data.compare(*pos, 9, "HTTP/1.1 ") != 0) return false;
  // atoi reads the digits right after the prefix and stops at the space, so "HTTP/1.1 503 ..."
  // gives 503.
  reply->status = std::atoi(data.c_str() + *pos + 9);
  size_t line = data.find("\r\n", *pos) + 2;
  // The last header line ends at end, so line reaches end + 2 just after it and the loop stops
  // before the blank line.
  while (line < end + 2) {
    const size_t next = data.find("\r\n", line);
    const std::string h = data.substr(line, next - line);
    const size_t colon = h.find(':');
    std::string name = h.substr(0, colon);
    for (auto& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    // The value is what follows the first colon, with leading spaces dropped: "Retry-After: 7" is
    // stored as "retry-after" with the value "7". A repeated name keeps its last value.
    reply->headers[name] = h.substr(h.find_first_not_of(' ', colon + 1));
    line = next + 2;
  }
  *pos = end + 4;
  if (head) return true;
  size_t length = data.size() - *pos;
  auto cl = reply->headers.find("content-length");
  if (!toEnd && cl != reply->headers.end()) length = std::strtoul(cl->second.c_str(), nullptr, 10);
  // substr stops at the end of data, so a body shorter than announced comes back short instead of
  // failing. *pos then advances by the bytes actually taken, which lets the next call start at the
  // following reply.
  reply->body = data.substr(*pos, length);
  *pos += reply->body.size();
  return true;
}

// One request on a fresh connection, read until the server closes it.
Reply Exchange(uint16_t port, const std::string& request, bool head = false) {
  Client c(port);
  Reply reply;
  // On a failed connect or send, the reply keeps status 0, which matches no expected status.
  if (!c.connected() || !c.Send(request)) return reply;
  const std::string data = c.ReadToEnd();
  size_t pos = 0;
  // toEnd is set because the connection was read until it closed. The body is therefore everything
  // after the headers, and a dropped transfer shows up as fewer bytes than Content-Length
  // announces.
  ParseReply(data, &pos, &reply, head, true);
  return reply;
}

std::string Get(const std::string& target, const std::string& extra = std::string()) {
  // extra must end with its own CRLF. Connection: close makes the server close after its reply,
  // which is what ends ReadToEnd.
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "Connection: close\r\n\r\n";
}

struct InetResult {
  DWORD status = 0;
  std::string body;
};

// One request through WinINet, the platform client that downloads and reports use.
InetResult InetRequest(uint16_t port, const wchar_t* verb, const wchar_t* target,
                       const std::wstring& headers = std::wstring(),
                       const std::string& body = std::string()) {
  InetResult result;
  // Uses a direct connection with no proxy, so requests go straight to the loopback server.
  HINTERNET session = InternetOpenW(L"QorvinTest", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  HINTERNET connection =
      session ? InternetConnectW(session, L"127.0.0.1", port, nullptr, nullptr,
                                 INTERNET_SERVICE_HTTP, 0, 0)
              : nullptr;
  // The RELOAD and NO_CACHE_WRITE flags keep WinINet from answering from its cache or filling it,
  // so every call reaches the server.
  HINTERNET request =
      connection ? HttpOpenRequestW(connection, verb, target, nullptr, nullptr, nullptr,
                                    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                 : nullptr;
  // The header length passed is the wide string's length in characters. When sending fails, status
  // stays 0 and the body stays empty.
  if (request &&
      HttpSendRequestW(request, headers.empty() ? nullptr : headers.c_str(),
                       static_cast<DWORD>(headers.size()),
                       body.empty() ? nullptr : const_cast<char*>(body.data()),
                       static_cast<DWORD>(body.size()))) {
    DWORD size = sizeof result.status;
    HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &result.status, &size,
                   nullptr);
    char buf[8192];
    DWORD got = 0;
    while (InternetReadFile(request, buf, sizeof buf, &got) && got > 0) result.body.append(buf, got);
  }
  // Handles are closed in the reverse order of opening.
  if (request) InternetCloseHandle(request);
  if (connection) InternetCloseHandle(connection);
  if (session) InternetCloseHandle(session);
  return result;
}

class HttpTestServerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order and destroyed in reverse, so Winsock is started before
  // the server exists and cleaned up only after it is gone.
  WinsockInit winsock_;
  HttpTestServer server_;
};

TEST_F(HttpTestServerTest, AnswersRoutesWithTheirStatusHeadersAndBodyAndUnknownPathsWith404) {
  ASSERT_TRUE(server_.ok());
  EXPECT_EQ("http://127.0.0.1:" + std::to_string(server_.port()), server_.base());
  HttpResponse teapot;
  teapot.status = 503;
  teapot.body = "busy";
  teapot.headers = {{"Retry-After", "7"}, {"X-Test", "a b"}};
  server_.Route("/busy", teapot);
  HttpResponse hello;
  hello.body = "hello";
  server_.Route("/hello", hello);

  Reply r = Exchange(server_.port(), Get("/busy?x=1"));
  EXPECT_EQ(503, r.status);
  EXPECT_EQ("busy", r.body);
  EXPECT_EQ("7", r.headers["retry-after"]);
  EXPECT_EQ("a b", r.headers["x-test"]);
  EXPECT_EQ("4", r.headers["content-length"]);

  r = Exchange(server_.port(), Get("/nowhere"));
  EXPECT_EQ(404, r.status);

  r = Exchange(server_.port(), "HEAD /hello HTTP/1.1\r\nConnection: close\r\n\r\n", true);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("5", r.headers["content-length"]);
  Client c(server_.port());
  ASSERT_TRUE(c.Send("HEAD /hello HTTP/1.1\r\nConnection: close\r\n\r\n"));
  const std::string raw = c.ReadToEnd();
  // The answer is read raw here because Exchange with head set stops after the headers and would
  // not notice trailing bytes.
  EXPECT_EQ(raw.size(), raw.find("\r\n\r\n") + 4) << "a HEAD answer carries no body";

  const auto requests = server_.Requests();
  // The four requests are /busy, /nowhere and the two HEAD /hello; the one answered with 404 is
  // recorded like the others.
  ASSERT_EQ(4u, requests.size());
  EXPECT_EQ("GET", requests[0].method);
  EXPECT_EQ("/busy?x=1", requests[0].target);
  EXPECT_EQ("/busy", requests[0].path);
  EXPECT_EQ("x=1", requests[0].query);
  EXPECT_EQ("127.0.0.1", requests[0].headers.at("host"));
  EXPECT_EQ(2u, server_.RequestCount("/hello"));
}

TEST_F(HttpTestServerTest, AnswersRangesWith206Or416AndIgnoresThemWhenToldTo) {
  HttpResponse ten;
  ten.body = "abcdefghij";
  server_.Route("/ten", ten);
  HttpResponse plain = ten;
  plain.honorRange = false;
  server_.Route("/plain", plain);

  struct Case {
    const char* path;
    const char* range;
    int status;
    const char* body;
    const char* contentRange;  // null: none expected
  } cases[] = {
      {"/ten", "bytes=2-5", 206, "cdef", "bytes 2-5/10"},
      {"/ten", "bytes=7-", 206, "hij", "bytes 7-9/10"},
      {"/ten", "bytes=-3", 206, "hij", "bytes 7-9/10"},
      {"/ten", "bytes=-30", 206, "abcdefghij", "bytes 0-9/10"},
      {"/ten", "bytes=8-100", 206, "ij", "bytes 8-9/10"},
      {"/ten", "bytes=0-0", 206, "a", "bytes 0-0/10"},
      {"/ten", "bytes=10-", 416, "", "bytes */10"},
      {"/ten", "bytes=-0", 416, "", "bytes */10"},
      {"/ten", "bytes=5-2", 200, "abcdefghij", nullptr},     // invalid: ignored
      {"/ten", "bytes=x-y", 200, "abcdefghij", nullptr},     // invalid: ignored
      {"/ten", "items=0-1", 200, "abcdefghij", nullptr},     // other unit: ignored
      {"/ten", "bytes=0-1,4-5", 200, "abcdefghij", nullptr}, // several: whole body
      {"/plain", "bytes=2-5", 200, "abcdefghij", nullptr},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(std::string(t.path) + " " + t.range);
    Reply r = Exchange(server_.port(), Get(t.path, std::string("Range: ") + t.range + "\r\n"));
    EXPECT_EQ(t.status, r.status);
    EXPECT_EQ(t.body, r.body);
    if (t.contentRange) {
      EXPECT_EQ(t.contentRange, r.headers["content-range"]);
    } else {
      EXPECT_EQ(0u, r.headers.count("content-range"));
    }
  }
  // The announced length is that of the last four bytes. head is set, so no body is expected after
  // the headers.
  Reply head = Exchange(server_.port(), "HEAD /ten HTTP/1.1\r\nRange: bytes=-4\r\nConnection: close\r\n\r\n", true);
  EXPECT_EQ(206, head.status);
  EXPECT_EQ("4", head.headers["content-length"]);
}

TEST_F(HttpTestServerTest, KeepsConnectionsOpenUntilTheClientAsksToClose) {
  HttpResponse one;
  one.body = "first";
  server_.Route("/1", one);
  HttpResponse two;
  two.body = "second";
  server_.Route("/2", two);

  Client c(server_.port());
  ASSERT_TRUE(c.Send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\n"));
  bool closed = true;
  // A 500 ms read that ends by time-out rather than by close is what shows the connection stayed
  // open.
  std::string data = c.ReadToEnd(500, &closed);
  EXPECT_FALSE(closed) << "an HTTP/1.1 connection stays open";
  // Two more requests sent at once: the server answers them in order, then closes.
  ASSERT_TRUE(c.Send("GET /2 HTTP/1.1\r\n\r\nGET /1 HTTP/1.1\r\nConnection: close\r\n\r\n"));
  // The first of the two requests has no Connection header and keeps the connection open; only the
  // second asks to close it.
  data += c.ReadToEnd(20000, &closed);
  EXPECT_TRUE(closed);
  size_t pos = 0;
  Reply a, b, d;
  ASSERT_TRUE(ParseReply(data, &pos, &a));
  ASSERT_TRUE(ParseReply(data, &pos, &b));
  ASSERT_TRUE(ParseReply(data, &pos, &d));
  EXPECT_EQ("first", a.body);
  EXPECT_EQ("second", b.body);
  EXPECT_EQ("first", d.body);
  EXPECT_EQ("close", d.headers["connection"]);
  // pos reaching the end of data shows that the three replies account for every byte received.
  EXPECT_EQ(data.size(), pos);

  // HTTP/1.0 closes unless asked to keep alive; a route can close on its own as well.
  HttpResponse closing;
  closing.headers = {{"Connection", "close"}};
  server_.Route("/closing", closing);
  // The HTTP/1.0 request sends no keep-alive header, and /closing puts Connection: close in its
  // own headers.
  for (const char* request : {"GET /1 HTTP/1.0\r\n\r\n", "GET /closing HTTP/1.1\r\n\r\n"}) {
    Client e(server_.port());
    ASSERT_TRUE(e.Send(request));
    e.ReadToEnd(20000, &closed);
    EXPECT_TRUE(closed) << request;
  }
}

TEST_F(HttpTestServerTest, DropsTheConnectionAfterTheChosenNumberOfBodyBytes) {
  HttpResponse cut;
  cut.body = std::string(1000, 'x');
  cut.dropAfter = 100;
  server_.Route("/cut", cut);
  HttpResponse early = cut;
  early.dropAfter = 0;
  server_.Route("/early", early);

  // Keep-alive requested, yet the server closes: the client sees a short read.
  Client c(server_.port());
  ASSERT_TRUE(c.Send("GET /cut HTTP/1.1\r\nHost: x\r\n\r\n"));
  bool closed = false;
  const std::string data = c.ReadToEnd(20000, &closed);
  EXPECT_TRUE(closed);
  Reply r;
  size_t pos = 0;
  // Parsed with toEnd, so the body is what arrived rather than what Content-Length promised.
  ASSERT_TRUE(ParseReply(data, &pos, &r, false, true));
  EXPECT_EQ("1000", r.headers["content-length"]);
  EXPECT_EQ(std::string(100, 'x'), r.body);

  // A dropAfter of 0 closes right after the headers: the status is still 200 and the body is
  // empty.
  r = Exchange(server_.port(), Get("/early"));
  EXPECT_EQ(200, r.status);
  EXPECT_EQ("", r.body);

  // A range is cut the same way, counted from the range's start.
  r = Exchange(server_.port(), Get("/cut", "Range: bytes=500-\r\n"));
  EXPECT_EQ(206, r.status);
  // The range "500-" announces 500 bytes, but only 100 arrive before the drop.
  EXPECT_EQ(100u, r.body.size());
}

TEST_F(HttpTestServerTest, DelaysAndSlowBodiesArriveCompleteAndLate) {
  HttpResponse slow;
  // The body cycles through a-z, so a piece sent twice or out of place would change it.
  for (int i = 0; i < 1000; ++i) slow.body.push_back(static_cast<char>('a' + i % 26));
  slow.delayMs = 300;
  slow.chunkBytes = 100;
  slow.chunkDelayMs = 40;
  server_.Route("/slow", slow);

  Client c(server_.port());
  const auto start = Clock::now();
  ASSERT_TRUE(c.Send(Get("/slow")));
  // Nothing comes during the delay.
  const std::string early = c.ReadToEnd(150, nullptr);
  EXPECT_EQ("", early);
  bool closed = false;
  const std::string data = early + c.ReadToEnd(20000, &closed);
  const long long elapsed = MsSince(start);
  EXPECT_TRUE(closed);
  Reply r;
  size_t pos = 0;
  ASSERT_TRUE(ParseReply(data, &pos, &r));
  EXPECT_EQ(slow.body, r.body);
  // 300 ms before the status line, then nine pauses of 40 ms between ten pieces.
  EXPECT_GE(elapsed, 300 + 9 * 40 - 30);
}

TEST_F(HttpTestServerTest, RecordsPostBodiesSentThroughWinInet) {
  HttpResponse created;
  created.status = 201;
  created.body = "stored";
  server_.Route("/upload", created);

  // Holds a NUL and a 0xff byte plus 200000 'z', 200007 bytes in all, so the body must pass byte
  // for byte and not as a C string.
  std::string payload("dump\0\x01\xff", 7);
  payload += std::string(200000, 'z');
  const InetResult r = InetRequest(server_.port(), L"POST", L"/upload?kind=crash",
                                   L"Content-Type: application/octet-stream\r\n", payload);
  EXPECT_EQ(201u, r.status);
  EXPECT_EQ("stored", r.body);
  // The 404 for /missing is recorded under its own path, so RequestCount("/upload") still sees one
  // request.
  const InetResult g = InetRequest(server_.port(), L"GET", L"/missing");
  EXPECT_EQ(404u, g.status);

  ASSERT_EQ(1u, server_.RequestCount("/upload"));
  // front() is the POST because it was the first request this server received.
  const HttpRequest req = server_.Requests().front();
  EXPECT_EQ("POST", req.method);
  EXPECT_EQ("kind=crash", req.query);
  EXPECT_EQ(payload, req.body);
  EXPECT_EQ("application/octet-stream", req.headers.at("content-type"));
  EXPECT_EQ(std::to_string(payload.size()), req.headers.at("content-length"));
}

TEST_F(HttpTestServerTest, ServesFilesOfAFolderAndRefusesEveryPathThatLeavesIt) {
  // secret.txt lies beside www, outside the served folder. Any path that escaped the folder would
  // bring its content back, and the check after each case would catch it.
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / L"secret.txt", "secret"));
  ASSERT_TRUE(CreateDirectoryW((dir / L"www").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((dir / L"www\\sub").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(dir / L"www\\a.txt", "file a"));
  ASSERT_TRUE(WriteFileBytes(dir / L"www\\sub\\b c.bin", std::string("b\0c", 3)));
  server_.ServeFolder("/static/", dir / L"www");
  HttpResponse routed;
  routed.body = "route";
  server_.Route("/static/a.txt", routed);  // a route wins over a file

  struct Case {
    const char* target;
    int status;
    std::string body;
  } cases[] = {
      {"/static/sub/b%20c.bin", 200, std::string("b\0c", 3)},
      {"/static/a.txt", 200, "route"},
      {"/static/sub\\b%20c.bin", 200, std::string("b\0c", 3)},
      {"/static/missing.txt", 404, ""},
      {"/static/sub", 404, ""},
      {"/static/", 404, ""},
      {"/static/../secret.txt", 404, ""},
      {"/static/sub/../../secret.txt", 404, ""},
      {"/static/%2e%2e/secret.txt", 404, ""},
      {"/static/..%5csecret.txt", 404, ""},
      {"/static/.../secret.txt", 404, ""},
      {"/static//etc/passwd", 404, ""},
      {"/static/%5c..%5csecret.txt", 404, ""},
      {"/static/C:%5cwindows%5cwin.ini", 404, ""},
      {"/static/a.txt:stream", 404, ""},
      {"/static/%zz", 404, ""},
      {"/other/a.txt", 404, ""},
  };
  // The cases check that percent escapes are decoded ("%20" becomes a space) and that a backslash
  // works as a separator inside the folder. The folder itself, a subfolder, every ".." form (plain
  // or encoded), drive paths, stream names and bad escapes all get 404.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.target);
    Reply r = Exchange(server_.port(), Get(t.target));
    EXPECT_EQ(t.status, r.status);
    if (t.status == 200) {
      EXPECT_EQ(t.body, r.body);
    }
    // This runs for every case, 404s included, so an error page that quoted the file would also
    // fail.
    EXPECT_EQ(std::string::npos, r.body.find("secret"));
  }
}

TEST_F(HttpTestServerTest, AnswersSignaturesOfWhatItServesWithAKeyOpensslMade) {
  ScratchDir dir;
  ASSERT_TRUE(WriteFileBytes(dir / L"key.der", OpensslTestKey()));
  // The first 120 bytes of the key form a truncated file; both it and a missing file leave the
  // signer not ok.
  ASSERT_TRUE(WriteFileBytes(dir / L"short.der", OpensslTestKey().substr(0, 120)));
  EXPECT_FALSE(DocumentSigner(dir / L"short.der").ok());
  EXPECT_FALSE(DocumentSigner(dir / L"missing.der").ok());
  const DocumentSigner signer(dir / L"key.der");
  ASSERT_TRUE(signer.ok());
  EXPECT_EQ(kOpensslTestPublicKey, signer.PublicKeyHex());

  ASSERT_TRUE(CreateDirectoryW((dir / L"www").c_str(), nullptr));
  ASSERT_TRUE(WriteFileBytes(dir / L"www\\listing.ini", "[Package]\r\nFile=a.zip\r\n"));
  server_.ServeFolder("/", dir / L"www");
  server_.Handle("/check.fcg", [](const HttpRequest& request) {
    HttpResponse answer;
    answer.body = "<answer>" + request.query + "</answer>";
    return answer;
  });
  // A target ending in ".sig" is answered with the signature of what the same target returns
  // without ".sig". The query stays with the target, so "/check.fcg.sig?v=1&type=1" covers the
  // handler's answer for "v=1&type=1".
  server_.AnswerSignatures([&signer](const std::string& document) { return signer.Sign(document); });
  struct Case {
    const char* target;
    std::string document;  // what the signature must cover; "" for a 404
  } cases[] = {
      {"/listing.ini.sig", "[Package]\r\nFile=a.zip\r\n"},
      {"/check.fcg.sig?v=1&type=1", "<answer>v=1&type=1</answer>"},
      {"/missing.ini.sig", ""},
      {"/.sig", ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.target);
    const Reply r = Exchange(server_.port(), Get(t.target));
    // "/.sig" without its suffix names only the served folder itself, and like a missing file it
    // is expected to get 404.
    if (t.document.empty()) {
      EXPECT_EQ(404, r.status);
      continue;
    }
    ASSERT_EQ(200, r.status);
    EXPECT_TRUE(qorvin::trust::DocumentSignatureValid(t.document, r.body, signer.PublicKeyHex()));
    // A trailing space changes the document, so the same signature must fail.
    EXPECT_FALSE(qorvin::trust::DocumentSignatureValid(t.document + " ", r.body, signer.PublicKeyHex()));
  }
}

TEST_F(HttpTestServerTest, AnswersMalformedOrOversizedRequestsWithAnErrorAndKeepsServing) {
  HttpResponse ok;
  ok.body = "fine";
  server_.Route("/ok", ok);

  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"garbage\r\n\r\n", 400},
      {std::string("GET /ok\0 HTTP/1.1\r\n\r\n", 21), 400},
      {"GET /ok HTTP/9.9\r\n\r\n", 400},
      {"GET ok HTTP/1.1\r\n\r\n", 400},
      {"GET /ok HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
      {"GET /ok HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", 400},
      {"POST /ok HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
      {"POST /ok HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", 400},
      {"POST /ok HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n", 413},
      {"POST /ok HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET /ok HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n", 431},
      {"GET /ok HTTP/1.1\r\nX-Big: " + std::string(200 * 1024, 'a'), 431},  // never ends
  };
  // The NUL case is built with an explicit length of 21 because the literal would otherwise stop
  // at the NUL. The last case never sends the blank line, so the server has to answer 431 from the
  // size alone.
  for (const auto& t : cases) {
    SCOPED_TRACE(t.request.substr(0, 40));
    Reply r = Exchange(server_.port(), t.request);
    EXPECT_EQ(t.status, r.status);
  }
  // A client that sends half a request and goes away harms nobody.
  {
    // Leaving the block closes the socket right after sending 5 of the 100 announced body bytes.
    Client c(server_.port());
    ASSERT_TRUE(c.Send("POST /ok HTTP/1.1\r\nContent-Length: 100\r\n\r\nshort"));
  }
  EXPECT_EQ("fine", Exchange(server_.port(), Get("/ok")).body);
  // Only the final good GET is counted: none of the malformed requests and not the unfinished POST
  // is recorded under /ok.
  EXPECT_EQ(1u, server_.RequestCount("/ok"));
}

// This is a plain TEST rather than the fixture because the server is destroyed partway through.
// winsock is declared first, so it outlives the server and all three clients.
TEST(HttpTestServer, DestructorReturnsPromptlyDuringASlowTransferAndEndsItsConnections) {
  WinsockInit winsock;
  auto server = std::make_unique<HttpTestServer>();
  HttpResponse crawl;
  // 1 MiB sent in 10-byte pieces one second apart would take more than a day, so only the
  // destructor can end this transfer.
  crawl.body = std::string(1 << 20, 'c');
  crawl.chunkBytes = 10;
  crawl.chunkDelayMs = 1000;
  server->Route("/crawl", crawl);
  HttpResponse late;
  late.delayMs = 60000;
  server->Route("/late", late);

  Client slow(server->port());
  ASSERT_TRUE(slow.Send(Get("/crawl")));
  Client waiting(server->port());
  ASSERT_TRUE(waiting.Send(Get("/late")));
  Client idle(server->port());  // connected, never sends
  // The first piece of the slow body has arrived: the transfer is in flight.
  const std::string first = slow.ReadToEnd(5000, nullptr, 1);
  ASSERT_EQ(1u, first.size());
  // Polls for up to 5 s until /late is recorded, so that connection is inside its 60 s delay when
  // the server goes away.
  for (int i = 0; i < 500 && server->RequestCount("/late") == 0; ++i) Sleep(10);
  ASSERT_EQ(1u, server->RequestCount("/late"));

  const auto start = Clock::now();
  server.reset();
  // Two seconds is far below both the 1 s pause between pieces repeated over the body and the 60 s
  // delay, so it can only pass if neither is waited out.
  EXPECT_LT(MsSince(start), 2000);
  bool closed = false;
  slow.ReadToEnd(5000, &closed);
  EXPECT_TRUE(closed);
  waiting.ReadToEnd(5000, &closed);
  EXPECT_TRUE(closed);
  // The idle client never sent a byte, so its close can only come from the destructor.
  idle.ReadToEnd(5000, &closed);
  EXPECT_TRUE(closed);
}

}  // namespace
