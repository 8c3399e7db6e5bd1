// The peer transport between two processes, next to a named pipe between the same two processes.
// This program is the driver; it starts itself again with the role "partner" as the other side.
// Both sides hold a full peer (sender and receiver halves) and one end of a duplex byte-mode
// pipe, which carries the reference traffic and the phase commands.
//
// Latency: ping-pong rounds, one-way time = round trip / 2, median and 99th percentile. On the
// transport the driver sends each next ping from its own data callback, as a real peer answers.
// Throughput: the driver streams messages one way; the partner answers one byte on the pipe
// once it has them all. Sends that find the data block full wait for acknowledgements.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "ipc_peer.h"

using qorvin::ipc::CIPCPeer;

namespace {

// Kinds travel in Phase over the pipe. kQuit doubles as the partner's idle mode, so its data
// callback ignores messages outside a peer phase.
enum Kind : uint32_t { kQuit = 0, kPipePing = 1, kPipeStream = 2, kPeerPing = 3, kPeerStream = 4 };

// Sent raw as 12 bytes; both sides run the same executable, so the layout matches.
struct Phase {
  uint32_t kind;
  uint32_t size;
  uint32_t count;
};

// Bounds one peer phase on the partner side, the driver's wait for a ping round, and SendWaiting's
// retries.
constexpr DWORD kPhaseTimeoutMs = 30000;

struct SizeCase {
  uint32_t size;
  const char* label;
  uint32_t rounds;    // latency rounds
  uint32_t messages;  // throughput messages
};

// Bounded so that the whole run stays well under a minute under Wine.
constexpr SizeCase kCases[] = {
    {100, "100 B", 1000, 4000},
    {4096, "4 KB", 1000, 3000},
    {65536 - 2, "64 KB", 300, 1000},  // 65534: the largest message the transport takes
};

double Now() {
  // The frequency is read once; the static's initialization runs once even with concurrent
  // callers.
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / frequency;
}

bool ReadAll(HANDLE pipe, void* buffer, DWORD length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    DWORD got = 0;
    // A zero-byte read is treated as a closed pipe.
    if (!ReadFile(pipe, p, length, &got, nullptr) || got == 0) return false;
    p += got;
    length -= got;
  }
  return true;
}

bool WriteAll(HANDLE pipe, const void* buffer, DWORD length) {
  auto* p = static_cast<const uint8_t*>(buffer);
  while (length > 0) {
    DWORD put = 0;
    // A zero-byte write is treated as a failure so the loop cannot spin.
    if (!WriteFile(pipe, p, length, &put, nullptr) || put == 0) return false;
    p += put;
    length -= put;
  }
  return true;
}

// Sends one message, waiting while the data block is full of unacknowledged messages.
bool SendWaiting(CIPCPeer& peer, const void* bytes, uint32_t length) {
  // A refused send is taken as a full block. Retries yield for the first 64 tries, then sleep 1 ms
  // each, until 30 seconds have passed.
  if (peer.SendToAll(bytes, length)) return true;
  const double deadline = Now() + kPhaseTimeoutMs / 1000.0;
  for (unsigned spins = 0; Now() < deadline; ++spins) {
    if (spins < 64) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
    if (peer.SendToAll(bytes, length)) return true;
  }
  return false;
}

// Both sides: a peer that sends to and accepts the other side's product, started and connected.
bool StartPeer(CIPCPeer& peer, int32_t own, int32_t other) {
  // The other side's ID is both a target and an accepted source. The receiver is started before
  // the sender.
  peer.AddTarget(other);
  peer.AddAccepted(other);
  return peer.StartReceiver(own, false) && peer.StartSender(own, false);
}

bool WaitConnected(CIPCPeer& peer) {
  // 400 tries of 25 ms wait about 10 seconds for a connection both ways.
  for (int i = 0; i < 400; ++i) {
    if (peer.Sender().ConnectedCount() >= 1 && peer.Receiver().ConnectedCount() >= 1) return true;
    Sleep(25);
  }
  return false;
}

// ---- the partner process ----------------------------------------------------------------------

int RunPartner(const char* pipeName, int32_t own, int32_t other) {
  // Exit codes: 3 when the pipe cannot be opened, 4 when the peers are not ready, 5 when 'G'
  // cannot be written. A failed phase still ends with 0.
  HANDLE pipe = CreateFileA(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 3;

  // These atomics are shared with the data callback on the peer's receiver thread.
  std::atomic<uint32_t> mode{kQuit};
  std::atomic<uint32_t> expectedSize{0};
  std::atomic<uint32_t> expectedCount{0};
  std::atomic<uint32_t> received{0};
  std::atomic<bool> failed{false};
  HANDLE done = CreateEventW(nullptr, FALSE, FALSE, nullptr);

  CIPCPeer peer;
  // In a peer phase each message is counted and its size checked; in ping mode it is also echoed.
  // With count 1000, the 1000th message's fetch_add returns 999, and 999 + 1 == 1000 signals done.
  peer.SetDataCallback([&](const uint8_t* bytes, uint32_t length) {
    const uint32_t m = mode.load();
    if (m != kPeerPing && m != kPeerStream) return;
    if (length != expectedSize.load()) failed = true;
    if (m == kPeerPing && !peer.SendToAll(bytes, length)) failed = true;
    if (received.fetch_add(1) + 1 == expectedCount.load()) SetEvent(done);
  });
  // 'R' or 'F' tells the driver whether setup worked; after 'F' the partner exits.
  const char ready = StartPeer(peer, own, other) && WaitConnected(peer) ? 'R' : 'F';
  if (!WriteAll(pipe, &ready, 1) || ready != 'R') return 4;

  std::vector<uint8_t> buffer;
  for (;;) {
    Phase phase{};
    // A failed read, when the driver is gone, or kQuit ends the loop.
    if (!ReadAll(pipe, &phase, sizeof phase) || phase.kind == kQuit) break;
    buffer.resize(phase.size);
    bool ok = true;
    switch (phase.kind) {
      case kPipePing:
        for (uint32_t i = 0; ok && i < phase.count; ++i) {
          ok = ReadAll(pipe, buffer.data(), phase.size) && WriteAll(pipe, buffer.data(), phase.size);
        }
        break;
      case kPipeStream: {
        for (uint32_t i = 0; ok && i < phase.count; ++i) ok = ReadAll(pipe, buffer.data(), phase.size);
        const char result = ok ? 'D' : 'E';
        ok = WriteAll(pipe, &result, 1);
        break;
      }
      case kPeerPing:
      case kPeerStream: {
        // Counters are reset and mode is set last, so the callback never counts with the previous
        // phase's size or count. 'G' follows, so the driver sends nothing before the partner is
        // counting.
        received = 0;
        failed = false;
        expectedSize = phase.size;
        expectedCount = phase.count;
        ResetEvent(done);
        mode = phase.kind;
        const char go = 'G';
        if (!WriteAll(pipe, &go, 1)) return 5;
        const bool finished = WaitForSingleObject(done, kPhaseTimeoutMs) == WAIT_OBJECT_0;
        // Back to idle, so late messages are ignored.
        mode = kQuit;
        const char result = finished && !failed ? 'D' : 'E';
        ok = WriteAll(pipe, &result, 1);
        break;
      }
      default:
        ok = false;
    }
    if (!ok) break;
  }
  peer.Close();
  CloseHandle(done);
  CloseHandle(pipe);
  return 0;
}

// ---- the driver -------------------------------------------------------------------------------

struct Latency {
  double median = -1;
  double p99 = -1;
};

// Sorts in place. The median index is n / 2, the upper middle for even n. The p99 index n * 99 /
// 100 is clamped to the last element: 1000 rounds give index 990; 100 rounds give 99; one round
// gives 0. An empty list leaves both at -1.
Latency Summarize(std::vector<double>& oneWay) {
  Latency result;
  if (oneWay.empty()) return result;
  std::sort(oneWay.begin(), oneWay.end());
  result.median = oneWay[oneWay.size() / 2];
  result.p99 = oneWay[std::min(oneWay.size() - 1, oneWay.size() * 99 / 100)];
  return result;
}

class Driver {
 public:
  // All incoming peer messages go to OnEcho, from the constructor on.
  Driver(HANDLE pipe, CIPCPeer& peer) : pipe_(pipe), peer_(peer) {
    done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    peer_.SetDataCallback([this](const uint8_t*, uint32_t length) { OnEcho(length); });
  }
  ~Driver() { CloseHandle(done_); }

  bool Begin(const Phase& phase) { return WriteAll(pipe_, &phase, sizeof phase); }
  bool PartnerSays(char expected) {
    char c = 0;
    return ReadAll(pipe_, &c, 1) && c == expected;
  }

  // Each round times one write and the matching read, and halves it. Any failure returns the
  // default Latency of -1.
  Latency PipeLatency(uint32_t size, uint32_t rounds) {
    std::vector<uint8_t> out(size, 0x5A), in(size);
    std::vector<double> oneWay;
    if (!Begin({kPipePing, size, rounds})) return {};
    for (uint32_t i = 0; i < rounds; ++i) {
      const double start = Now();
      if (!WriteAll(pipe_, out.data(), size) || !ReadAll(pipe_, in.data(), size)) return {};
      oneWay.push_back((Now() - start) / 2);
    }
    return Summarize(oneWay);
  }

  // Seconds for `count` messages of `size` bytes, or negative on failure.
  double PipeStream(uint32_t size, uint32_t count) {
    std::vector<uint8_t> out(size, 0x5A);
    if (!Begin({kPipeStream, size, count})) return -1;
    const double start = Now();
    for (uint32_t i = 0; i < count; ++i) {
      if (!WriteAll(pipe_, out.data(), size)) return -1;
    }
    // The clock stops only at the partner's 'D', sent after it has read every byte.
    if (!PartnerSays('D')) return -1;
    return Now() - start;
  }

  Latency PeerLatency(uint32_t size, uint32_t rounds) {
    // State is reset before Begin because the receiver thread reads it from OnEcho. Only the first
    // ping is sent here; OnEcho sends every later one.
    ping_.assign(size, 0x5A);
    oneWay_.clear();
    oneWay_.reserve(rounds);
    rounds_ = rounds;
    failed_ = false;
    ResetEvent(done_);
    if (!Begin({kPeerPing, size, rounds}) || !PartnerSays('G')) return {};
    sentAt_ = Now();
    if (!peer_.SendToAll(ping_.data(), size)) return {};
    const bool finished = WaitForSingleObject(done_, kPhaseTimeoutMs) == WAIT_OBJECT_0;
    // The partner's reply byte is read first, so each phase's 'D' or 'E' is consumed even after a
    // timeout or failure.
    if (!PartnerSays('D') || !finished || failed_) return {};
    // Messages may still await acknowledgement; the next phase should start with the block free.
    WaitDrained();
    return Summarize(oneWay_);
  }

  double PeerStream(uint32_t size, uint32_t count) {
    std::vector<uint8_t> out(size, 0x5A);
    if (!Begin({kPeerStream, size, count}) || !PartnerSays('G')) return -1;
    const double start = Now();
    for (uint32_t i = 0; i < count; ++i) {
      // SendWaiting may block while the data block holds unacknowledged messages, so the time
      // includes that waiting.
      if (!SendWaiting(peer_, out.data(), size)) {
        std::fprintf(stderr, "send %u of %u (%u bytes) failed\n", i + 1, count, size);
        return -1;
      }
    }
    if (!PartnerSays('D')) return -1;
    const double seconds = Now() - start;
    WaitDrained();
    return seconds;
  }

  // A zero-size quit phase ends the partner's loop.
  bool Quit() { return Begin({kQuit, 0, 0}); }

 private:
  // Runs on the receiver thread: one round ended; start the next one from here.
  void OnEcho(uint32_t length) {
    // Runs on the receiver thread; time is taken first so the bookkeeping is not measured.
    const double now = Now();
    // Echoes after the last round are ignored.
    if (oneWay_.size() >= rounds_) return;
    if (length != ping_.size()) failed_ = true;
    // The round trip is halved, as on the pipe.
    oneWay_.push_back((now - sentAt_) / 2);
    if (oneWay_.size() == rounds_ || failed_) {
      SetEvent(done_);
      return;
    }
    // The next round starts right here, as a real peer answers from its own callback.
    sentAt_ = Now();
    if (!peer_.SendToAll(ping_.data(), static_cast<uint32_t>(ping_.size()))) {
      failed_ = true;
      SetEvent(done_);
    }
  }

  // The next phase starts with the whole block free again.
  void WaitDrained() {
    // Polls up to 400 times 5 ms, about 2 seconds, until the sender's heap holds no allocations. A
    // timeout is not reported.
    for (int i = 0; i < 400 && !peer_.Sender().Heap().Allocations().empty(); ++i) Sleep(5);
  }

  HANDLE pipe_;
  CIPCPeer& peer_;
  HANDLE done_ = nullptr;
  std::vector<uint8_t> ping_;
  std::vector<double> oneWay_;
  uint32_t rounds_ = 0;
  double sentAt_ = 0;
  // Set on the receiver thread and read on the driver thread.
  std::atomic<bool> failed_{false};
};

int RunDriver() {
  const DWORD pid = GetCurrentProcessId();
  // Product IDs of this run only, so that other peers on the desktop never meet these two.
  const int32_t own = 0x50000000 + static_cast<int32_t>((pid & 0xFFFFF) * 2);
  const int32_t other = own + 1;
  char pipeName[64];
  std::snprintf(pipeName, sizeof pipeName, "\\\\.\\pipe\\qorvin-pipero-bench-%lu", pid);

  // FIRST_PIPE_INSTANCE makes creation fail if the name is already taken. One instance with 64 KB
  // buffers each way.
  HANDLE pipe = CreateNamedPipeA(pipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "cannot create the pipe (%lu)\n", GetLastError());
    return 1;
  }

  wchar_t self[MAX_PATH];
  if (!GetModuleFileNameW(nullptr, self, MAX_PATH)) return 1;
  wchar_t arguments[160];
  // The IDs are swapped, so the partner's own ID is the driver's other. With the quoted path as
  // argv[0], the partner sees five arguments.
  std::swprintf(arguments, 160, L" partner %hs %ld %ld", pipeName, static_cast<long>(other), static_cast<long>(own));
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\"" + arguments;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's writable buffer.
  if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    std::fprintf(stderr, "cannot start the partner (%lu)\n", GetLastError());
    CloseHandle(pipe);
    return 1;
  }
  CloseHandle(pi.hThread);

  bool ok = false;
  {
    CIPCPeer peer;
    Driver driver(pipe, peer);
    // When the partner connects before this call, ConnectNamedPipe fails with
    // ERROR_PIPE_CONNECTED, which still counts as connected. The partner's 'R' is read last, after
    // both peers connect.
    const bool connected = (ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) &&
                           StartPeer(peer, own, other) && WaitConnected(peer) && driver.PartnerSays('R');
    if (!connected) {
      std::fprintf(stderr, "the two peers did not connect\n");
    } else {
      ok = true;
      // Warm both paths up untimed.
      ok = driver.PipeLatency(100, 100).median > 0 && driver.PeerLatency(100, 100).median > 0;
      if (!ok) std::fprintf(stderr, "warm-up failed\n");
      for (const SizeCase& c : kCases) {
        if (!ok) break;
        char figure[96];
        const Latency pipeLatency = driver.PipeLatency(c.size, c.rounds);
        const Latency peerLatency = driver.PeerLatency(c.size, c.rounds);
        std::snprintf(figure, sizeof figure, "one-way latency median, %s", c.label);
        // Seconds are scaled to microseconds. The peer figure is passed first and the pipe figure
        // second.
        ok &= qorvin::bench::Report(figure, peerLatency.median * 1e6, pipeLatency.median * 1e6, "us");
        std::snprintf(figure, sizeof figure, "one-way latency p99, %s", c.label);
        ok &= qorvin::bench::Report(figure, peerLatency.p99 * 1e6, pipeLatency.p99 * 1e6, "us");

        const double pipeSeconds = driver.PipeStream(c.size, c.messages);
        const double peerSeconds = driver.PeerStream(c.size, c.messages);
        // For example, 4000 messages in 0.5 s give 8000 msg/s; at 100 bytes that is 0.8 MB/s. A
        // failed stream leaves -1, and the MB/s figure stays negative.
        const double pipeRate = pipeSeconds > 0 ? c.messages / pipeSeconds : -1;
        const double peerRate = peerSeconds > 0 ? c.messages / peerSeconds : -1;
        std::snprintf(figure, sizeof figure, "throughput, %s", c.label);
        ok &= qorvin::bench::Report(figure, peerRate, pipeRate, "msg/s");
        std::snprintf(figure, sizeof figure, "throughput MB/s, %s", c.label);
        ok &= qorvin::bench::Report(figure, peerRate * c.size / 1e6, pipeRate * c.size / 1e6, "MB/s");
      }
      if (!ok) std::fprintf(stderr, "a phase failed\n");
      // Sent even after a failed phase, so the partner leaves its loop.
      driver.Quit();
    }
    // The peer closes before the wait for the partner to exit.
    peer.Close();
  }
  // The partner gets 10 seconds to exit; otherwise it is terminated and the run counts as failed.
  if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(pi.hProcess, 1);
    ok = false;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pipe);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The role comes from the argument count and the word "partner"; every other command line runs
  // the driver.
  if (argc == 5 && std::string(argv[1]) == "partner") {
    return RunPartner(argv[2], static_cast<int32_t>(std::strtol(argv[3], nullptr, 10)),
                      static_cast<int32_t>(std::strtol(argv[4], nullptr, 10)));
  }
  return RunDriver();
}
