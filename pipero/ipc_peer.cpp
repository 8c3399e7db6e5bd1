// One endpoint of the transport: a sender half and a receiver half.
#include "ipc_peer.h"

namespace qorvin::ipc {

CIPCPeer::~CIPCPeer() {
  // Closing first lets the halves say goodbye from their own thread IDs; then the threads end,
  // so no callback runs while the halves are taken apart.
  Close();
  receiver_.StopThread();
  sender_.StopThread();
}

bool CIPCPeer::StartSender(int32_t productId, bool join) noexcept {
  if (!sender_.Start(productId, join)) return false;
  isSender_ = true;
  return true;
}

bool CIPCPeer::StartReceiver(int32_t productId, bool join) noexcept {
  if (!receiver_.Start(productId, join)) return false;
  isReceiver_ = true;
  return true;
}

bool CIPCPeer::SendToAll(const void* bytes, uint32_t length) noexcept {
  return isSender_ && sender_.SendToAll(bytes, length);
}

bool CIPCPeer::SendToProduct(int32_t productId, const void* bytes, uint32_t length) noexcept {
  return isSender_ && sender_.SendToProduct(productId, bytes, length);
}

void CIPCPeer::Close() noexcept {
  receiver_.Close();
  sender_.Close();
}

}  // namespace qorvin::ipc
