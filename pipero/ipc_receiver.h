// CIPCReceiver: the receiving half of a peer. It registers in the shared receiver list, accepts
// hellos from the senders of its accepted products, takes the data block each sender hands over
// and delivers every message to the data callback straight from shared memory. Nothing read from
// another process is trusted: offsets and stored lengths are checked against the block, and
// channels and data notices from threads that are not linked senders are ignored.
//
// Threads: Start and Close run on the caller's thread; the handshake and the data callback run on
// the worker thread, the callback with the receiver lock held.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "ipc_lock.h"
#include "ipc_message_thread.h"
#include "ipc_shared_list.h"
#include "unique_handle.h"

namespace qorvin::ipc {

struct SenderLink {
  enum State : int32_t { kAccepted = 1, kConnected = 2 };
  int32_t productId = 0;
  DWORD threadId = 0;
  int32_t state = kAccepted;
  HANDLE block = nullptr;  // the sender's data block, duplicated into this process; owned here
  // The block mapped read-only, once per link rather than once per message; owned here.
  const uint8_t* view = nullptr;
  uint64_t serial = 0;  // order of creation, to find the oldest half-open link
};


class CIPCReceiver final : public CIPCMessageThread {
 public:
  // (message bytes, length); the bytes are valid only during the call.
  using DataCallback = std::function<void(const uint8_t*, uint32_t)>;

  CIPCReceiver() = default;
  ~CIPCReceiver() override;

  void SetDataCallback(DataCallback callback) { onData_ = std::move(callback); }
  // Change the accepted set only while not started.
  void AddAccepted(int32_t productId);
  void RemoveAccepted(int32_t productId);

  [[nodiscard]] bool Start(int32_t productId, bool join) noexcept;
  bool Started() const noexcept { return started_; }
  int32_t ProductId() const noexcept { return productId_; }
  void Close() noexcept;

  // Diagnostics.
  std::vector<SenderLink> Links() const;
  size_t ConnectedCount() const;

 protected:
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  void ScanSenders() noexcept;
  void OnSenderHello(DWORD senderThread, int32_t productId);
  void OnChannel(HANDLE block, DWORD senderThread);
  void OnData(DWORD senderThread, uint32_t offset);
  // Under the lock: makes room for one more link; false when every link is connected.
  bool MakeRoomLocked();
  static void ReleaseBlock(SenderLink& link) noexcept;

  std::atomic<bool> started_{false};
  // Set as Close begins: from then on nothing more is delivered, even messages queued before
  // Close could take the lock. The goodbye Close posts gives their blocks back.
  std::atomic<bool> closing_{false};
  // Worker thread only: set while the data callback runs; a Close asked for from inside the
  // callback (the view is still being read) waits until the callback has returned.
  bool inCallback_ = false;
  bool closeDeferred_ = false;
  int32_t productId_ = 0;
  ListRegistration<ReceiverEntry> registration_;
  DataCallback onData_;

  CriticalSection closeLock_;      // one Close at a time; taken before lock_
  mutable CriticalSection lock_;  // guards accepted_ and links_
  std::set<int32_t> accepted_;
  std::map<DWORD, SenderLink> links_;
  uint64_t nextSerial_ = 0;
};

}  // namespace qorvin::ipc
