// CIPCPeer: one endpoint of the transport, named by a product ID, made of a sender half and a
// receiver half. Both halves always exist; only the ones asked for are started. Closing takes the
// receiver half down first, then the sender half; destroying the peer ends both worker threads.
#pragma once

#include <cstdint>

#include "ipc_receiver.h"
#include "ipc_sender.h"

namespace qorvin::ipc {

class CIPCPeer {
 public:
  CIPCPeer() = default;
  ~CIPCPeer();
  CIPCPeer(const CIPCPeer&) = delete;
  CIPCPeer& operator=(const CIPCPeer&) = delete;

  void SetFailureCallback(CIPCSender::FailureCallback callback) { sender_.SetFailureCallback(std::move(callback)); }
  void SetDataCallback(CIPCReceiver::DataCallback callback) { receiver_.SetDataCallback(std::move(callback)); }

  // The sets change only while the half concerned is not started.
  void AddTarget(int32_t productId) { sender_.AddTarget(productId); }
  void RemoveTarget(int32_t productId) { sender_.RemoveTarget(productId); }
  void AddAccepted(int32_t productId) { receiver_.AddAccepted(productId); }
  void RemoveAccepted(int32_t productId) { receiver_.RemoveAccepted(productId); }

  [[nodiscard]] bool StartSender(int32_t productId, bool join) noexcept;
  [[nodiscard]] bool StartReceiver(int32_t productId, bool join) noexcept;
  bool IsSender() const noexcept { return isSender_; }
  bool IsReceiver() const noexcept { return isReceiver_; }

  [[nodiscard]] bool SendToAll(const void* bytes, uint32_t length) noexcept;
  [[nodiscard]] bool SendToProduct(int32_t productId, const void* bytes, uint32_t length) noexcept;
  void Close() noexcept;

  CIPCSender& Sender() noexcept { return sender_; }
  CIPCReceiver& Receiver() noexcept { return receiver_; }

 private:
  bool isSender_ = false;
  bool isReceiver_ = false;
  CIPCSender sender_;
  CIPCReceiver receiver_;
};

}  // namespace qorvin::ipc
