// The fixed wire contract of the peer transport: the four shared kernel-object names, the layout
// of the two shared registration lists, the size of a sender's data block and the numbers of the
// thread messages. Processes built at different times and by 32- and 64-bit compilers meet on
// these, so every shared layout uses fixed-width fields only and is pinned by static_asserts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qorvin::ipc {

inline constexpr wchar_t kSenderListName[] = L"{4F67B3FD-5DAF-45ca-A42B-FC4597D1757C}-Senderlist";
inline constexpr wchar_t kReceiverListName[] = L"{4F67B3FD-5DAF-45ca-A42B-FC4597D1757C}-Receiverlist";
inline constexpr wchar_t kSenderMutexName[] = L"{4F67B3FD-5DAF-45ca-A42B-FC4597D1757C}-SenderMutex";
inline constexpr wchar_t kReceiverMutexName[] = L"{4F67B3FD-5DAF-45ca-A42B-FC4597D1757C}-ReceiverMutex";

inline constexpr int32_t kListSlots = 100;

// One data block per sender; a stored message is a 32-bit length followed by its bytes, at any
// byte offset.
inline constexpr uint32_t kBlockSize = 0x100000;
inline constexpr uint32_t kLengthFieldSize = 4;
// The largest payload one send accepts.
inline constexpr uint32_t kMaxMessage = 65534;

#pragma pack(push, 4)
struct SenderEntry {
  int32_t productId;
  uint32_t threadId;
};
struct ReceiverEntry {
  int32_t productId;
  uint32_t threadId;
  uint32_t processId;
};
template <typename Entry>
struct SharedList {
  int32_t count;
  Entry slots[kListSlots];
};
#pragma pack(pop)

using SenderList = SharedList<SenderEntry>;
using ReceiverList = SharedList<ReceiverEntry>;

static_assert(sizeof(SenderEntry) == 8);
static_assert(sizeof(ReceiverEntry) == 12);
static_assert(offsetof(SenderList, slots) == 4);
static_assert(offsetof(ReceiverList, slots) == 4);
static_assert(sizeof(SenderList) == 804);
static_assert(sizeof(ReceiverList) == 1204);

// Thread messages; both parameters carry 32-bit values.
enum : unsigned {
  IPCM_START = 0x8002,
  IPCM_QUIT = 0x8003,
  IPCM_SENDER_HELLO = 0x8004,     // wParam sender thread, lParam sender product
  IPCM_RECEIVER_REPLY = 0x8005,   // wParam 0 accepted / 1 refused, lParam receiver thread
  IPCM_CHANNEL = 0x8006,          // wParam block handle (in the receiver), lParam sender thread
  IPCM_DATA = 0x8007,             // wParam sender thread, lParam offset
  IPCM_DATA_ACK = 0x8008,         // wParam offset, lParam 0 delivered / -1 not delivered
  IPCM_RECEIVER_HELLO = 0x8009,   // wParam receiver thread, lParam receiver product
  IPCM_RECEIVER_PROCESS = 0x800A, // wParam receiver thread, lParam receiver process
  IPCM_RECEIVER_GONE = 0x800B,    // wParam receiver thread, lParam 0
  IPCM_FIRST = IPCM_START,
  IPCM_LAST = IPCM_RECEIVER_GONE,
};

// The message stored at `offset` of a sender's block of `blockSize` bytes, as a receiver reads
// it: the 32-bit length (native byte order) and the bytes after it. Offset and length come from
// another process, so the whole message must lie inside the block, whatever the length says.
inline bool StoredMessageAt(const uint8_t* block, uint32_t blockSize, uint32_t offset,
                            const uint8_t** bytes, uint32_t* length) noexcept {
  if (block == nullptr || uint64_t{offset} + kLengthFieldSize > blockSize) return false;
  uint32_t stored = 0;
  std::memcpy(&stored, block + offset, sizeof(stored));
  if (uint64_t{offset} + kLengthFieldSize + stored > blockSize) return false;
  *bytes = block + offset + kLengthFieldSize;
  *length = stored;
  return true;
}

inline constexpr int32_t kAckDelivered = 0;
inline constexpr int32_t kAckNotDelivered = -1;

}  // namespace qorvin::ipc
