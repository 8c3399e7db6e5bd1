// The peer transport across real processes: the handshake from either side, sending to all and to
// one product, acknowledgements and the block's reference counts, receivers that close or are
// killed, hostile shared memory, a full list, stale entries and an abandoned list mutex, and a
// forger on the same desktop: channels, hellos and acknowledgements posted by it, and list counts
// written behind the mutexes' backs. The
// other processes are ipc_test_peer.exe instances; this process plays the other side itself so
// that it can look at the sender's links and heap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "ipc_peer.h"
#include "ipc_shared_list.h"
#include "ipc_wire.h"
#include "test_paths.h"
#include "unique_handle.h"

using namespace qorvin::ipc;
using qorvin::unique_handle;
using qorvin::unique_view;
using qorvin::testing::ChildProcess;

namespace {

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 15000) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(20);
  }
  return true;
}

std::unique_ptr<ChildProcess> StartPeer(const std::wstring& arguments) {
  auto child = std::make_unique<ChildProcess>();
  const std::wstring commandLine = L"\"" + qorvin::testing::ModuleDir() + L"ipc_test_peer.exe\" " + arguments;
  if (!child->Start(commandLine, nullptr, true)) return nullptr;
  return child;
}

// Waits for the child's end and returns its output lines.
std::vector<std::string> Finish(ChildProcess& child, DWORD timeoutMs = 30000) {
  EXPECT_TRUE(child.Wait(timeoutMs)) << "peer process did not end";
  std::vector<std::string> lines;
  std::istringstream in(child.Output());
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The payload texts a receiver reported, in order ("RECV <len> <sum> <text>").
std::vector<std::string> Received(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    if (line.rfind("RECV ", 0) != 0) continue;
    std::istringstream in(line.substr(5));
    std::string length, sum, text;
    in >> length >> sum;
    std::getline(in, text);
    if (!text.empty() && text.front() == ' ') text.erase(0, 1);
    texts.push_back(text.empty() ? "#" + length + ":" + sum : text);
  }
  return texts;
}

template <typename Entry>
std::vector<Entry> Listed() {
  ListMutexLock mutex;
  EXPECT_TRUE(mutex.Acquire(std::is_same_v<Entry, SenderEntry> ? kSenderMutexName : kReceiverMutexName));
  return SharedRegistry<Entry>::Snapshot();
}

template <typename Entry>
size_t CountListed(int32_t product) {
  size_t n = 0;
  for (const Entry& e : Listed<Entry>()) n += e.productId == product ? 1 : 0;
  return n;
}

std::string Fnv(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  char text[32];
  std::snprintf(text, sizeof(text), "#%u:%08x", static_cast<unsigned>(bytes.size()), h);
  return text;
}

struct FailureLog {
  std::mutex lock;
  std::vector<std::vector<int64_t>> calls;
  void Add(uint32_t offset, uint32_t thread, int32_t code) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back({offset, thread, code});
  }
  size_t size() {
    std::lock_guard<std::mutex> hold(lock);
    return calls.size();
  }
};

}  // namespace

TEST(PeerTransport, ConnectsFromEitherSideAndSendsToAllOrOneProduct) {
  // Receiver 7001 is up before the sender starts, receiver 7002 only after it.
  auto first = StartPeer(L"receive 7001 7000");
  ASSERT_TRUE(first);
  ASSERT_TRUE(WaitUntil([] { return CountListed<ReceiverEntry>(7001) == 1; }));

  CIPCPeer sender;
  FailureLog failures;
  sender.SetFailureCallback([&](uint32_t o, uint32_t t, int32_t c) { failures.Add(o, t, c); });
  sender.AddTarget(7001);
  sender.AddTarget(7002);
  ASSERT_TRUE(sender.StartSender(7000, false));
  EXPECT_EQ(CountListed<SenderEntry>(7000), 1u);
  auto second = StartPeer(L"receive 7002 7000");
  ASSERT_TRUE(second);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount() == 2; }));
  EXPECT_EQ(sender.Sender().ConnectedCount(7001), 1u);
  EXPECT_EQ(sender.Sender().ConnectedCount(7002), 1u);

  std::vector<uint8_t> largest(kMaxMessage);
  for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> tooLarge(kMaxMessage + 1, 1);
  EXPECT_TRUE(sender.SendToAll("all-1", 5));
  EXPECT_TRUE(sender.SendToAll(largest.data(), kMaxMessage));
  EXPECT_FALSE(sender.SendToAll(tooLarge.data(), kMaxMessage + 1));
  EXPECT_FALSE(sender.SendToAll("x", 0));
  EXPECT_FALSE(sender.SendToAll(nullptr, 3));
  EXPECT_TRUE(sender.SendToProduct(7002, "only-7002", 9));
  EXPECT_TRUE(sender.SendToProduct(7999, "nobody", 6));  // no such receiver: nothing is sent
  EXPECT_TRUE(sender.SendToAll("QUIT", 4));

  const std::vector<std::string> got1 = Received(Finish(*first));
  const std::vector<std::string> got2 = Received(Finish(*second));
  EXPECT_EQ(got1, (std::vector<std::string>{"all-1", Fnv(largest), "QUIT"}));
  EXPECT_EQ(got2, (std::vector<std::string>{"all-1", Fnv(largest), "only-7002", "QUIT"}));

  // Every block came back once both receivers acknowledged, and their goodbyes removed the links.
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Links().empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }));
  EXPECT_EQ(failures.size(), 0u);

  sender.Close();
  EXPECT_EQ(CountListed<SenderEntry>(7000), 0u);
  EXPECT_FALSE(sender.SendToAll("late", 4));
  EXPECT_FALSE(sender.StartSender(7000, false));  // a closed half stays closed
}

// A peer that has only just opened is still in the handshake: what is sent to it (or by it) at
// that moment waits for the channel and arrives once, in order, before anything sent later.
TEST(PeerTransport, MessagesSentWhileAFreshPeerIsStillConnectingArriveExactlyOnce) {
  // A fresh receiver process: sent to the moment it is listed, before any handshake message.
  {
    CIPCPeer sender;
    sender.AddTarget(7031);
    ASSERT_TRUE(sender.StartSender(7030, false));
    auto fresh = StartPeer(L"receive 7031 7030");
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(WaitUntil([] { return CountListed<ReceiverEntry>(7031) == 1; }));
    EXPECT_TRUE(sender.SendToProduct(7031, "at-once", 7));
    EXPECT_TRUE(sender.SendToAll("to-all", 6));
    ASSERT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount(7031) == 1; }));
    EXPECT_TRUE(sender.SendToAll("QUIT", 4));
    EXPECT_EQ(Received(Finish(*fresh)), (std::vector<std::string>{"at-once", "to-all", "QUIT"}));
    EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }));
  }
  // A fresh sender process that sends as soon as its peer is open.
  {
    std::mutex lock;
    std::vector<std::string> got;
    CIPCPeer receiver;
    receiver.AddAccepted(7041);
    receiver.SetDataCallback([&](const uint8_t* bytes, uint32_t length) {
      std::lock_guard<std::mutex> hold(lock);
      got.emplace_back(reinterpret_cast<const char*>(bytes), length);
    });
    ASSERT_TRUE(receiver.StartReceiver(7040, false));
    auto fresh = StartPeer(L"send 7041 7040 0 first to:7040:second");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Finish(*fresh), (std::vector<std::string>{"CONNECTED 0", "SEND 1", "SEND 1", "LEFT 0"}));
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  }
  // A receiver that announced itself and never connects: what was kept for it is given back.
  {
    CIPCPeer sender;
    sender.AddTarget(7035);
    ASSERT_TRUE(sender.StartSender(7034, false));
    ASSERT_TRUE(PostToThread(sender.Sender().ThreadId(), IPCM_RECEIVER_HELLO, 0x3FF00000u, 7035));
    ASSERT_TRUE(WaitUntil([&] { return sender.Sender().Links().size() == 1; }));
    EXPECT_TRUE(sender.SendToAll("never-read", 10));
    EXPECT_EQ(sender.Sender().WaitingCount(), 1u);
    EXPECT_EQ(sender.Sender().Heap().Allocations().size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }, 15000));
    EXPECT_EQ(sender.Sender().WaitingCount(), 0u);
  }
}

TEST(PeerTransport, ReceivesFromSenderProcessesAndRefusesTheOnesNotAccepted) {
  std::mutex lock;
  std::vector<std::string> got;
  CIPCPeer receiver;
  receiver.AddAccepted(7010);
  receiver.SetDataCallback([&](const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> hold(lock);
    got.emplace_back(reinterpret_cast<const char*>(bytes), length);
  });
  ASSERT_TRUE(receiver.StartReceiver(7011, false));
  receiver.AddAccepted(7013);  // too late: the accepted set is fixed once started

  // A receiver that the sender does not target is never contacted.
  CIPCPeer bystander;
  bystander.AddAccepted(7010);
  ASSERT_TRUE(bystander.StartReceiver(7014, false));

  auto accepted = StartPeer(L"send 7010 7011,7012 1 hello to:7011:direct to:7012:elsewhere");
  auto refused = StartPeer(L"send 7013 7011 1 never");
  auto lonely = StartPeer(L"send 7015 7999 0 nobody-listens");
  ASSERT_TRUE(accepted && refused && lonely);

  EXPECT_EQ(Finish(*accepted), (std::vector<std::string>{"CONNECTED 1", "SEND 1", "SEND 1", "SEND 1", "LEFT 0"}));
  // The refused sender drops its link and so has nobody to send to: the send succeeds unseen.
  EXPECT_EQ(Finish(*refused), (std::vector<std::string>{"CONNECTED 0", "SEND 1", "LEFT 0"}));
  EXPECT_EQ(Finish(*lonely), (std::vector<std::string>{"CONNECTED 0", "SEND 1", "LEFT 0"}));

  std::lock_guard<std::mutex> hold(lock);
  EXPECT_EQ(got, (std::vector<std::string>{"hello", "direct"}));
  EXPECT_TRUE(bystander.Receiver().Links().empty());
}

TEST(PeerTransport, BlockOfTwoReceiversIsFreedOnlyAfterBothAcknowledge) {
  CIPCPeer sender;
  sender.AddTarget(7021);
  ASSERT_TRUE(sender.StartSender(7020, false));
  auto quick = StartPeer(L"receive 7021 7020");
  auto slow = StartPeer(L"receive 7021 7020 6000");
  ASSERT_TRUE(quick && slow);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount(7021) == 2; }));

  ASSERT_TRUE(sender.SendToProduct(7021, "shared", 6));
  // The quick receiver acknowledges at once; the slow one still reads the block.
  ASSERT_TRUE(WaitUntil([&] {
    const auto a = sender.Sender().Heap().Allocations();
    return a.size() == 1 && a[0].refs == 1;
  }, 5000));
  EXPECT_EQ(sender.Sender().Pending().size(), 1u);
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }));
  EXPECT_TRUE(sender.Sender().Pending().empty());

  EXPECT_TRUE(sender.SendToAll("QUIT", 4));
  EXPECT_EQ(Received(Finish(*quick)), (std::vector<std::string>{"shared", "QUIT"}));
  EXPECT_EQ(Received(Finish(*slow)), (std::vector<std::string>{"shared", "QUIT"}));
}

TEST(PeerTransport, ReceiversThatCloseOrAreKilledDoNotKeepBlocks) {
  CIPCPeer sender;
  sender.AddTarget(7031);
  sender.AddTarget(7032);
  ASSERT_TRUE(sender.StartSender(7030, false));
  // A receiver that stays throughout and answers everything at once.
  auto steady = StartPeer(L"receive 7032 7030");
  ASSERT_TRUE(steady);

  // Closing: the receiver is told to quit and, while its callback still runs, one more message
  // is queued for it and for the steady one. It closes without acknowledging that one; its
  // goodbye gives back its share although the steady receiver's acknowledgement came first.
  auto closing = StartPeer(L"receive 7031 7030 1500");
  ASSERT_TRUE(closing);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount() == 2; }));
  ASSERT_TRUE(sender.SendToProduct(7031, "QUIT", 4));
  Sleep(300);
  ASSERT_TRUE(sender.SendToAll("unread", 6));
  EXPECT_EQ(Received(Finish(*closing)), (std::vector<std::string>{"QUIT"}));
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount(7031) == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }));
  EXPECT_TRUE(sender.Sender().Pending().empty());

  // Killed: a receiver stuck in its callback dies without a word. The next send finds its thread
  // gone and gives back what it held.
  auto killed = StartPeer(L"receive 7031 7030 60000");
  ASSERT_TRUE(killed);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount() == 2; }));
  ASSERT_TRUE(sender.SendToAll("stuck", 5));
  ASSERT_TRUE(WaitUntil([&] {
    const auto a = sender.Sender().Heap().Allocations();
    return a.size() == 1 && a[0].refs == 1;  // the steady receiver has answered
  }));
  Sleep(300);
  EXPECT_EQ(sender.Sender().Heap().Allocations().size(), 1u);
  killed->Kill();
  ASSERT_TRUE(killed->Wait(5000));
  EXPECT_TRUE(sender.SendToAll("after", 5));
  EXPECT_EQ(sender.Sender().ConnectedCount(7031), 0u);
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }));
  // And its stale list entry is dropped rather than announced to.
  EXPECT_EQ(CountListed<ReceiverEntry>(7031), 0u);

  EXPECT_TRUE(sender.SendToAll("QUIT", 4));
  EXPECT_EQ(Received(Finish(*steady)), (std::vector<std::string>{"unread", "stuck", "after", "QUIT"}));
}

TEST(PeerTransport, HostileBlockContentsAndUnlinkedSendersAreRefused) {
  FailureLog failures;
  CIPCPeer sender;
  sender.SetFailureCallback([&](uint32_t o, uint32_t t, int32_t c) { failures.Add(o, t, c); });
  sender.AddTarget(7041);
  ASSERT_TRUE(sender.StartSender(7040, false));
  auto receiver = StartPeer(L"receive 7041 7040");
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(WaitUntil([&] { return sender.Sender().ConnectedCount() == 1; }));
  const DWORD receiverThread = sender.Sender().Links().at(0).threadId;
  const DWORD senderThread = sender.Sender().ThreadId();

  // Write crafted records straight into the block, as a corrupt or hostile sender could.
  ASSERT_TRUE(sender.Sender().Heap().Exists());
  {
    unique_view view(MapViewOfFile(sender.Sender().Heap().Handle(), FILE_MAP_WRITE, 0, 0, kBlockSize));
    ASSERT_TRUE(view);
    auto* base = static_cast<uint8_t*>(view.get());
    const auto put = [&](uint32_t offset, uint32_t length, const char* bytes) {
      std::memcpy(base + offset, &length, 4);
      if (bytes) std::memcpy(base + offset + 4, bytes, std::strlen(bytes));
    };
    put(500, 5, "valid");
    put(600, kBlockSize, nullptr);        // the block's size, but not from offset 600
    put(kBlockSize - 9, 5, "edge!");      // ends exactly at the block's end: fine
    put(700, kBlockSize - 703, nullptr);  // would end one byte past the end
  }
  struct Case {
    uint32_t offset;
    bool delivered;
  };
  const Case cases[] = {{500, true}, {600, false}, {kBlockSize - 9, true}, {700, false},
                        {kBlockSize - 3, false}, {0xFFFFFFFFu, false}};
  for (const Case& c : cases) ASSERT_TRUE(PostToThread(receiverThread, IPCM_DATA, senderThread, c.offset));

  // Data and channel notices naming a thread that is not a linked sender are ignored: no
  // acknowledgement comes back to that thread.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  ASSERT_TRUE(PostToThread(receiverThread, IPCM_CHANNEL, 0x1234, GetCurrentThreadId()));
  ASSERT_TRUE(PostToThread(receiverThread, IPCM_DATA, GetCurrentThreadId(), 500));

  // The receiver still works after all that.
  ASSERT_TRUE(sender.SendToAll("QUIT", 4));
  EXPECT_EQ(Received(Finish(*receiver)), (std::vector<std::string>{"valid", "edge!", "QUIT"}));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, IPCM_FIRST, IPCM_LAST, PM_REMOVE));
  // Its acknowledgements, "not delivered" ones included, named offsets that the sender never
  // told it of: they change nothing and raise no failure. Only the last message was pending.
  EXPECT_TRUE(WaitUntil([&] { return sender.Sender().Heap().Allocations().empty(); }));
  Sleep(200);
  EXPECT_EQ(failures.size(), 0u);
}

TEST(PeerTransport, FullListRefusesThe101stAndStaleEntriesAndMutexesDoNotBlock) {
  auto filler = StartPeer(L"fill r 7050 100");
  ASSERT_TRUE(filler);
  // A hundred registrations, each pruning the list first, take minutes on a busy machine.
  ASSERT_TRUE(WaitUntil([] { return Listed<ReceiverEntry>().size() == 100; }, 300000));
  {
    CIPCPeer extra;
    EXPECT_FALSE(extra.StartReceiver(7051, false));
    EXPECT_FALSE(extra.IsReceiver());
  }
  // The filler dies without closing: its 100 entries are stale and make room.
  filler->Kill();
  ASSERT_TRUE(filler->Wait(5000));
  {
    CIPCPeer next;
    EXPECT_TRUE(next.StartReceiver(7051, false));
    EXPECT_EQ(Listed<ReceiverEntry>().size(), 1u);
  }

  // The join flag admits a half only beside an entry of the same product.
  {
    CIPCPeer anchor, joiner, stranger;
    ASSERT_TRUE(anchor.StartSender(7052, false));
    EXPECT_TRUE(joiner.StartSender(7052, true));
    EXPECT_FALSE(stranger.StartSender(7053, true));
    EXPECT_EQ(CountListed<SenderEntry>(7052), 2u);
  }
  EXPECT_EQ(CountListed<SenderEntry>(7052), 0u);

  // A process killed while it holds a list mutex leaves it abandoned; others take it over.
  for (const wchar_t* which : {L"r", L"s"}) {
    auto holder = StartPeer(std::wstring(L"hold-mutex ") + which);
    ASSERT_TRUE(holder);
    const wchar_t* name = which[0] == L'r' ? kReceiverMutexName : kSenderMutexName;
    ASSERT_TRUE(WaitUntil([&] {
      unique_handle mutex(OpenMutexW(SYNCHRONIZE, FALSE, name));
      if (!mutex) return false;
      const DWORD wait = WaitForSingleObject(mutex.get(), 0);
      if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex.get());
      return wait == WAIT_TIMEOUT;
    }));
    holder->Kill();
    ASSERT_TRUE(holder->Wait(5000));
    CIPCPeer peer;
    EXPECT_TRUE(which[0] == L'r' ? peer.StartReceiver(7054, false) : peer.StartSender(7054, false)) << which;
  }
}

namespace {

uint32_t HandleValue(HANDLE handle) { return static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(handle)); }

bool HandleIsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

}  // namespace

TEST(PeerTransport, ChannelsAreTakenOncePerAcceptedLinkAndNeverCloseForeignHandles) {
  std::mutex lock;
  std::vector<std::string> got;
  CIPCPeer receiver;
  receiver.AddAccepted(7080);
  receiver.SetDataCallback([&](const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> hold(lock);
    got.emplace_back(reinterpret_cast<const char*>(bytes), length);
  });
  ASSERT_TRUE(receiver.StartReceiver(7081, false));
  CIPCPeer sender;
  sender.AddTarget(7081);
  ASSERT_TRUE(sender.StartSender(7080, false));
  ASSERT_TRUE(WaitUntil([&] { return receiver.Receiver().ConnectedCount() == 1; }));
  const DWORD rx = receiver.Receiver().ThreadId();
  const DWORD realSender = sender.Sender().ThreadId();

  // This thread plays a forger that the receiver accepted as a sender of product 7080.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostToThread(rx, IPCM_SENDER_HELLO, self, 7080));
  ASSERT_TRUE(WaitUntil([&] { return PeekMessageW(&msg, nullptr, IPCM_RECEIVER_REPLY, IPCM_RECEIVER_REPLY, PM_REMOVE) != 0; }));
  EXPECT_EQ(msg.wParam, 0u);

  unique_handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  unique_handle event2(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  unique_handle small(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  unique_handle whole(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, nullptr));
  ASSERT_TRUE(event && event2 && small && whole);
  {
    // Were the receiver to read the forger's block, every stored length would be too long.
    unique_view view(MapViewOfFile(whole.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
    ASSERT_TRUE(view);
    std::memset(view.get(), 0x7F, kBlockSize);
  }
  const HANDLE senderBlock = sender.Sender().Heap().Handle();
  // For the forger's half-open link: no mapping at all, twice (the second used to close the
  // first), a mapping smaller than a block, and the sender's own block, a handle of this process
  // that the receiver has no business closing.
  for (HANDLE h : {event.get(), event2.get(), small.get(), senderBlock}) {
    ASSERT_TRUE(PostToThread(rx, IPCM_CHANNEL, HandleValue(h), self));
  }
  // And a second channel for the real sender's link, which has its block already.
  ASSERT_TRUE(PostToThread(rx, IPCM_CHANNEL, HandleValue(whole.get()), realSender));

  // The real sender's messages are still read from its own block.
  ASSERT_TRUE(sender.SendToAll("real", 4));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(lock);
    return !got.empty();
  }, 5000));
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(got, std::vector<std::string>{"real"});
  }
  size_t halfOpen = 0;
  for (const SenderLink& link : receiver.Receiver().Links()) {
    if (link.threadId == self) {
      ++halfOpen;
      EXPECT_EQ(link.state, SenderLink::kAccepted);
      EXPECT_EQ(link.block, nullptr);
    }
  }
  EXPECT_EQ(halfOpen, 1u);

  receiver.Close();
  // Nothing that the receiver did not take for a link was closed.
  for (HANDLE h : {event.get(), event2.get(), small.get(), whole.get(), senderBlock}) {
    EXPECT_TRUE(HandleIsOpen(h)) << h;
  }
  EXPECT_TRUE(sender.SendToAll("after", 5));
}

TEST(PeerTransport, ListCountsWrittenByAnotherProcessNeitherCrashNorHang) {
  // The lists live as long as someone holds them; this peer does throughout.
  CIPCPeer anchor;
  ASSERT_TRUE(anchor.StartSender(7090, false));
  ASSERT_TRUE(anchor.StartReceiver(7090, false));
  std::atomic<bool> stop{false};
  // A hostile writer that ignores the mutexes and keeps writing impossible counts.
  std::thread hostile([&] {
    unique_handle senders(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SenderList), kSenderListName));
    unique_handle receivers(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ReceiverList), kReceiverListName));
    unique_view s(MapViewOfFile(senders.get(), FILE_MAP_WRITE, 0, 0, sizeof(SenderList)));
    unique_view r(MapViewOfFile(receivers.get(), FILE_MAP_WRITE, 0, 0, sizeof(ReceiverList)));
    if (!s || !r) return;
    const int32_t counts[] = {0x7fffffff, -1, 101, 99, 1 << 20, INT32_MIN, 100};
    for (size_t i = 0; !stop; ++i) {
      *static_cast<volatile int32_t*>(s.get()) = counts[i % 7];
      *static_cast<volatile int32_t*>(r.get()) = counts[(i + 3) % 7];
    }
  });
  const DWORD start = GetTickCount();
  int rounds = 0;
  while (GetTickCount() - start < 3000 || rounds < 10) {
    CIPCPeer peer;
    peer.AddTarget(7091);
    peer.AddAccepted(7091);
    (void)peer.StartSender(7091, false);
    (void)peer.StartReceiver(7091, false);
    (void)Listed<SenderEntry>();
    (void)Listed<ReceiverEntry>();
    ++rounds;
  }
  stop = true;
  hostile.join();
  // Once the writes stop, the lists work again (the writer may have wiped entries: a list is
  // only as trustworthy as the processes that can write it).
  CIPCPeer after;
  ASSERT_TRUE(after.StartReceiver(7092, false));
  EXPECT_EQ(CountListed<ReceiverEntry>(7092), 1u);
  EXPECT_LE(Listed<SenderEntry>().size(), static_cast<size_t>(kListSlots));
}

TEST(PeerTransport, ForgedHellosCannotGrowTheLinkTables) {
  CIPCPeer peer;
  peer.AddAccepted(7100);
  peer.AddTarget(7101);
  ASSERT_TRUE(peer.StartReceiver(7102, false));
  ASSERT_TRUE(peer.StartSender(7103, false));
  const DWORD rx = peer.Receiver().ThreadId();
  const DWORD tx = peer.Sender().ThreadId();
  // Hellos naming threads that are no peers of ours, three tables' worth.
  for (uint32_t i = 0; i < 3 * kMaxLinks; ++i) {
    const uint32_t forged = 0x3FF00000u + i * 4;
    ASSERT_TRUE(PostToThread(rx, IPCM_SENDER_HELLO, forged, 7100));
    ASSERT_TRUE(PostToThread(tx, IPCM_RECEIVER_HELLO, forged, 7101));
  }
  // Both worker threads are through the flood once they answer this thread's own hellos.
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  const DWORD self = GetCurrentThreadId();
  ASSERT_TRUE(PostToThread(rx, IPCM_SENDER_HELLO, self, 7100));
  ASSERT_TRUE(PostToThread(tx, IPCM_RECEIVER_HELLO, self, 7101));
  ASSERT_TRUE(PostToThread(tx, IPCM_RECEIVER_PROCESS, self, GetCurrentProcessId()));
  ASSERT_TRUE(WaitUntil([&] { return PeekMessageW(&msg, nullptr, IPCM_RECEIVER_REPLY, IPCM_RECEIVER_REPLY, PM_REMOVE) != 0; }, 60000));
  ASSERT_TRUE(WaitUntil([&] { return PeekMessageW(&msg, nullptr, IPCM_SENDER_HELLO, IPCM_SENDER_HELLO, PM_REMOVE) != 0; }, 60000));
  EXPECT_LE(peer.Receiver().Links().size(), kMaxLinks);
  EXPECT_LE(peer.Sender().Links().size(), kMaxLinks);
  // Real partners still get in afterwards, both ways.
  auto receiver = StartPeer(L"receive 7101 7103");
  auto sender = StartPeer(L"send 7100 7102 1 through");
  ASSERT_TRUE(receiver && sender);
  ASSERT_TRUE(WaitUntil([&] { return peer.Sender().ConnectedCount(7101) == 1; }, 30000));
  EXPECT_EQ(Finish(*sender), (std::vector<std::string>{"CONNECTED 1", "SEND 1", "LEFT 0"}));
  EXPECT_LE(peer.Receiver().Links().size(), kMaxLinks);
  EXPECT_LE(peer.Sender().Links().size(), kMaxLinks);
  EXPECT_TRUE(peer.SendToAll("QUIT", 4));
  EXPECT_EQ(Received(Finish(*receiver)), (std::vector<std::string>{"QUIT"}));
}
