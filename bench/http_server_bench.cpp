// Throughput of the local HTTP test server: a client fetches a 4 MiB body over one keep-alive
// connection. The reference is the same bytes copied through a loopback socket pair directly
// (one request byte, then a plain blocking send of the body), which is what the server's own
// work adds to.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench.h"
#include "http_test_server.h"

namespace {

constexpr size_t kBodyBytes = 4u << 20;

SOCKET Connect(uint16_t port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool SendAll(SOCKET s, const char* data, size_t len) {
  while (len > 0) {
    const int n = send(s, data, static_cast<int>(len < (1u << 20) ? len : (1u << 20)), 0);
    if (n <= 0) return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Receives exactly `len` bytes into `out` (appending); false when the connection ends first.
bool RecvExactly(SOCKET s, size_t len, std::string* out) {
  char buf[64 * 1024];
  while (len > 0) {
    const int n = recv(s, buf, static_cast<int>(len < sizeof buf ? len : sizeof buf), 0);
    if (n <= 0) return false;
    out->append(buf, static_cast<size_t>(n));
    len -= static_cast<size_t>(n);
  }
  return true;
}

// One GET on the keep-alive connection; checks the status, the length and the body's ends.
bool FetchOnce(SOCKET s, const std::string& expected) {
  static const char kRequest[] = "GET /blob HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (!SendAll(s, kRequest, sizeof kRequest - 1)) return false;
  std::string data;
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > 65536 || !RecvExactly(s, 1, &data)) return false;
  }
  if (data.compare(0, 12, "HTTP/1.1 200") != 0) return false;
  const size_t cl = data.find("Content-Length: ");
  if (cl == std::string::npos || std::strtoull(data.c_str() + cl + 16, nullptr, 10) != expected.size())
    return false;
  std::string body = data.substr(end + 4);
  body.reserve(expected.size());
  if (!RecvExactly(s, expected.size() - body.size(), &body)) return false;
  return body.front() == expected.front() && body.back() == expected.back();
}

// The reference: a connected loopback pair whose far end answers every request byte with the
// body, sent plainly with blocking sends.
class LoopbackPair {
 public:
  explicit LoopbackPair(const std::string& body) : body_(body) {
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    if (listener_ == INVALID_SOCKET || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    client_ = Connect(ntohs(addr.sin_port));
    if (client_ == INVALID_SOCKET) return;
    server_ = accept(listener_, nullptr, nullptr);
    if (server_ == INVALID_SOCKET) return;
    sender_ = std::thread([this] {
      char go;
      while (recv(server_, &go, 1, 0) == 1) {
        if (!SendAll(server_, body_.data(), body_.size())) break;
      }
    });
  }
  ~LoopbackPair() {
    if (client_ != INVALID_SOCKET) closesocket(client_);  // ends the sender's recv
    if (sender_.joinable()) sender_.join();
    if (server_ != INVALID_SOCKET) closesocket(server_);
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool FetchOnce() {
    if (!sender_.joinable() || send(client_, "g", 1, 0) != 1) return false;
    std::string body;
    body.reserve(body_.size());
    return RecvExactly(client_, body_.size(), &body) && body.front() == body_.front() &&
           body.back() == body_.back();
  }

 private:
  const std::string& body_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  SOCKET server_ = INVALID_SOCKET;
  std::thread sender_;
};

int Run() {
  std::string body(kBodyBytes, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 + (i >> 12));

  double serverSeconds = -1;
  {
    qorvin::testing::HttpTestServer server;
    if (!server.ok()) {
      std::fprintf(stderr, "the test server did not start\n");
      return 1;
    }
    qorvin::testing::HttpResponse blob;
    blob.body = body;
    server.Route("/blob", std::move(blob));
    SOCKET s = Connect(server.port());
    if (s == INVALID_SOCKET) {
      std::fprintf(stderr, "cannot connect to the test server\n");
      return 1;
    }
    serverSeconds = qorvin::bench::MedianSeconds([&] { return FetchOnce(s, body); }, 9);
    closesocket(s);
  }

  double pairSeconds = -1;
  {
    LoopbackPair pair(body);
    pairSeconds = qorvin::bench::MedianSeconds([&] { return pair.FetchOnce(); }, 9);
  }

  const double mib = static_cast<double>(kBodyBytes) / (1 << 20);
  const bool ok = qorvin::bench::Report("HTTP test server, 4 MiB body over keep-alive", mib / serverSeconds,
                                        mib / pairSeconds, "MiB/s");
  return ok ? 0 : 1;
}

}  // namespace

int main() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  int rc = 1;
  try {
    rc = Run();
  } catch (...) {
    std::fprintf(stderr, "benchmark ended by an exception\n");
  }
  WSACleanup();
  return rc;
}
