// The two plain exports of Pipero.dll, which create a started peer in one step. Components load
// the DLL by path and look these up by name, so the signatures are part of the contract.
#pragma once

#include <windows.h>

#include "pipero.h"

extern "C" {
typedef HRESULT(STDAPICALLTYPE* PFN_CreateIPCPeer)(LONG productID, BOOL isSender, BOOL isReceiver,
                                                   LONG senderProductID, LONG receiverProductID, BOOL join,
                                                   IPiperoPeer** peer);
typedef HRESULT(STDAPICALLTYPE* PFN_CreateIPCPeerArray)(LONG productID, BOOL isSender, BOOL isReceiver,
                                                        const LONG* senderProductIDs, LONG senderCount,
                                                        const LONG* receiverProductIDs, LONG receiverCount,
                                                        BOOL join, IPiperoPeer** peer);
}

// Event IDs and names of IPiperoEvent::OnEvent, and the keys of their data maps (spelled as
// every peer expects them).
namespace qorvin::pipero {
inline constexpr LONG kEventSendFailed = 0;
inline constexpr LONG kEventReceiveData = 1;
inline constexpr wchar_t kSendFailedName[] = L"OnSendFailed";
inline constexpr wchar_t kReceiveDataName[] = L"OnReceiveData";
inline constexpr char kKeyOffset[] = "Offet";
inline constexpr char kKeyTarget[] = "TargetID";
inline constexpr char kKeyResult[] = "Reture";
inline constexpr char kKeyBuffer[] = "Buffer";
inline constexpr char kKeyBufferSize[] = "BufferSize";
}  // namespace qorvin::pipero
