// The component-independent half of the peer mixin: finding and calling Pipero.dll, and the
// BEN form of commands.
#include "ipc_peer_impl.h"

#include <string>

#include "pipero_exports.h"
#include "variant_holders.h"

namespace qorvin {

namespace {

// The folder of the module this code is linked into (the component's DLL), with a trailing
// backslash.
HRESULT OwnFolder(std::wstring* folder) noexcept try {
  // The handle is looked up from OwnFolder's own address, so it names the component's DLL rather
  // than the program. Its reference count is left unchanged, so nothing needs freeing.
  HMODULE self = nullptr;
  RETURN_IF_WIN32_BOOL_FALSE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OwnFolder), &self));
  std::wstring path(MAX_PATH, L'\0');
  // A result of n == size means the name was cut off, so the buffer doubles (260, 520, 1040, …)
  // until the full name fits.
  for (;;) {
    const DWORD n = GetModuleFileNameW(self, path.data(), static_cast<DWORD>(path.size()));
    RETURN_LAST_ERROR_IF(n == 0);
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  // This keeps the text up to and including the last slash or backslash. With no separator, npos +
  // 1 wraps to 0 and the whole path is erased.
  path.erase(path.find_last_of(L"\\/") + 1);
  *folder = std::move(path);
  return S_OK;
}
CATCH_RETURN()

}  // namespace

HRESULT CIPCPeerCore::Open(LONG productId, const std::vector<LONG>& partners, IPiperoEvent* sink) noexcept try {
  // An empty partner list, or a peer that is already open, succeeds without doing anything, so
  // repeated Open calls are harmless.
  if (partners.empty() || peer_) return S_OK;
  RETURN_HR_IF(E_INVALIDARG, !sink);
  std::wstring path;
  RETURN_IF_FAILED(OwnFolder(&path));
  path += L"Pipero.dll";
  // The library stays loaded for the rest of the process: peers it made may still be alive.
  HMODULE pipero = LoadLibraryW(path.c_str());
  RETURN_LAST_ERROR_IF_NULL(pipero);
  auto create = reinterpret_cast<PFN_CreateIPCPeerArray>(
      reinterpret_cast<void*>(GetProcAddress(pipero, "CreateIPCPeerArray")));
  RETURN_LAST_ERROR_IF_NULL(create);
  const LONG n = static_cast<LONG>(partners.size());
  com_ptr<IPiperoPeer> peer;
  // The same partner list and count are passed for both list arguments.
  RETURN_IF_FAILED(create(productId, TRUE, TRUE, partners.data(), n, partners.data(), n, FALSE, peer.put()));
  RETURN_HR_IF(E_FAIL, !peer);
  // peer_ and sink_ are set only after the handler is added. On any earlier failure the local peer
  // is released and the core stays closed.
  RETURN_IF_FAILED(peer->AddEventHandler(sink));
  peer_ = std::move(peer);
  sink_ = com_ptr<IPiperoEvent>(sink);
  return S_OK;
}
CATCH_RETURN()

void CIPCPeerCore::Close() noexcept {
  if (!peer_) return;
  // The order is: remove the handler, then close the peer, then release it.
  if (sink_) {
    peer_->RemoveEventHandler(sink_.get());
    sink_.reset();
  }
  peer_->ClosePeer();
  peer_.reset();
}

bool CIPCPeerCore::Send(LONG commandId, const ZkDataRef& command, LONG target) noexcept try {
  if (!peer_ || command.empty()) return false;
  // CmdID is written into the caller's command itself, and BEN is set as its format before
  // encoding.
  if (FAILED(command.Item("CmdID").SetInt(static_cast<int32_t>(commandId)))) return false;
  if (FAILED(command.SetFormat(kFormatBen))) return false;
  std::string bytes;
  // Anything above ULONG_MAX is refused because the send calls take a ULONG length.
  if (command.Encode(&bytes) != 0 || bytes.empty() || bytes.size() > ULONG_MAX) return false;
  auto* data = reinterpret_cast<BYTE*>(bytes.data());
  const auto size = static_cast<ULONG>(bytes.size());
  // kAllPartners sends to every partner; any other target is treated as a single product ID.
  const HRESULT hr = target == kAllPartners ? peer_->SendData(data, size)
                                            : peer_->SendDataToSpecialProduct(target, data, size);
  return SUCCEEDED(hr);
} catch (...) {
  return false;
}

HRESULT CIPCPeerCore::DecodeEvent(const ZkDataModule* module, BSTR eventName, const VARIANT& data,
                                  ZkDataRef* command, LONG* commandId) noexcept try {
  // Any other event returns S_FALSE, meaning it is not one for this code, rather than an error.
  if (!eventName || wcscmp(eventName, L"OnReceiveData") != 0) return S_FALSE;
  RETURN_HR_IF(E_FAIL, !module || V_VT(&data) != VT_DISPATCH || !V_DISPATCH(&data));
  com_ptr<IZkData> map;
  RETURN_HR_IF(E_FAIL, FAILED(V_DISPATCH(&data)->QueryInterface(__uuidof(IZkData), map.put_void())));
  const ZkDataRef event(module, std::move(map));
  const int64_t size = event.Item("BufferSize").GetInt();
  // The Buffer item carries a raw address as an integer. The size must be 1..ULONG_MAX and the
  // address nonzero before the bytes are read.
  const auto address = static_cast<UINT_PTR>(event.Item("Buffer").GetInt());
  RETURN_HR_IF(E_FAIL, size <= 0 || size > ULONG_MAX || address == 0);

  // The bytes are decoded into a fresh object made from module, switched to BEN first.
  ZkDataRef decoded = ZkDataRef::Create(*module);
  RETURN_HR_IF(E_FAIL, decoded.empty() || FAILED(decoded.SetFormat(kFormatBen)));
  RETURN_HR_IF(E_FAIL, decoded.Decode(reinterpret_cast<const void*>(address), static_cast<size_t>(size)) != 0);
  // Only a map with a command ID is a command; anything else is dropped like an unknown ID.
  if (decoded.Type() != 4 || !decoded.HasKey("CmdID")) return S_FALSE;
  *commandId = static_cast<LONG>(decoded.Item("CmdID").GetInt());
  *command = std::move(decoded);
  // S_OK is returned only when both *command and *commandId have been set; the ID is narrowed to
  // LONG.
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
