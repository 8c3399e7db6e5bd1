// libFuzzer target for what a receiver reads from another process's data block: the input is a
// sender's block followed by the offsets of its data notices. Each notice is read the way the
// receiver reads it (StoredMessageAt), and each message found is decoded the way the peer mixin
// decodes a command (BEN, a map with "CmdID"). The thread-message handshake and the shared
// mappings are Win32 objects and stay with the Windows tests.
//
// Layout of an input: one byte n (the count of notices, at most 32), n offsets of 4 bytes (native
// byte order), then the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ipc_wire.h"
#include "zk_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zk::encoding;
  if (size < 1) return 0;
  const size_t notices = data[0] % 33;
  const size_t header = 1 + 4 * notices;
  if (size < header) return 0;
  const uint8_t* block = data + header;
  const size_t blockSize = size - header;
  if (blockSize > qorvin::ipc::kBlockSize) return 0;
  for (size_t i = 0; i < notices; ++i) {
    uint32_t offset = 0;
    std::memcpy(&offset, data + 1 + 4 * i, sizeof(offset));
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
    if (!qorvin::ipc::StoredMessageAt(block, static_cast<uint32_t>(blockSize), offset, &bytes, &length)) {
      continue;
    }
    if (bytes < block || bytes + length > block + blockSize) std::abort();
    if (length == 0) continue;  // the mixin drops an empty buffer
    zk_data command;
    command.set_format(ZKDATA_FORMAT_BEN);
    size_t used = 0;
    if (zk::encoding::decode(command, bytes, length, &used) != 0) continue;
    if (used > length) std::abort();
    if (command.type() == ZKDATA_MAP) {
      if (const zk_handle* id = command.map().find("CmdID")) (void)(*id)->int_value();
    }
  }
  return 0;
}
