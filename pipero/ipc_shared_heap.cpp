// Space management of a sender's data block.
#include "ipc_shared_heap.h"

#include <algorithm>
#include <cstring>

#include "ipc_owned_handles.h"
#include "ipc_wire.h"

namespace qorvin::ipc {

bool CIPCSharedHeap::Create() noexcept {
  std::lock_guard<CriticalSection> hold(lock_);
  if (block_) return true;
  block_.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kBlockSize, nullptr));
  if (!block_) return false;
  (void)ClaimOwnedHandle(block_.get());
  view_.reset(MapViewOfFile(block_.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));  // or at first use
  try {
    free_.assign(1, FreeBlock{0, kBlockSize});
    allocated_.clear();
    next_ = 0;
  } catch (...) {
    view_.reset();
    ForgetOwnedHandle(block_.get());
    block_.reset();
    return false;
  }
  return true;
}

bool CIPCSharedHeap::Exists() const noexcept {
  std::lock_guard<CriticalSection> hold(lock_);
  return static_cast<bool>(block_);
}

HANDLE CIPCSharedHeap::Handle() const noexcept {
  std::lock_guard<CriticalSection> hold(lock_);
  return block_.get();
}

int64_t CIPCSharedHeap::Allocate(const void* bytes, uint32_t length) noexcept {
  try {
    std::lock_guard<CriticalSection> hold(lock_);
    if (!block_ || length == 0 || bytes == nullptr || length > kBlockSize - kLengthFieldSize) return -1;
    int64_t offset = TryAllocateLocked(bytes, length);
    if (offset < 0) {
      // Idle-time coalescing only runs after outside messages, so a busy sender could otherwise
      // fragment the block until nothing fits; merge now and try once more.
      CoalesceLocked();
      offset = TryAllocateLocked(bytes, length);
    }
    return offset;
  } catch (...) {
    return -1;
  }
}

int64_t CIPCSharedHeap::TryAllocateLocked(const void* bytes, uint32_t length) {
  const uint32_t need = length + kLengthFieldSize;
  if (!view_) view_.reset(MapViewOfFile(block_.get(), FILE_MAP_WRITE, 0, 0, kBlockSize));
  if (!view_) return -1;  // no free block could be written
  // Next fit, going round the block: the space of a message just given back is the last to be
  // written again, so a receiver still reading it (an acknowledgement carries no sender, and a
  // forged or early one cannot be told apart) most likely finds its bytes unchanged.
  size_t pick = free_.size();
  uint32_t at = 0;
  for (size_t i = 0; i < free_.size(); ++i) {  // the free block that holds the position, from there
    const FreeBlock& block = free_[i];
    if (block.offset <= next_ && uint64_t{next_} + need <= uint64_t{block.offset} + block.size) {
      pick = i;
      at = next_;
      break;
    }
  }
  for (int wrapped = 0; wrapped < 2 && pick == free_.size(); ++wrapped) {
    // Else the lowest fitting block after the position, else the lowest fitting one of all.
    for (size_t i = 0; i < free_.size(); ++i) {
      const FreeBlock& block = free_[i];
      if (block.size < need || (wrapped == 0 && block.offset < next_)) continue;
      if (pick == free_.size() || block.offset < free_[pick].offset) pick = i;
    }
    if (pick != free_.size()) at = free_[pick].offset;
  }
  if (pick == free_.size()) return -1;
  const FreeBlock block = free_[pick];
  auto* base = static_cast<uint8_t*>(view_.get());
  std::memcpy(base + at, &length, sizeof(length));
  std::memcpy(base + at + kLengthFieldSize, bytes, length);
  free_.reserve(free_.size() + 1);
  allocated_.emplace(at, Allocation{at, need, 1});
  free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(pick));
  if (at > block.offset) free_.push_back(FreeBlock{block.offset, at - block.offset});
  const uint32_t end = block.offset + block.size;
  if (at + need < end) free_.push_back(FreeBlock{at + need, end - (at + need)});
  next_ = at + need < kBlockSize ? at + need : 0;
  return at;
}

int32_t CIPCSharedHeap::AddRef(uint32_t offset, uint32_t size) noexcept {
  std::lock_guard<CriticalSection> hold(lock_);
  if (size == 0) return -1;
  auto it = allocated_.find(offset);
  if (it == allocated_.end()) return -2;
  if (it->second.size != size) return -3;
  return ++it->second.refs;
}

int32_t CIPCSharedHeap::Release(uint32_t offset, uint32_t size) noexcept {
  try {
    std::lock_guard<CriticalSection> hold(lock_);
    if (size == 0) return -1;
    auto it = allocated_.find(offset);
    if (it == allocated_.end()) return -2;
    if (it->second.size != size) return -3;
    if (--it->second.refs > 0) return it->second.refs;
    free_.push_back(FreeBlock{offset, size});
    allocated_.erase(it);
    return 0;
  } catch (...) {
    return -1;
  }
}

void CIPCSharedHeap::Coalesce() noexcept {
  std::lock_guard<CriticalSection> hold(lock_);
  CoalesceLocked();
}

void CIPCSharedHeap::CoalesceLocked() {
  std::sort(free_.begin(), free_.end(),
            [](const FreeBlock& a, const FreeBlock& b) { return a.offset < b.offset; });
  size_t i = 0;
  while (i + 1 < free_.size()) {
    FreeBlock& block = free_[i];
    const FreeBlock& next = free_[i + 1];
    const uint64_t end = uint64_t{block.offset} + block.size;
    if (end >= next.offset) {
      const uint64_t nextEnd = uint64_t{next.offset} + next.size;
      block.size = static_cast<uint32_t>(std::max(end, nextEnd) - block.offset);
      free_.erase(free_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    } else {
      ++i;
    }
  }
}

void CIPCSharedHeap::Reset() noexcept {
  std::lock_guard<CriticalSection> hold(lock_);
  free_.clear();
  allocated_.clear();
  next_ = 0;
  view_.reset();
  ForgetOwnedHandle(block_.get());
  block_.reset();
}

std::vector<CIPCSharedHeap::FreeBlock> CIPCSharedHeap::FreeList() const {
  std::lock_guard<CriticalSection> hold(lock_);
  return free_;
}

std::vector<CIPCSharedHeap::Allocation> CIPCSharedHeap::Allocations() const {
  std::lock_guard<CriticalSection> hold(lock_);
  std::vector<Allocation> result;
  for (const auto& entry : allocated_) result.push_back(entry.second);
  std::sort(result.begin(), result.end(),
            [](const Allocation& a, const Allocation& b) { return a.offset < b.offset; });
  return result;
}

}  // namespace qorvin::ipc
