// The receiving half of a peer.
#include "ipc_receiver.h"

#include <cstring>
#include <mutex>
#include <utility>

#include "ipc_owned_handles.h"
#include "ipc_shared_list.h"
#include "ipc_wire.h"
#include "unique_handle.h"

namespace qorvin::ipc {

CIPCReceiver::~CIPCReceiver() {
  Close();
  StopThread();
}

void CIPCReceiver::AddAccepted(int32_t productId) {
  std::lock_guard<CriticalSection> hold(lock_);
  if (!started_) accepted_.insert(productId);
}

void CIPCReceiver::RemoveAccepted(int32_t productId) {
  std::lock_guard<CriticalSection> hold(lock_);
  if (!started_) accepted_.erase(productId);
}

bool CIPCReceiver::Start(int32_t productId, bool join) noexcept {
  if (started_) return true;
  if (ThreadRunning()) return false;  // closed halves stay closed
  const bool registered = registration_.Register(
      join,
      [&]() -> std::optional<ReceiverEntry> {
        if (!StartThread()) return std::nullopt;
        return ReceiverEntry{productId, ThreadId(), GetCurrentProcessId()};
      },
      [&] {
        productId_ = productId;
        started_ = true;
      });
  if (registered) ScanSenders();
  return registered;
}

void CIPCReceiver::ScanSenders() noexcept {
  try {
    WithListEntries<SenderEntry>([&](const std::vector<SenderEntry>& senders) {
      std::lock_guard<CriticalSection> hold(lock_);
      for (const SenderEntry& entry : senders) {
        if (entry.threadId == ThreadId() || accepted_.count(entry.productId) == 0) continue;
        if (links_.count(entry.threadId) != 0) continue;
        PostToThread(entry.threadId, IPCM_RECEIVER_HELLO, ThreadId(), static_cast<uint32_t>(productId_));
        PostToThread(entry.threadId, IPCM_RECEIVER_PROCESS, ThreadId(), GetCurrentProcessId());
      }
    });
  } catch (...) {
    // Senders that start later still find this receiver in the list.
  }
}

void CIPCReceiver::Close() noexcept {
  if (GetCurrentThreadId() == ThreadId() && inCallback_) {
    // Called from inside the data callback: the bytes it was handed stay mapped until it returns.
    closeDeferred_ = true;
    return;
  }
  // Closes may come from several threads at once (the owner, and a deferred one on the worker).
  std::lock_guard<CriticalSection> once(closeLock_);
  if (!started_) return;
  closing_ = true;
  registration_.Unregister();
  std::lock_guard<CriticalSection> hold(lock_);
  for (auto& entry : links_) {
    ReleaseBlock(entry.second);
    PostToThread(entry.second.threadId, IPCM_RECEIVER_GONE, ThreadId(), 0);
  }
  links_.clear();
  started_ = false;
}

bool CIPCReceiver::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const auto w = static_cast<uint32_t>(wParam);
  const auto l = static_cast<uint32_t>(lParam);
  try {
    switch (message) {
      case IPCM_START:
        return true;
      case IPCM_QUIT:
        PostQuitMessage(0);
        return true;
      case IPCM_SENDER_HELLO:
        OnSenderHello(w, static_cast<int32_t>(l));
        return true;
      case IPCM_CHANNEL:
        // Handles travel as 32-bit values between processes of either bitness.
        OnChannel(ULongToHandle(w), l);
        return true;
      case IPCM_DATA:
        OnData(w, l);
        return true;
      default:
        return false;
    }
  } catch (...) {
    return true;  // the worker thread outlives any one bad message
  }
}

void CIPCReceiver::OnSenderHello(DWORD senderThread, int32_t productId) {
  {
    std::lock_guard<CriticalSection> hold(lock_);
    // A closed receiver accepts nobody: it no longer reads its links.
    if (started_ && senderThread != 0 && accepted_.count(productId) != 0) {
      // An existing link is kept as it is; a new one needs room.
      if (links_.count(senderThread) != 0 || MakeRoomLocked()) {
        SenderLink link;
        link.productId = productId;
        link.threadId = senderThread;
        link.serial = nextSerial_++;
        links_.emplace(senderThread, link);
        PostToThread(senderThread, IPCM_RECEIVER_REPLY, 0, ThreadId());
        return;
      }
    }
  }
  PostToThread(senderThread, IPCM_RECEIVER_REPLY, 1, ThreadId());
}

bool CIPCReceiver::MakeRoomLocked() {
  if (links_.size() < kMaxLinks) return true;
  // The oldest half-open link gives way: a flood of hellos pushes out only links that hold
  // nothing, and real handshakes complete long before a table of this size turns over.
  auto oldest = links_.end();
  for (auto it = links_.begin(); it != links_.end(); ++it) {
    if (it->second.state != SenderLink::kAccepted) continue;
    if (oldest == links_.end() || it->second.serial < oldest->second.serial) oldest = it;
  }
  if (oldest == links_.end()) return false;
  links_.erase(oldest);
  return true;
}

void CIPCReceiver::OnChannel(HANDLE block, DWORD senderThread) {
  std::lock_guard<CriticalSection> hold(lock_);
  auto it = links_.find(senderThread);
  // Only the one channel that completes a handshake this receiver answered is taken. Anything
  // else is ignored: the value is not known to be a handle of ours to own, so it is neither
  // kept nor closed.
  if (closing_ || it == links_.end() || block == nullptr) return;
  SenderLink& link = it->second;
  if (link.state != SenderLink::kAccepted || link.block != nullptr) return;
  // Never a handle that another sender link, or a sender of this process, already holds.
  if (!ClaimOwnedHandle(block)) return;
  // It must be a mapping that holds a whole block; anything else is left alone.
  const auto* view = static_cast<const uint8_t*>(MapViewOfFile(block, FILE_MAP_READ, 0, 0, kBlockSize));
  MEMORY_BASIC_INFORMATION info = {};
  if (view == nullptr || VirtualQuery(view, &info, sizeof(info)) != sizeof(info) || info.RegionSize < kBlockSize) {
    if (view) UnmapViewOfFile(view);
    ForgetOwnedHandle(block);
    return;
  }
  link.block = block;
  link.view = view;
  link.state = SenderLink::kConnected;
}

void CIPCReceiver::ReleaseBlock(SenderLink& link) noexcept {
  if (link.view) UnmapViewOfFile(link.view);
  link.view = nullptr;
  // Links are copied for inspection, so a link holds its block as a plain value; it is taken
  // over here to be closed.
  const unique_handle block(std::exchange(link.block, nullptr));
  if (block) ForgetOwnedHandle(block.get());
}

void CIPCReceiver::OnData(DWORD senderThread, uint32_t offset) {
  {
    // The acknowledgement is posted before the lock is let go, so it always reaches the sender
    // ahead of the IPCM_RECEIVER_GONE that a concurrent Close posts.
    std::lock_guard<CriticalSection> hold(lock_);
    if (closing_) return;  // the goodbye of the closing receiver stands for the acknowledgement
    auto it = links_.find(senderThread);
    if (it == links_.end()) return;  // not a linked sender: nothing to acknowledge to
    bool delivered = false;
    const SenderLink& link = it->second;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (link.state == SenderLink::kConnected &&
        StoredMessageAt(link.view, kBlockSize, offset, &bytes, &length)) {
      delivered = true;
      if (onData_) {
        inCallback_ = true;
        try {
          onData_(bytes, length);
        } catch (...) {
        }
        inCallback_ = false;
      }
    }
    PostToThread(senderThread, IPCM_DATA_ACK, offset,
                 static_cast<uint32_t>(delivered ? kAckDelivered : kAckNotDelivered));
  }
  if (closeDeferred_) {
    closeDeferred_ = false;
    Close();
  }
}

std::vector<SenderLink> CIPCReceiver::Links() const {
  std::lock_guard<CriticalSection> hold(lock_);
  std::vector<SenderLink> result;
  for (const auto& entry : links_) result.push_back(entry.second);
  return result;
}

size_t CIPCReceiver::ConnectedCount() const {
  std::lock_guard<CriticalSection> hold(lock_);
  size_t n = 0;
  for (const auto& entry : links_) n += entry.second.state == SenderLink::kConnected ? 1 : 0;
  return n;
}

}  // namespace qorvin::ipc
