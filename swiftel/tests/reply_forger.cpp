// A hostile process for the flash hall's tests: it opens a peer posing as the game box (product
// 1000000) and, for the number of milliseconds on its command line, keeps sending the flash
// hall "RetFlashSaved" answers that say "saved" with made-up query tokens, and now and then a
// "BringWndToTop", which shows the test that its commands arrive.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "ipc_peer_impl.h"
#include "zkdata_ref.h"

namespace {

std::wstring OwnFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

class Sink final : public IPiperoEvent {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IPiperoEvent))) {
      *ppv = static_cast<IPiperoEvent*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP OnEvent(LONG, BSTR, VARIANT) override { return S_OK; }
};

}  // namespace

int main(int argc, char** argv) {
  const DWORD runMs = argc > 1 ? static_cast<DWORD>(std::atol(argv[1])) : 10000;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  qorvin::ZkDataModule zkdata;
  if (zkdata.Load((OwnFolder() + L"zkdata.dll").c_str()) != S_OK) return 2;
  Sink sink;
  qorvin::CIPCPeerCore peer;
  if (FAILED(peer.Open(1000000, {1000002}, &sink))) return 3;
  const DWORD start = GetTickCount();
  for (unsigned n = 0; GetTickCount() - start < runMs; ++n) {
    qorvin::ZkDataRef reply = qorvin::ZkDataRef::Create(zkdata);
    if (n % 20 == 0) {
      (void)reply.Item("_Op").SetText(std::string_view("BringWndToTop"));
    } else {
      (void)reply.Item("_Op").SetText(std::string_view("RetFlashSaved"));
      (void)reply.Item("bSaved").SetInt(1);
      (void)reply.Item("QueryToken").SetText(std::string_view(n % 2 ? "00112233445566778899aabbccddeeff" : "5eed"));
    }
    (void)peer.Send(10003, reply, 1000002);
    Sleep(10);
  }
  peer.Close();
  return 0;
}
