// CIPCSharedHeap: the space manager of a sender's 1 MiB data block. The block is an unnamed,
// page-file-backed mapping; messages are stored in it as a 32-bit length and the bytes. Space is
// handed out next-fit, going round the block from where the last message ended; every stored
// message carries a reference count (one per receiver told of it), and the free list is
// coalesced in the sender's idle time.
// Every member takes the heap's own lock, so the heap can be used from any thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ipc_lock.h"
#include "unique_handle.h"

namespace qorvin::ipc {

class CIPCSharedHeap {
 public:
  struct FreeBlock {
    uint32_t offset;
    uint32_t size;
    bool operator==(const FreeBlock& o) const { return offset == o.offset && size == o.size; }
  };
  struct Allocation {
    uint32_t offset;
    uint32_t size;  // length field included
    int32_t refs;
  };

  // Creates the block (one free block covering it) unless it exists. False when it cannot be
  // created.
  [[nodiscard]] bool Create() noexcept;
  bool Exists() const noexcept;
  // The block's mapping handle in this process (null before Create); stays owned by the heap.
  HANDLE Handle() const noexcept;

  // Stores `length` bytes as a message; returns its offset or -1 when the block does not exist,
  // the message is empty or nothing fits.
  [[nodiscard]] int64_t Allocate(const void* bytes, uint32_t length) noexcept;
  // -1 size 0, -2 offset not allocated, -3 size differs; else the new count.
  int32_t AddRef(uint32_t offset, uint32_t size) noexcept;
  // Same errors; else the remaining count, 0 meaning the space went back to the free list.
  int32_t Release(uint32_t offset, uint32_t size) noexcept;
  // Sorts the free list and merges blocks that touch or overlap.
  void Coalesce() noexcept;
  // Drops all space bookkeeping and closes the block (the sender closed).
  void Reset() noexcept;

  // Snapshots for diagnostics and tests.
  std::vector<FreeBlock> FreeList() const;
  std::vector<Allocation> Allocations() const;

 private:
  void CoalesceLocked();
  int64_t TryAllocateLocked(const void* bytes, uint32_t length);

  mutable CriticalSection lock_;
  unique_handle block_;
  // The block mapped for writing, once, for as long as it exists: mapping the whole megabyte
  // for every message cost more than the message itself.
  unique_view view_;
  std::vector<FreeBlock> free_;
  std::unordered_map<uint32_t, Allocation> allocated_;
  uint32_t next_ = 0;  // where the next allocation looks first: the end of the last one
};

}  // namespace qorvin::ipc
