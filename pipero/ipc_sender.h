// CIPCSender: the sending half of a peer. It registers in the shared sender list, meets the
// receivers of its target products in the hello/reply/channel handshake, stores each message
// once in its data block and tells every connected receiver of it; acknowledgements and
// receivers going away give the space back.
//
// Acknowledgements say nothing about who sent them, so each stored message counts them against
// the receivers told of it: one acknowledgement (or goodbye) per receiver told gives back one
// reference, surplus ones and those for offsets that are not outstanding are ignored. A forged
// acknowledgement for an outstanding message still counts as one of the real ones; the heap's
// next-fit order keeps the space so freed from being written again soon. The links table is
// bounded like the receiver's: half-open links (announced, not connected) give way when it fills.
//
// A receiver that has only just opened is still in the handshake when the first messages for it
// are sent (a program started a moment ago, told something at once). Such messages are not lost:
// a send whose target has no connected link first looks the receiver list up, and every link
// still in its handshake (for at most kConnectWindowMs since it was found) keeps a reference to
// the stored message; when its channel is handed over, the messages it waited for are posted
// right behind it, each once and in order. A link that is refused, goes away or does not connect
// in time gives its references back.
//
// Threads: Start, Send* and Close run on the caller's thread; the handshake, acknowledgements,
// the failure callback and idle coalescing run on the worker thread. Lock order: links lock, then
// pending lock, then the heap's own lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <unordered_map>
#include <vector>

#include "ipc_lock.h"
#include "ipc_message_thread.h"
#include "ipc_shared_list.h"
#include "ipc_shared_heap.h"
#include "unique_handle.h"

namespace qorvin::ipc {

struct ReceiverLink {
  enum State : int32_t { kAnnounced = 0, kConnected = 2 };
  int32_t productId = 0;
  DWORD threadId = 0;
  DWORD processId = 0;
  int32_t state = kAnnounced;
  uint64_t serial = 0;  // order of creation, to find the oldest half-open link
  ULONGLONG found = 0;  // GetTickCount64 when the link was made
};

// How long a link still in its handshake has messages kept for it, and how many such messages
// are kept at most (beyond that, sends go to connected receivers only, as without the wait).
inline constexpr ULONGLONG kConnectWindowMs = 5000;
inline constexpr size_t kMaxWaiting = 256;

// A stored message that receivers were told of and have not all acknowledged.
struct PendingBlock {
  uint32_t offset = 0;
  uint32_t size = 0;  // length field included
  DWORD firstReceiver = 0;
  std::vector<DWORD> told;  // receivers that were sent IPCM_DATA for it
  std::vector<DWORD> gone;  // of those, the ones that went away since
  uint32_t acknowledged = 0;  // acknowledgements counted for it
  // Receivers told whose acknowledgement or goodbye is still to come.
  size_t Outstanding() const noexcept {
    const size_t settled = acknowledged + released;
    return told.size() > settled ? told.size() - settled : 0;
  }
  uint32_t released = 0;  // goodbyes that gave back a reference
};

class CIPCSender final : public CIPCMessageThread {
 public:
  // (offset, thread of the receiver the block was first sent to or 0, acknowledgement code).
  using FailureCallback = std::function<void(uint32_t, uint32_t, int32_t)>;

  CIPCSender() = default;
  ~CIPCSender() override;

  // Set before Start; the callback runs on the worker thread.
  void SetFailureCallback(FailureCallback callback) { onFailure_ = std::move(callback); }
  // Change the target set only while not started.
  void AddTarget(int32_t productId);
  void RemoveTarget(int32_t productId);

  [[nodiscard]] bool Start(int32_t productId, bool join) noexcept;
  bool Started() const noexcept { return started_; }
  int32_t ProductId() const noexcept { return productId_; }
  // False for a closed or never started sender, no bytes, an empty message or one longer than
  // 65534 bytes, or when the block has no room.
  [[nodiscard]] bool SendToAll(const void* bytes, uint32_t length) noexcept;
  [[nodiscard]] bool SendToProduct(int32_t productId, const void* bytes, uint32_t length) noexcept;
  void Close() noexcept;

  // Diagnostics.
  std::vector<ReceiverLink> Links() const;
  size_t ConnectedCount(int32_t productId = 0) const;  // 0: any product
  std::vector<PendingBlock> Pending() const;
  size_t WaitingCount() const;
  const CIPCSharedHeap& Heap() const noexcept { return heap_; }
  CIPCSharedHeap& Heap() noexcept { return heap_; }

 protected:
  bool OnThreadInit() override;
  bool OnIdle(long idleCount) override;
  bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  bool Send(bool toAll, int32_t productId, const void* bytes, uint32_t length) noexcept;
  void ScanReceivers() noexcept;
  void OnReceiverReply(uint32_t code, DWORD receiverThread);
  void OnReceiverHello(DWORD receiverThread, int32_t productId);
  void OnReceiverProcess(DWORD receiverThread, DWORD processId);
  void OnReceiverGone(DWORD receiverThread);
  void OnAcknowledgement(uint32_t offset, int32_t code);
  // Under the links lock: releases what `receiverThread` still held and forgets its link.
  void DropReceiverLocked(DWORD receiverThread);
  // Under the links lock: adds a half-open link for `receiverThread` unless it has one or the
  // table is full of connected links.
  ReceiverLink* AddLinkLocked(DWORD receiverThread, int32_t productId, DWORD processId);
  // Under the links lock: whether a send to (toAll, productId) has a target that is not connected
  // and so may be a receiver that has only just opened.
  bool NeedsLookupLocked(bool toAll, int32_t productId) const;
  // Under the links lock: gives back the references kept for `receiverThread` (0: only those
  // whose time is up).
  void ReleaseWaitingLocked(DWORD receiverThread) noexcept;
  // Under the links lock, once `receiverThread` has its channel: tells it of what it waited for.
  void DeliverWaitingLocked(DWORD receiverThread) noexcept;
  // Under the links lock: tells a connected receiver of a stored message (its reference is
  // taken by the caller); false when its thread is gone (the reference is given back).
  bool TellLocked(DWORD receiverThread, uint32_t offset, uint32_t size) noexcept;
  // Gives back one reference of a stored message; forgets the message once it is free.
  void ReleaseStored(uint32_t offset, uint32_t size) noexcept;

  std::atomic<bool> started_{false};
  int32_t productId_ = 0;
  ListRegistration<SenderEntry> registration_;
  FailureCallback onFailure_;

  CriticalSection closeLock_;          // one Close at a time; taken before every other lock
  mutable CriticalSection linksLock_;  // guards links_ and targets_
  std::set<int32_t> targets_;
  std::unordered_map<DWORD, ReceiverLink> links_;
  uint64_t nextSerial_ = 0;

  // Messages kept for links still in their handshake, in the order they were sent; each holds
  // one reference of its stored message. Guarded by linksLock_.
  struct Waiting {
    DWORD receiverThread;
    uint32_t offset;
    uint32_t size;
    ULONGLONG until;
  };
  std::vector<Waiting> waiting_;

  mutable CriticalSection pendingLock_;  // guards pending_
  std::unordered_map<uint32_t, PendingBlock> pending_;

  CIPCSharedHeap heap_;
};

}  // namespace qorvin::ipc
