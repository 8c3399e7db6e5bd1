// The sending half of a peer.
#include "ipc_sender.h"

#include <algorithm>
#include <mutex>

#include "ipc_shared_list.h"
#include "ipc_wire.h"

namespace qorvin::ipc {

namespace {
template <typename T>
bool Contains(const std::vector<T>& v, const T& value) {
  return std::find(v.begin(), v.end(), value) != v.end();
}
}  // namespace

CIPCSender::~CIPCSender() {
  Close();
  StopThread();
}

void CIPCSender::AddTarget(int32_t productId) {
  std::lock_guard<CriticalSection> hold(linksLock_);
  if (!started_) targets_.insert(productId);
}

void CIPCSender::RemoveTarget(int32_t productId) {
  std::lock_guard<CriticalSection> hold(linksLock_);
  if (!started_) targets_.erase(productId);
}

bool CIPCSender::Start(int32_t productId, bool join) noexcept {
  if (started_) return true;
  // A closed half cannot start again: its thread still runs.
  if (ThreadRunning()) return false;
  const bool registered = registration_.Register(
      join,
      [&]() -> std::optional<SenderEntry> {
        if (!StartThread()) return std::nullopt;
        return SenderEntry{productId, ThreadId()};
      },
      [&] {
        productId_ = productId;
        started_ = true;
      });
  // An unregistered sender must not be found by receivers, so it does not announce itself.
  if (registered) ScanReceivers();
  return registered;
}

void CIPCSender::ScanReceivers() noexcept {
  try {
    WithListEntries<ReceiverEntry>([&](const std::vector<ReceiverEntry>& receivers) {
      std::lock_guard<CriticalSection> hold(linksLock_);
      for (const ReceiverEntry& entry : receivers) {
        if (entry.threadId == ThreadId() || targets_.count(entry.productId) == 0) continue;
        if (links_.count(entry.threadId) != 0) continue;
        if (!AddLinkLocked(entry.threadId, entry.productId, entry.processId)) continue;
        PostToThread(entry.threadId, IPCM_SENDER_HELLO, ThreadId(), static_cast<uint32_t>(productId_));
      }
    });
  } catch (...) {
    // Out of memory while scanning: receivers that start later still announce themselves.
  }
}

bool CIPCSender::SendToAll(const void* bytes, uint32_t length) noexcept {
  return Send(true, 0, bytes, length);
}

bool CIPCSender::SendToProduct(int32_t productId, const void* bytes, uint32_t length) noexcept {
  return Send(false, productId, bytes, length);
}

bool CIPCSender::NeedsLookupLocked(bool toAll, int32_t productId) const {
  if (toAll) {
    for (int32_t target : targets_) {
      const bool connected = std::any_of(links_.begin(), links_.end(), [&](const auto& entry) {
        return entry.second.state == ReceiverLink::kConnected && entry.second.productId == target;
      });
      if (!connected) return true;
    }
    return false;
  }
  if (targets_.count(productId) == 0) return false;
  return std::none_of(links_.begin(), links_.end(), [&](const auto& entry) {
    return entry.second.state == ReceiverLink::kConnected && entry.second.productId == productId;
  });
}

bool CIPCSender::Send(bool toAll, int32_t productId, const void* bytes, uint32_t length) noexcept {
  if (!started_ || bytes == nullptr || length == 0 || length > kMaxMessage) return false;
  try {
    bool lookup = false;
    {
      std::lock_guard<CriticalSection> links(linksLock_);
      lookup = NeedsLookupLocked(toAll, productId);
    }
    // A receiver that opened a moment ago is in the list before its hello reaches our thread:
    // finding it here makes it a link in its handshake, which keeps what is sent now. (The list
    // mutex comes before the links lock, as in Start.)
    if (lookup) ScanReceivers();
    std::lock_guard<CriticalSection> links(linksLock_);
    if (!started_) return false;
    ReleaseWaitingLocked(0);
    if (links_.empty()) return true;
    const ULONGLONG now = GetTickCount64();
    std::vector<DWORD> connected, connecting;
    for (const auto& entry : links_) {
      const ReceiverLink& link = entry.second;
      if (!toAll && link.productId != productId) continue;
      if (link.state == ReceiverLink::kConnected) {
        connected.push_back(link.threadId);
      } else if (now - link.found < kConnectWindowMs) {
        connecting.push_back(link.threadId);
      }
    }
    if (waiting_.size() + connecting.size() > kMaxWaiting) connecting.clear();
    // Nobody connected and nobody about to be: the same as having no links.
    if (connected.empty() && connecting.empty()) return true;
    if (!heap_.Create()) return false;
    const int64_t allocated = heap_.Allocate(bytes, length);
    if (allocated < 0) return false;
    const auto offset = static_cast<uint32_t>(allocated);
    const uint32_t size = length + kLengthFieldSize;
    // The allocation's own reference guards the block while receivers are told; each receiver
    // told (or waited for) takes one more, so an early acknowledgement can never free it under
    // our feet.
    std::vector<DWORD> dead;
    for (DWORD thread : connected) {
      heap_.AddRef(offset, size);
      if (!TellLocked(thread, offset, size)) dead.push_back(thread);
    }
    for (DWORD thread : connecting) {
      heap_.AddRef(offset, size);
      waiting_.push_back(Waiting{thread, offset, size, now + kConnectWindowMs});
    }
    for (DWORD thread : dead) DropReceiverLocked(thread);
    // Dropping the guard frees the space when nobody was told (instead of keeping it allocated
    // for ever) or when every receiver already acknowledged.
    ReleaseStored(offset, size);
    return true;
  } catch (...) {
    return false;
  }
}

bool CIPCSender::TellLocked(DWORD receiverThread, uint32_t offset, uint32_t size) noexcept {
  try {
    std::lock_guard<CriticalSection> pending(pendingLock_);
    auto it = pending_.find(offset);
    if (it == pending_.end()) {
      PendingBlock block;
      block.offset = offset;
      block.size = size;
      block.firstReceiver = receiverThread;
      it = pending_.emplace(offset, std::move(block)).first;
    }
    it->second.told.push_back(receiverThread);
  } catch (...) {
    ReleaseStored(offset, size);
    return true;  // out of memory: this receiver misses the message, but it is not gone
  }
  if (PostToThread(receiverThread, IPCM_DATA, ThreadId(), offset)) return true;
  // The receiver's thread is gone (its process was killed): take back this reference; the
  // caller lets go of whatever it still held.
  {
    std::lock_guard<CriticalSection> pending(pendingLock_);
    auto it = pending_.find(offset);
    if (it != pending_.end()) {
      auto& list = it->second.told;
      list.erase(std::find(list.begin(), list.end(), receiverThread));
    }
  }
  ReleaseStored(offset, size);
  return false;
}

void CIPCSender::ReleaseStored(uint32_t offset, uint32_t size) noexcept {
  std::lock_guard<CriticalSection> pending(pendingLock_);
  if (heap_.Release(offset, size) <= 0) pending_.erase(offset);
}

void CIPCSender::ReleaseWaitingLocked(DWORD receiverThread) noexcept {
  const ULONGLONG now = GetTickCount64();
  auto keep = waiting_.begin();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    const bool drop = receiverThread != 0 ? it->receiverThread == receiverThread : now >= it->until;
    if (drop) {
      ReleaseStored(it->offset, it->size);
    } else {
      *keep++ = *it;
    }
  }
  waiting_.erase(keep, waiting_.end());
}

void CIPCSender::DeliverWaitingLocked(DWORD receiverThread) noexcept {
  const ULONGLONG now = GetTickCount64();
  bool gone = false;
  auto keep = waiting_.begin();
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->receiverThread != receiverThread) {
      *keep++ = *it;
      continue;
    }
    // The waiting reference becomes the receiver's own.
    if (gone || now >= it->until) {
      ReleaseStored(it->offset, it->size);
    } else if (!TellLocked(receiverThread, it->offset, it->size)) {
      gone = true;
    }
  }
  waiting_.erase(keep, waiting_.end());
}

void CIPCSender::Close() noexcept {
  // Closes may come from several threads at once (the owner, and a peer event's handler).
  std::lock_guard<CriticalSection> once(closeLock_);
  if (!started_) return;
  registration_.Unregister();
  std::lock_guard<CriticalSection> links(linksLock_);
  links_.clear();
  waiting_.clear();  // the heap goes as a whole below
  targets_.clear();
  started_ = false;
  std::lock_guard<CriticalSection> pending(pendingLock_);
  pending_.clear();
  heap_.Reset();
}

bool CIPCSender::OnThreadInit() {
  // A thread timer wakes the worker now and then, so that messages kept for a receiver that
  // never connected are given back even when nothing else is sent.
  SetTimer(nullptr, 0, 1000, nullptr);
  return true;
}

bool CIPCSender::OnIdle(long idleCount) {
  if (idleCount != 100) return true;
  heap_.Coalesce();
  return false;
}

bool CIPCSender::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  const auto w = static_cast<uint32_t>(wParam);
  const auto l = static_cast<uint32_t>(lParam);
  try {
    switch (message) {
      case IPCM_START:
        return true;
      case IPCM_QUIT:
        PostQuitMessage(0);
        return true;
      case IPCM_RECEIVER_REPLY:
        OnReceiverReply(w, l);
        return true;
      case IPCM_DATA_ACK:
        OnAcknowledgement(w, static_cast<int32_t>(l));
        return true;
      case IPCM_RECEIVER_HELLO:
        OnReceiverHello(w, static_cast<int32_t>(l));
        return true;
      case IPCM_RECEIVER_PROCESS:
        OnReceiverProcess(w, l);
        return true;
      case IPCM_RECEIVER_GONE:
        OnReceiverGone(w);
        return true;
      case WM_TIMER: {
        std::lock_guard<CriticalSection> hold(linksLock_);
        if (!waiting_.empty()) ReleaseWaitingLocked(0);
        return true;
      }
      default:
        return false;
    }
  } catch (...) {
    return true;  // the worker thread outlives any one bad message
  }
}

void CIPCSender::OnReceiverReply(uint32_t code, DWORD receiverThread) {
  std::lock_guard<CriticalSection> hold(linksLock_);
  auto it = links_.find(receiverThread);
  if (it == links_.end()) return;
  if (code != 0) {
    ReleaseWaitingLocked(receiverThread);
    links_.erase(it);
    return;
  }
  ReceiverLink& link = it->second;
  // Already connected (both sides greeted at once): the receiver has its channel, and a second
  // duplicate would only leak in its process.
  if (link.state == ReceiverLink::kConnected || !started_) return;
  if (!heap_.Create()) return;
  {
    unique_handle thread(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, receiverThread));
    if (!thread) return;
    // The block goes only into the process that really owns the receiver thread.
    const DWORD owner = GetProcessIdOfThread(thread.get());
    if (owner == 0 || owner != link.processId) return;
  }
  unique_handle process(OpenProcess(PROCESS_DUP_HANDLE, FALSE, link.processId));
  if (!process) return;
  HANDLE duplicate = nullptr;
  // Receivers only read the block, so they get a read-only handle to it.
  if (!DuplicateHandle(GetCurrentProcess(), heap_.Handle(), process.get(), &duplicate, FILE_MAP_READ,
                       FALSE, 0) ||
      duplicate == nullptr) {
    return;
  }
  link.state = ReceiverLink::kConnected;
  const auto handleValue = static_cast<uint32_t>(reinterpret_cast<UINT_PTR>(duplicate));
  if (!PostToThread(receiverThread, IPCM_CHANNEL, handleValue, ThreadId())) {
    // The receiver ended meanwhile; close the handle we gave its process.
    DuplicateHandle(process.get(), duplicate, nullptr, nullptr, 0, FALSE, DUPLICATE_CLOSE_SOURCE);
    ReleaseWaitingLocked(receiverThread);
    links_.erase(it);
    return;
  }
  // Posted behind the channel from this thread, so the receiver has its block before they come.
  DeliverWaitingLocked(receiverThread);
}

void CIPCSender::OnReceiverHello(DWORD receiverThread, int32_t productId) {
  std::lock_guard<CriticalSection> hold(linksLock_);
  if (!started_ || receiverThread == 0 || targets_.count(productId) == 0) return;
  if (links_.count(receiverThread) != 0) return;
  (void)AddLinkLocked(receiverThread, productId, 0);
}

ReceiverLink* CIPCSender::AddLinkLocked(DWORD receiverThread, int32_t productId, DWORD processId) {
  auto found = links_.find(receiverThread);
  if (found != links_.end()) return &found->second;
  if (links_.size() >= kMaxLinks) {
    // The oldest half-open link gives way: it holds nothing, no block was handed to it, and real
    // handshakes complete long before a table of this size turns over.
    auto oldest = links_.end();
    for (auto it = links_.begin(); it != links_.end(); ++it) {
      if (it->second.state != ReceiverLink::kAnnounced) continue;
      if (oldest == links_.end() || it->second.serial < oldest->second.serial) oldest = it;
    }
    if (oldest == links_.end()) return nullptr;
    ReleaseWaitingLocked(oldest->first);
    links_.erase(oldest);
  }
  ReceiverLink link;
  link.productId = productId;
  link.threadId = receiverThread;
  link.processId = processId;
  link.serial = nextSerial_++;
  link.found = GetTickCount64();
  return &links_.emplace(receiverThread, link).first->second;
}

void CIPCSender::OnReceiverProcess(DWORD receiverThread, DWORD processId) {
  std::lock_guard<CriticalSection> hold(linksLock_);
  auto it = links_.find(receiverThread);
  if (it == links_.end() || it->second.state == ReceiverLink::kConnected) return;
  it->second.processId = processId;
  it->second.found = GetTickCount64();  // its handshake starts now (a thread ID may be reused)
  PostToThread(receiverThread, IPCM_SENDER_HELLO, ThreadId(), static_cast<uint32_t>(productId_));
}

void CIPCSender::OnReceiverGone(DWORD receiverThread) {
  std::lock_guard<CriticalSection> hold(linksLock_);
  if (links_.count(receiverThread) == 0) return;
  DropReceiverLocked(receiverThread);
}

void CIPCSender::DropReceiverLocked(DWORD receiverThread) {
  {
    std::lock_guard<CriticalSection> pending(pendingLock_);
    for (auto it = pending_.begin(); it != pending_.end();) {
      PendingBlock& block = it->second;
      if (!Contains(block.told, receiverThread) || Contains(block.gone, receiverThread)) {
        ++it;
        continue;
      }
      block.gone.push_back(receiverThread);
      // Its reference goes back unless every receiver told is already accounted for (then one
      // of the acknowledgements counted was its own).
      if (block.Outstanding() > 0) {
        block.released += 1;
        if (heap_.Release(block.offset, block.size) <= 0) {
          it = pending_.erase(it);
          continue;
        }
      }
      ++it;
    }
  }
  ReleaseWaitingLocked(receiverThread);
  links_.erase(receiverThread);
}

void CIPCSender::OnAcknowledgement(uint32_t offset, int32_t code) {
  DWORD receiver = 0;
  {
    std::lock_guard<CriticalSection> pending(pendingLock_);
    auto it = pending_.find(offset);
    // Only a message that receivers were told of and have not all answered can be acknowledged;
    // anything else is a stray or forged notice and changes nothing, not even the failure events.
    if (it == pending_.end() || it->second.Outstanding() == 0) return;
    PendingBlock& block = it->second;
    receiver = block.firstReceiver;
    block.acknowledged += 1;
    // The last reference goes with the last receiver's answer, unless a send still holds it.
    if (heap_.Release(block.offset, block.size) <= 0) pending_.erase(it);
  }
  if (code != 0 && onFailure_) {
    try {
      onFailure_(offset, receiver, code);
    } catch (...) {
    }
  }
}

std::vector<ReceiverLink> CIPCSender::Links() const {
  std::lock_guard<CriticalSection> hold(linksLock_);
  std::vector<ReceiverLink> result;
  for (const auto& entry : links_) result.push_back(entry.second);
  return result;
}

size_t CIPCSender::ConnectedCount(int32_t productId) const {
  std::lock_guard<CriticalSection> hold(linksLock_);
  size_t n = 0;
  for (const auto& entry : links_) {
    if (entry.second.state == ReceiverLink::kConnected && (productId == 0 || entry.second.productId == productId)) ++n;
  }
  return n;
}

size_t CIPCSender::WaitingCount() const {
  std::lock_guard<CriticalSection> hold(linksLock_);
  return waiting_.size();
}

std::vector<PendingBlock> CIPCSender::Pending() const {
  std::lock_guard<CriticalSection> hold(pendingLock_);
  std::vector<PendingBlock> result;
  for (const auto& entry : pending_) result.push_back(entry.second);
  return result;
}

}  // namespace qorvin::ipc
