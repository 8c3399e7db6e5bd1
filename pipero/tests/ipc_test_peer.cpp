// A peer in a process of its own for the cross-process tests. It is driven by its command line
// and reports what happened on standard output, one line per event:
//   receive <product> <accepted,...> [hold-ms] : receives until the text "QUIT" arrives (or 60 s);
//       prints "RECV <length> <checksum> <text>" per message ("<text>" only for short text);
//       [hold-ms] keeps the first message's callback busy that long before returning.
//   send <product> <targets,...> <connected> <message>... : waits for <connected> connected
//       receivers, sends each message ("to:<product>:<text>" sends to one product, "size:<n>" a
//       buffer of n bytes) and prints "SEND <ok>" per message, then waits for its acknowledgements
//       and prints "LEFT <allocations>".
//   fill <r|s> <product> <count> : registers <count> halves and sleeps until killed, printing
//       "REGISTERED <n>".
//   hold-mutex <name> : takes the named mutex and sleeps until killed.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ipc_peer.h"
#include "ipc_shared_list.h"

using namespace qorvin::ipc;

namespace {

std::vector<int32_t> ParseList(const wchar_t* text) {
  std::vector<int32_t> result;
  std::wstring s(text);
  size_t start = 0;
  while (start < s.size()) {
    size_t comma = s.find(L',', start);
    if (comma == std::wstring::npos) comma = s.size();
    result.push_back(static_cast<int32_t>(std::wcstol(s.substr(start, comma - start).c_str(), nullptr, 10)));
    start = comma + 1;
  }
  return result;
}

uint32_t Checksum(const uint8_t* p, uint32_t n) {
  uint32_t h = 2166136261u;
  for (uint32_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

void Line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

int Receive(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const int32_t product = static_cast<int32_t>(std::wcstol(argv[2], nullptr, 10));
  const DWORD holdMs = argc > 4 ? std::wcstoul(argv[4], nullptr, 10) : 0;
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool first = true;
  CIPCPeer peer;
  for (int32_t id : ParseList(argv[3])) peer.AddAccepted(id);
  peer.SetDataCallback([&](const uint8_t* bytes, uint32_t length) {
    std::string text(reinterpret_cast<const char*>(bytes), length < 64 ? length : 0);
    Line("RECV %u %08x %s", length, Checksum(bytes, length), text.c_str());
    if (text == "QUIT") SetEvent(quit);
    if (first && holdMs) Sleep(holdMs);
    first = false;
  });
  if (!peer.StartReceiver(product, false)) {
    Line("START failed");
    return 3;
  }
  Line("READY %lu", peer.Receiver().ThreadId());
  WaitForSingleObject(quit, 60000);
  peer.Close();
  Line("DONE");
  return 0;
}

int Send(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const int32_t product = static_cast<int32_t>(std::wcstol(argv[2], nullptr, 10));
  const size_t wanted = std::wcstoul(argv[4], nullptr, 10);
  CIPCPeer peer;
  for (int32_t id : ParseList(argv[3])) peer.AddTarget(id);
  if (!peer.StartSender(product, false)) {
    Line("START failed");
    return 3;
  }
  // A refused receiver's link goes away, so an empty link table also ends the wait.
  for (int i = 0; i < 600 && peer.Sender().ConnectedCount() < wanted && !peer.Sender().Links().empty(); ++i) {
    Sleep(50);
  }
  Line("CONNECTED %u", static_cast<unsigned>(peer.Sender().ConnectedCount()));
  for (int i = 5; i < argc; ++i) {
    std::wstring arg(argv[i]);
    std::string text(arg.begin(), arg.end());
    bool ok = false;
    if (text.rfind("to:", 0) == 0) {
      const size_t colon = text.find(':', 3);
      const int32_t target = std::atoi(text.substr(3, colon - 3).c_str());
      const std::string body = text.substr(colon + 1);
      ok = peer.SendToProduct(target, body.data(), static_cast<uint32_t>(body.size()));
    } else if (text.rfind("size:", 0) == 0) {
      std::vector<uint8_t> body(std::strtoul(text.c_str() + 5, nullptr, 10), 0x5A);
      ok = peer.SendToAll(body.data(), static_cast<uint32_t>(body.size()));
    } else {
      ok = peer.SendToAll(text.data(), static_cast<uint32_t>(text.size()));
    }
    Line("SEND %d", ok ? 1 : 0);
  }
  for (int i = 0; i < 200 && !peer.Sender().Heap().Allocations().empty(); ++i) Sleep(50);
  Line("LEFT %u", static_cast<unsigned>(peer.Sender().Heap().Allocations().size()));
  return 0;
}

int Fill(int argc, wchar_t** argv) {
  if (argc < 5) return 2;
  const bool receivers = argv[2][0] == L'r';
  const int32_t product = static_cast<int32_t>(std::wcstol(argv[3], nullptr, 10));
  const int count = static_cast<int>(std::wcstol(argv[4], nullptr, 10));
  std::vector<std::unique_ptr<CIPCPeer>> peers;
  int registered = 0;
  for (int i = 0; i < count; ++i) {
    auto peer = std::make_unique<CIPCPeer>();
    if (receivers ? peer->StartReceiver(product, false) : peer->StartSender(product, false)) ++registered;
    peers.push_back(std::move(peer));
  }
  Line("REGISTERED %d", registered);
  Sleep(INFINITE);
  return 0;
}

int HoldMutex(wchar_t** argv) {
  const wchar_t* name = argv[2][0] == L'r' ? kReceiverMutexName : kSenderMutexName;
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
  if (!mutex || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 3;
  Line("HOLDING");
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring mode(argv[1]);
  if (mode == L"receive") return Receive(argc, argv);
  if (mode == L"send") return Send(argc, argv);
  if (mode == L"fill") return Fill(argc, argv);
  if (mode == L"hold-mutex") return HoldMutex(argv);
  return 2;
}
