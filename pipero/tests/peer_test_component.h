// A stand-in for a component that talks to other processes: it mixes in CIPCPeerImpl, answers a
// few test commands and records every command it handles. Used in-process by the tests and, in
// pipero_test_component.exe, as the component of another process.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "ipc_peer_impl.h"
#include "zkdata_ref.h"

namespace qorvin::testing {

// Commands of the test protocol.
enum : LONG {
  kCmdPing = 10000,   // {From}: answer kCmdPong to product From
  kCmdEcho = 10001,   // {From, Text}: answer kCmdEchoed with the same text to product From
  kCmdPong = 10002,   // {From}
  kCmdEchoed = 10003, // {From, Text}
  kCmdQuit = 10099,
};

class CPeerTestComponent final : public CIPCPeerImpl<CPeerTestComponent> {
 public:
  CPeerTestComponent(const ZkDataModule* zkdata, LONG product) : zkdata_(zkdata), product_(product) {
    SetPeerDataModule(zkdata);
    auto& map = PeerCommandMap();
    map.clear();
    map[kCmdPing] = &CPeerTestComponent::OnPing;
    map[kCmdEcho] = &CPeerTestComponent::OnEcho;
    map[kCmdPong] = &CPeerTestComponent::OnRecord;
    map[kCmdEchoed] = &CPeerTestComponent::OnRecord;
    map[kCmdQuit] = &CPeerTestComponent::OnQuit;
    quit_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~CPeerTestComponent() {
    ClosePeer();
    CloseHandle(quit_);
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IPiperoEvent))) {
      *ppv = static_cast<IPiperoEvent*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the stack of its owner; the count only shows who still holds it.
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs_)); }
  LONG Refs() const { return refs_; }

  // A new command map {From: this product, Text: text}.
  ZkDataRef Command(const std::string& text = std::string()) const {
    ZkDataRef map = ZkDataRef::Create(*zkdata_);
    map.Item("From").SetInt(static_cast<int32_t>(product_));
    if (!text.empty()) map.Item("Text").SetText(text);
    return map;
  }

  // "<command id> <From> <Text>" for every command handled, in order.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> hold(lock_);
    return log_;
  }
  bool Logged(const std::string& line) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const auto& l : log_) if (l == line) return true;
    return false;
  }
  HANDLE QuitEvent() const { return quit_; }

 private:
  // Handlers run on the peer's receiver thread.
  void Record(const ZkDataRef& command) {
    std::string text = command.HasKey("Text") ? command.Item("Text").GetBytes() : std::string();
    std::string line = std::to_string(command.Item("CmdID").GetInt()) + " " +
                       std::to_string(command.Item("From").GetInt()) + (text.empty() ? "" : " " + text);
    std::lock_guard<std::mutex> hold(lock_);
    log_.push_back(line);
  }
  int OnRecord(const ZkDataRef& command) {
    Record(command);
    return 0;
  }
  int OnPing(const ZkDataRef& command) {
    Record(command);
    return SendCommand(kCmdPong, Command(), static_cast<LONG>(command.Item("From").GetInt())) ? 0 : 1;
  }
  int OnEcho(const ZkDataRef& command) {
    Record(command);
    return SendCommand(kCmdEchoed, Command(command.Item("Text").GetBytes()),
                       static_cast<LONG>(command.Item("From").GetInt())) ? 0 : 1;
  }
  int OnQuit(const ZkDataRef& command) {
    Record(command);
    SetEvent(quit_);
    return 0;
  }

  const ZkDataModule* zkdata_;
  LONG product_;
  volatile LONG refs_ = 1;
  HANDLE quit_;
  std::mutex lock_;
  std::vector<std::string> log_;
};

}  // namespace qorvin::testing
