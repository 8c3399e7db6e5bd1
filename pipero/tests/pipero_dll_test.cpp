// Pipero.dll as components use it: the two exports, the PiperoPeer object with its sinks and
// events (data maps keyed "Buffer"/"BufferSize" and "Offet"/"TargetID"/"Reture"), its dispatch
// interface and registration; handlers that remove themselves or close the peer inside an event;
// and the peer mixin CIPCPeerImpl exchanging BEN commands with components in other processes.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "com_ptr.h"
#include "ipc_message_thread.h"
#include "ipc_shared_list.h"
#include "ipc_wire.h"
#include "peer_test_component.h"
#include "pipero_exports.h"
#include "test_paths.h"
#include "unique_handle.h"
#include "variant_holders.h"

using namespace qorvin;
using qorvin::testing::ChildProcess;
using qorvin::testing::CPeerTestComponent;

namespace {

// {9C2B4EB1-F1E1-4E67-8BB8-12F0B18EC4F3}
const CLSID kClsidPiperoPeer = {0x9c2b4eb1, 0xf1e1, 0x4e67, {0x8b, 0xb8, 0x12, 0xf0, 0xb1, 0x8e, 0xc4, 0xf3}};

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 15000) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(20);
  }
  return true;
}

// An IPiperoEvent sink that records each event with its map's values.
class RecordingSink final : public IPiperoEvent {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, __uuidof(IPiperoEvent))) return E_NOINTERFACE;
    *ppv = static_cast<IPiperoEvent*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  STDMETHODIMP_(ULONG) Release() override {
    lastReleaseThread = GetCurrentThreadId();
    const LONG left = InterlockedDecrement(&refs);
    if (left == 0 && onLastRelease) {
      onLastRelease();
      delete this;  // only sinks made with new have a last-release hook
    }
    return static_cast<ULONG>(left);
  }

  STDMETHODIMP OnEvent(LONG id, BSTR name, VARIANT data) override {
    if (before) before();
    std::ostringstream line;
    line << id << " " << (name ? std::string(name, name + SysStringLen(name)) : "");
    if (V_VT(&data) == VT_DISPATCH && V_DISPATCH(&data)) {
      com_ptr<IZkData> map;
      V_DISPATCH(&data)->QueryInterface(__uuidof(IZkData), map.put_void());
      ZkDataRef ref(nullptr, map);
      for (ULONG i = 0; i < ref.Size(); ++i) {
        std::string key;
        ZkDataRef value = ref.ItemAt(i, &key);
        if (key == "Buffer") {
          const auto* bytes = reinterpret_cast<const char*>(static_cast<UINT_PTR>(value.GetInt()));
          const auto size = static_cast<size_t>(ref.Item("BufferSize").GetInt());
          lastBuffer = bytes;
          lastSize = size;
          line << " Buffer=" << std::string(bytes, size);  // readable only during the call
        } else {
          line << " " << key << "=" << value.GetInt();
        }
      }
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      events.push_back(line.str());
    }
    eventThread = GetCurrentThreadId();
    if (after) after();
    return S_OK;
  }

  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> hold(lock);
    return events;
  }

  volatile LONG refs = 1;
  std::mutex lock;
  std::vector<std::string> events;
  std::function<void()> before;  // runs at the start of each event, on the firing thread
  std::function<void()> after;   // runs at the end of each event, on the firing thread
  std::function<void()> onLastRelease;  // set on sinks made with new: runs, then deletes
  const void* volatile lastBuffer = nullptr;  // of the last "OnReceiveData", valid during it
  volatile size_t lastSize = 0;
  volatile DWORD eventThread = 0;
  volatile DWORD lastReleaseThread = 0;
};

// A plain object without IPiperoEvent.
class PlainUnknown final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
};

class PiperoDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    module_ = LoadLibraryW((qorvin::testing::ModuleDir() + L"Pipero.dll").c_str());
    ASSERT_NE(module_, nullptr);
    create_ = reinterpret_cast<PFN_CreateIPCPeer>(reinterpret_cast<void*>(GetProcAddress(module_, "CreateIPCPeer")));
    createArray_ = reinterpret_cast<PFN_CreateIPCPeerArray>(
        reinterpret_cast<void*>(GetProcAddress(module_, "CreateIPCPeerArray")));
    ASSERT_NE(create_, nullptr);
    ASSERT_NE(createArray_, nullptr);
    ASSERT_TRUE(SUCCEEDED(zkdata_.Load((qorvin::testing::ModuleDir() + L"zkdata.dll").c_str())));
  }

  static com_ptr<IPiperoPeer> Create(LONG product, BOOL sender, BOOL receiver, LONG accepted, LONG target,
                                     BOOL join = FALSE) {
    com_ptr<IPiperoPeer> peer;
    EXPECT_EQ(create_(product, sender, receiver, accepted, target, join, peer.put()), S_OK);
    return peer;
  }
  static std::string State(IPiperoPeer* peer) {
    VARIANT_BOOL s = 0, r = 0;
    LONG id = -1;
    peer->get_isSender(&s);
    peer->get_isReceiver(&r);
    peer->get_productID(&id);
    return std::to_string(s) + " " + std::to_string(r) + " " + std::to_string(id);
  }

  static HMODULE module_;
  static PFN_CreateIPCPeer create_;
  static PFN_CreateIPCPeerArray createArray_;
  static ZkDataModule zkdata_;
};
HMODULE PiperoDll::module_ = nullptr;
PFN_CreateIPCPeer PiperoDll::create_ = nullptr;
PFN_CreateIPCPeerArray PiperoDll::createArray_ = nullptr;
ZkDataModule PiperoDll::zkdata_;

}  // namespace

TEST_F(PiperoDll, ExportsCreateStartedPeersAndReportHalvesThatCouldNotStart) {
  EXPECT_EQ(create_(7100, TRUE, TRUE, 1, 1, FALSE, nullptr), E_POINTER);
  EXPECT_EQ(createArray_(7100, TRUE, TRUE, nullptr, 0, nullptr, 0, FALSE, nullptr), E_POINTER);

  com_ptr<IPiperoPeer> both = Create(7100, TRUE, TRUE, 7101, 7101);
  EXPECT_EQ(State(both.get()), "-1 -1 7100");
  com_ptr<IPiperoPeer> receiverOnly = Create(7102, FALSE, TRUE, 7101, 7101);
  EXPECT_EQ(State(receiverOnly.get()), "0 -1 7102");
  // Joining a product nobody registered refuses the sender half, and the receiver is not tried.
  com_ptr<IPiperoPeer> refused = Create(7103, TRUE, TRUE, 7101, 7101, TRUE);
  EXPECT_EQ(State(refused.get()), "0 0 0");
  // Lists: counts of 0 or less add nothing, a missing list with a count too.
  com_ptr<IPiperoPeer> fromLists;
  const LONG ids[] = {7101, 7104};
  EXPECT_EQ(createArray_(7105, TRUE, TRUE, ids, 2, nullptr, 5, FALSE, fromLists.put()), S_OK);
  EXPECT_EQ(State(fromLists.get()), "-1 -1 7105");

  // Closing keeps what the peer reports.
  EXPECT_EQ(both->ClosePeer(), S_OK);
  EXPECT_EQ(State(both.get()), "-1 -1 7100");
  BYTE byte = 1;
  EXPECT_EQ(both->SendData(&byte, 1), E_FAIL);
}

TEST_F(PiperoDll, SinksAreHeldOnceAndMustAnswerTheEventInterface) {
  com_ptr<IPiperoPeer> peer = Create(7110, TRUE, TRUE, 7111, 7111);
  RecordingSink sink;
  PlainUnknown plain;
  EXPECT_EQ(peer->AddEventHandler(nullptr), E_INVALIDARG);
  EXPECT_EQ(peer->AddEventHandler(&plain), E_INVALIDARG);
  EXPECT_EQ(peer->RemoveEventHandler(&plain), E_INVALIDARG);
  EXPECT_EQ(peer->AddEventHandler(&sink), S_OK);
  EXPECT_EQ(peer->AddEventHandler(&sink), S_OK);
  EXPECT_EQ(sink.refs, 2);  // one reference for the one entry
  EXPECT_EQ(peer->RemoveEventHandler(&sink), S_OK);
  EXPECT_EQ(sink.refs, 1);
  EXPECT_EQ(peer->RemoveEventHandler(&sink), S_OK);
  EXPECT_EQ(peer->AddEventHandler(&sink), S_OK);
  peer.reset();  // the last release lets go of every sink
  EXPECT_EQ(sink.refs, 1);
}

TEST_F(PiperoDll, PeerReleasedForTheLastTimeInsideItsOwnEventGoesCleanly) {
  RecordingSink sink;
  com_ptr<IPiperoPeer> sender = Create(7130, TRUE, FALSE, 0, 7131);
  com_ptr<IPiperoPeer> doomed = Create(7131, FALSE, TRUE, 7130, 0);
  ASSERT_EQ(doomed->AddEventHandler(&sink), S_OK);
  // The sink drops the only reference from inside the data event, on the peer's worker thread,
  // which cannot wait for itself to end.
  sink.after = [&doomed] { doomed.reset(); };
  BYTE ping[] = {'p'};
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_EQ(sender->SendData(ping, 1), S_OK);
    Sleep(50);
    return !sink.Events().empty();
  }));
  // The peer goes and gives its handlers back, but not on the worker thread, which is still
  // inside the peer's code when the event returns.
  EXPECT_TRUE(WaitUntil([&] { return sink.refs == 1; }, 5000));
  EXPECT_NE(sink.lastReleaseThread, sink.eventThread);
  // What is left still works: the sender finds its receiver gone and carries on.
  EXPECT_EQ(sender->SendData(ping, 1), S_OK);
}

TEST_F(PiperoDll, HandlersMayRemoveThemselvesAndCloseThePeerInsideAnEvent) {
  com_ptr<IPiperoPeer> sender = Create(7160, TRUE, FALSE, 0, 7161);
  com_ptr<IPiperoPeer> receiver = Create(7161, FALSE, TRUE, 7160, 0);
  // The peer holds the only reference of `leaving`, which removes itself during its event.
  auto* leaving = new RecordingSink();
  volatile bool releasedInsideEvent = false;
  volatile bool insideEvent = false;
  leaving->onLastRelease = [&] { releasedInsideEvent = insideEvent; };
  leaving->before = [&] { insideEvent = true; };
  leaving->after = [&, self = leaving] {
    receiver->RemoveEventHandler(self);
    insideEvent = false;
  };
  ASSERT_EQ(receiver->AddEventHandler(leaving), S_OK);
  leaving->Release();  // from here on only the peer holds it
  // `closing` closes the peer from inside its event and then reads the bytes it was handed.
  RecordingSink closing;
  std::string readAfterClose;
  std::atomic<bool> closedInEvent{false};
  closing.after = [&] {
    if (closedInEvent) return;
    const void* bytes = closing.lastBuffer;
    const size_t size = closing.lastSize;
    receiver->ClosePeer();
    readAfterClose.assign(static_cast<const char*>(bytes), size);
    closedInEvent = true;
  };
  ASSERT_EQ(receiver->AddEventHandler(&closing), S_OK);

  BYTE ping[] = {'p', 'i', 'n', 'g'};
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_EQ(sender->SendData(ping, sizeof(ping)), S_OK);
    Sleep(50);
    return closedInEvent.load();
  }));
  EXPECT_EQ(readAfterClose, "ping");
  EXPECT_FALSE(releasedInsideEvent);
  // The close happened once the event was over: the receiver left the list.
  EXPECT_TRUE(WaitUntil([&] {
    ipc::ListMutexLock mutex;
    if (!mutex.Acquire(ipc::kReceiverMutexName)) return false;
    for (const auto& entry : ipc::ReceiverRegistry::Snapshot()) {
      if (entry.productId == 7161) return false;
    }
    return true;
  }));
  EXPECT_EQ(closing.Events().size(), 1u);
  receiver->RemoveEventHandler(&closing);
}

TEST_F(PiperoDll, PeersDeliverDataAndReportFailedSendsThroughEvents) {
  RecordingSink sinkA, sinkB, sinkC;
  com_ptr<IPiperoPeer> a = Create(7120, TRUE, TRUE, 7121, 7121);
  com_ptr<IPiperoPeer> b = Create(7121, TRUE, TRUE, 7120, 7120);
  ASSERT_EQ(a->AddEventHandler(&sinkA), S_OK);
  ASSERT_EQ(b->AddEventHandler(&sinkB), S_OK);
  // C accepts only 7999; adding 7120 after creation changes nothing.
  com_ptr<IPiperoPeer> c = Create(7122, FALSE, TRUE, 7999, 7999);
  EXPECT_EQ(c->AddSenderProductID(7120), S_OK);
  ASSERT_EQ(c->AddEventHandler(&sinkC), S_OK);

  BYTE hello[] = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_EQ(a->SendData(hello, sizeof(hello)), S_OK);  // succeeds even before the handshake
    Sleep(50);
    return !sinkB.Events().empty();
  }));
  EXPECT_EQ(sinkB.Events().at(0), "1 OnReceiveData Buffer=hello BufferSize=5");
  BYTE direct[] = {'d'};
  EXPECT_EQ(b->SendDataToSpecialProduct(7120, direct, 1), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return !sinkA.Events().empty(); }));
  EXPECT_EQ(sinkA.Events().at(0), "1 OnReceiveData Buffer=d BufferSize=1");
  EXPECT_EQ(a->SendData(hello, 0), E_FAIL);

  // A "not delivered" acknowledgement for a message still outstanding reaches the sender's sinks
  // as OnSendFailed; B holds its event open meanwhile and tells where the message lies.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(release, nullptr);
  volatile LONG heldOffset = -1;
  volatile DWORD receiverThread = 0;
  sinkB.after = [&] {
    if (heldOffset != -1) return;
    // The view of the block starts the region the buffer lies in; the stored length precedes it.
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(sinkB.lastBuffer, &info, sizeof(info));
    heldOffset = static_cast<LONG>(static_cast<const char*>(sinkB.lastBuffer) - static_cast<const char*>(info.AllocationBase) - 4);
    receiverThread = GetCurrentThreadId();
    WaitForSingleObject(release, 15000);
  };
  BYTE slow[] = {'s', 'l', 'o', 'w'};
  ASSERT_EQ(a->SendData(slow, sizeof(slow)), S_OK);
  ASSERT_TRUE(WaitUntil([&] { return heldOffset != -1; }));
  DWORD senderThread = 0;
  {
    ipc::ListMutexLock mutex;
    ASSERT_TRUE(mutex.Acquire(ipc::kSenderMutexName));
    for (const auto& entry : ipc::SenderRegistry::Snapshot()) {
      if (entry.productId == 7120) senderThread = entry.threadId;
    }
  }
  ASSERT_NE(senderThread, 0u);
  // One for an offset that is not outstanding changes nothing and raises nothing.
  ASSERT_TRUE(ipc::PostToThread(senderThread, ipc::IPCM_DATA_ACK, static_cast<uint32_t>(heldOffset) + 1, static_cast<uint32_t>(-1)));
  ASSERT_TRUE(ipc::PostToThread(senderThread, ipc::IPCM_DATA_ACK, static_cast<uint32_t>(heldOffset), static_cast<uint32_t>(-1)));
  ASSERT_TRUE(WaitUntil([&] { return sinkA.Events().size() == 2; }));
  EXPECT_EQ(sinkA.Events().at(1), "0 OnSendFailed Offet=" + std::to_string(heldOffset) +
                                      " TargetID=" + std::to_string(receiverThread) + " Reture=-1");
  SetEvent(release);
  // B's own acknowledgement then comes in addition to the one counted for it: it is ignored.
  Sleep(300);
  EXPECT_EQ(sinkA.Events().size(), 2u);
  CloseHandle(release);
  EXPECT_TRUE(sinkC.Events().empty());

  a->RemoveEventHandler(&sinkA);
  b->RemoveEventHandler(&sinkB);
  c->RemoveEventHandler(&sinkC);
}

TEST_F(PiperoDll, DispatchAndRegistrationFollowTheTypeLibrary) {
  com_ptr<IPiperoPeer> peer = Create(7130, TRUE, FALSE, 7131, 7131);
  struct Name {
    const wchar_t* name;
    DISPID id;
  };
  for (const Name& n : {Name{L"isSender", 1}, Name{L"isReceiver", 2}, Name{L"productID", 3},
                        Name{L"AddEventHandler", 100}, Name{L"SendData", 106}, Name{L"ClosePeer", 107},
                        Name{L"SendDataToSpecialProduct", 108}}) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(n.name);
    EXPECT_EQ(peer->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK) << n.name;
    EXPECT_EQ(id, n.id) << n.name;
  }
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  unique_variant result;
  ASSERT_EQ(peer->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt(), VT_I4);
  EXPECT_EQ(V_I4(result.get()), 7130);

  auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")));
  auto unreg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(module_, "DllUnregisterServer")));
  ASSERT_TRUE(reg && unreg);
  ASSERT_EQ(reg(), S_OK);
  const auto value = [](const wchar_t* key, const wchar_t* name) {
    wchar_t data[512] = {};
    DWORD size = sizeof(data);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) return std::wstring(L"<none>");
    return std::wstring(data);
  };
  const std::wstring clsidKey = L"CLSID\\{9C2B4EB1-F1E1-4E67-8BB8-12F0B18EC4F3}";
  EXPECT_EQ(value(clsidKey.c_str(), nullptr), L"PiperoPeer Class");
  EXPECT_EQ(value((clsidKey + L"\\InprocServer32").c_str(), L"ThreadingModel"), L"Apartment");
  EXPECT_EQ(value((clsidKey + L"\\InprocServer32").c_str(), nullptr), qorvin::testing::ModuleDir() + L"Pipero.dll");
  EXPECT_EQ(value((clsidKey + L"\\ProgID").c_str(), nullptr), L"Pipero.PiperoPeer.1");
  EXPECT_EQ(value((clsidKey + L"\\TypeLib").c_str(), nullptr), L"{0DF66FA3-3EC9-41FC-AC89-6FF399B001FA}");
  EXPECT_EQ(value(L"Pipero.PiperoPeer\\CurVer", nullptr), L"Pipero.PiperoPeer.1");
  EXPECT_EQ(value(L"AppID\\{367AC2EA-7275-42D2-BD5A-46890BCC5DAF}", nullptr), L"Pipero");
  EXPECT_EQ(value(L"AppID\\Pipero.DLL", L"AppID"), L"{367AC2EA-7275-42D2-BD5A-46890BCC5DAF}");

  // Made through COM, a peer has no started half.
  com_ptr<IPiperoPeer> made;
  ASSERT_EQ(CoCreateInstance(kClsidPiperoPeer, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IPiperoPeer), made.put_void()), S_OK);
  EXPECT_EQ(State(made.get()), "0 0 0");
  made.reset();

  ASSERT_EQ(unreg(), S_OK);
  EXPECT_EQ(value(clsidKey.c_str(), nullptr), L"<none>");
  EXPECT_EQ(value(L"Pipero.PiperoPeer.1", nullptr), L"<none>");
  EXPECT_EQ(value(L"AppID\\Pipero.DLL", L"AppID"), L"<none>");
}

TEST_F(PiperoDll, MixinDropsUnknownAndUndecodableCommands) {
  CPeerTestComponent component(&zkdata_, 7140);
  const auto fire = [&](const wchar_t* name, const void* bytes, ULONG size) {
    ZkDataRef event = ZkDataRef::Create(zkdata_);
    event.Item("Buffer").SetInt(static_cast<uint32_t>(0));
    com_ptr<IZkData> map(event.get());
    VARIANT addr;
    VariantInit(&addr);
    V_VT(&addr) = VT_I8;
    V_I8(&addr) = static_cast<LONGLONG>(reinterpret_cast<INT_PTR>(bytes));
    map->CppSetMapItem(const_cast<char*>("Buffer"), addr);
    event.Item("BufferSize").SetInt(static_cast<uint32_t>(size));
    unique_bstr eventName = unique_bstr::from(name, static_cast<UINT>(wcslen(name)));
    VARIANT data;
    VariantInit(&data);
    V_VT(&data) = VT_DISPATCH;
    V_DISPATCH(&data) = event.get();
    return component.OnEvent(1, eventName.get(), data);
  };
  const auto encode = [&](LONG commandId) {
    ZkDataRef command = component.Command("x");
    command.Item("CmdID").SetInt(static_cast<int32_t>(commandId));
    command.SetFormat(2);
    std::string bytes;
    EXPECT_EQ(command.Encode(&bytes), 0u);
    return bytes;
  };
  const std::string known = encode(qorvin::testing::kCmdPong);
  const std::string unknown = encode(4242);
  EXPECT_EQ(fire(L"OnReceiveData", known.data(), static_cast<ULONG>(known.size())), S_OK);
  EXPECT_EQ(fire(L"OnReceiveData", unknown.data(), static_cast<ULONG>(unknown.size())), S_OK);
  EXPECT_EQ(fire(L"OnReceiveData", "not bencode", 11), E_FAIL);
  EXPECT_EQ(fire(L"OnSendFailed", known.data(), static_cast<ULONG>(known.size())), S_OK);
  EXPECT_EQ(component.Log(), (std::vector<std::string>{"10002 7140 x"}));
  // Without an open peer, commands cannot be sent.
  EXPECT_FALSE(component.SendCommand(qorvin::testing::kCmdPing, component.Command()));
  EXPECT_EQ(component.OpenPeer(7140, {}, &component), S_OK);  // no partners: nothing to open
  EXPECT_FALSE(component.PeerIsOpen());
}

TEST_F(PiperoDll, ComponentsInTwoProcessesExchangeBenCommands) {
  const std::wstring program = L"\"" + qorvin::testing::ModuleDir() + L"pipero_test_component.exe\" ";
  ChildProcess first, second;
  ASSERT_TRUE(first.Start(program + L"7152 7150", nullptr, true));
  ASSERT_TRUE(second.Start(program + L"7153 7150", nullptr, true));

  CPeerTestComponent self(&zkdata_, 7150);
  ASSERT_EQ(self.OpenPeer(7150, {7152, 7153}, &self), S_OK);
  EXPECT_EQ(self.Refs(), 3);  // the peer's handler set and the mixin each hold one
  // Commands sent before a partner has connected are lost, so ping until both answer.
  ASSERT_TRUE(WaitUntil([&] {
    EXPECT_TRUE(self.SendCommand(qorvin::testing::kCmdPing, self.Command()));
    Sleep(100);
    return self.Logged("10002 7152") && self.Logged("10002 7153");
  }, 30000));

  EXPECT_TRUE(self.SendCommand(qorvin::testing::kCmdEcho, self.Command("to-all")));
  EXPECT_TRUE(self.SendCommand(qorvin::testing::kCmdEcho, self.Command("only-7153"), 7153));
  EXPECT_TRUE(self.SendCommand(4242, self.Command("unknown")));
  EXPECT_TRUE(WaitUntil([&] {
    return self.Logged("10003 7152 to-all") && self.Logged("10003 7153 to-all") && self.Logged("10003 7153 only-7153");
  }));
  EXPECT_TRUE(self.SendCommand(qorvin::testing::kCmdQuit, self.Command()));
  ASSERT_TRUE(first.Wait(20000));
  ASSERT_TRUE(second.Wait(20000));
  EXPECT_EQ(first.ExitCode(), 0u);
  EXPECT_EQ(second.ExitCode(), 0u);
  const auto commands = [](const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.rfind("10000", 0) == 0) continue;  // the pings, however many it took
      lines.push_back(line);
    }
    return lines;
  };
  EXPECT_EQ(commands(first.Output()), (std::vector<std::string>{"OPEN 00000000", "10001 7150 to-all", "10099 7150", "REFS 1"}));
  EXPECT_EQ(commands(second.Output()), (std::vector<std::string>{"OPEN 00000000", "10001 7150 to-all", "10001 7150 only-7153", "10099 7150", "REFS 1"}));

  self.ClosePeer();
  EXPECT_EQ(self.Refs(), 1);
  EXPECT_FALSE(self.SendCommand(qorvin::testing::kCmdPing, self.Command()));
}
