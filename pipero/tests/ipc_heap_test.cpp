// The data block's space manager: next-fit allocation round the block, the stored message form,
// reference counts with their error codes, coalescing, and recovery from a fragmented free list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ipc_shared_heap.h"
#include "ipc_wire.h"
#include "unique_handle.h"

using qorvin::unique_view;
using namespace qorvin::ipc;
using Block = CIPCSharedHeap::FreeBlock;

namespace {

std::string ReadStored(const CIPCSharedHeap& heap, uint32_t offset) {
  unique_view view(MapViewOfFile(heap.Handle(), FILE_MAP_READ, 0, 0, kBlockSize));
  if (!view) return "<no view>";
  const auto* base = static_cast<const uint8_t*>(view.get());
  uint32_t length;
  std::memcpy(&length, base + offset, 4);
  return std::string(reinterpret_cast<const char*>(base + offset + 4), length);
}

}  // namespace

TEST(SharedHeap, RefusesToAllocateWithoutBlockOrBytes) {
  CIPCSharedHeap heap;
  EXPECT_EQ(heap.Allocate("x", 1), -1);
  ASSERT_TRUE(heap.Create());
  EXPECT_EQ(heap.Allocate("x", 0), -1);
  EXPECT_EQ(heap.Allocate(nullptr, 5), -1);
  EXPECT_EQ(heap.FreeList(), (std::vector<Block>{{0, kBlockSize}}));
}

TEST(SharedHeap, StoresLengthAndBytesAndReusesFreedSpaceOnlyAfterGoingRound) {
  CIPCSharedHeap heap;
  ASSERT_TRUE(heap.Create());
  EXPECT_EQ(heap.Allocate("hello", 5), 0);
  EXPECT_EQ(heap.Allocate("0123456789", 10), 9);
  EXPECT_EQ(ReadStored(heap, 0), "hello");
  EXPECT_EQ(ReadStored(heap, 9), "0123456789");
  EXPECT_EQ(heap.FreeList(), (std::vector<Block>{{23, kBlockSize - 23}}));

  // Space just given back is not the next to be written, even once merged with the rest: a
  // receiver that is still reading it (after a forged or early acknowledgement) keeps its bytes.
  EXPECT_EQ(heap.Release(0, 9), 0);
  EXPECT_EQ(heap.Allocate("abc", 3), 23);
  EXPECT_EQ(heap.Release(9, 14), 0);
  EXPECT_EQ(heap.Release(23, 7), 0);
  heap.Coalesce();
  EXPECT_EQ(heap.FreeList(), (std::vector<Block>{{0, kBlockSize}}));
  EXPECT_EQ(heap.Allocate("abcde", 5), 30);
  EXPECT_EQ(ReadStored(heap, 9), "0123456789");
  EXPECT_EQ(heap.FreeList(), (std::vector<Block>{{0, 30}, {39, kBlockSize - 39}}));

  // Once the tail is used up, the search goes round to the front.
  const std::string big(kMaxMessage, 'b');
  uint32_t end = 39;
  while (kBlockSize - end >= kMaxMessage + 4) {
    ASSERT_EQ(heap.Allocate(big.data(), kMaxMessage), end);
    end += kMaxMessage + 4;
  }
  ASSERT_EQ(heap.Allocate(big.data(), kBlockSize - end - 4), end);
  EXPECT_EQ(heap.Allocate("front", 5), 0);
}

TEST(SharedHeap, ReferenceCountsAndTheirErrorCodes) {
  CIPCSharedHeap heap;
  ASSERT_TRUE(heap.Create());
  ASSERT_EQ(heap.Allocate("abcd", 4), 0);
  struct Case {
    uint32_t offset, size;
    int32_t expected;
  };
  for (const Case& c : {Case{0, 0, -1}, Case{4, 8, -2}, Case{0, 7, -3}}) {
    EXPECT_EQ(heap.AddRef(c.offset, c.size), c.expected) << c.offset << "/" << c.size;
    EXPECT_EQ(heap.Release(c.offset, c.size), c.expected) << c.offset << "/" << c.size;
  }
  EXPECT_EQ(heap.AddRef(0, 8), 2);
  EXPECT_EQ(heap.AddRef(0, 8), 3);
  EXPECT_EQ(heap.Release(0, 8), 2);
  EXPECT_EQ(heap.Release(0, 8), 1);
  EXPECT_EQ(heap.Allocations().size(), 1u);
  EXPECT_EQ(heap.Release(0, 8), 0);
  EXPECT_TRUE(heap.Allocations().empty());
  EXPECT_EQ(heap.Release(0, 8), -2);
}

TEST(SharedHeap, CoalescingMergesTouchingBlocksInOffsetOrder) {
  CIPCSharedHeap heap;
  ASSERT_TRUE(heap.Create());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(heap.Allocate("123456", 6), i * 10);
  // Free 3, 1, 0 (out of order) and keep 2 allocated: two runs remain after merging.
  for (uint32_t offset : {30u, 10u, 0u}) ASSERT_EQ(heap.Release(offset, 10), 0);
  heap.Coalesce();
  EXPECT_EQ(heap.FreeList(), (std::vector<Block>{{0, 20}, {30, kBlockSize - 30}}));
  ASSERT_EQ(heap.Release(20, 10), 0);
  heap.Coalesce();
  EXPECT_EQ(heap.FreeList(), (std::vector<Block>{{0, kBlockSize}}));
}

TEST(SharedHeap, FragmentedFreeListIsMergedWhenNothingFits) {
  CIPCSharedHeap heap;
  ASSERT_TRUE(heap.Create());
  const std::string small(100, 's');
  std::vector<uint32_t> offsets;
  for (;;) {
    const int64_t offset = heap.Allocate(small.data(), 100);
    if (offset < 0) break;
    offsets.push_back(static_cast<uint32_t>(offset));
  }
  EXPECT_EQ(offsets.size(), kBlockSize / 104);
  for (uint32_t offset : offsets) ASSERT_EQ(heap.Release(offset, 104), 0);
  // Only 104-byte pieces (and the tail) are free until they are merged.
  const std::string big(kMaxMessage, 'b');
  const int64_t offset = heap.Allocate(big.data(), kMaxMessage);
  ASSERT_GE(offset, 0);
  EXPECT_EQ(ReadStored(heap, static_cast<uint32_t>(offset)), big);
}

TEST(SharedHeap, ResetDropsEverything) {
  CIPCSharedHeap heap;
  ASSERT_TRUE(heap.Create());
  ASSERT_GE(heap.Allocate("x", 1), 0);
  heap.Reset();
  EXPECT_FALSE(heap.Exists());
  EXPECT_TRUE(heap.FreeList().empty());
  EXPECT_TRUE(heap.Allocations().empty());
}
