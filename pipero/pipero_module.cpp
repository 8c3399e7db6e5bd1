// Pipero.dll: entry point, the two plain exports that create a started peer, and the standard
// COM server exports. Registration is data: the rows below are written by DllRegisterServer and
// undone, exactly, by DllUnregisterServer, together with the embedded type library.
#include <windows.h>
#include <olectl.h>

#include <iterator>
#include <string>

#include "com_ptr.h"
#include "component_module.h"
#include "component_server.h"
#include "pipero_exports.h"
#include "pipero_peer.h"
#include "registry_rows.h"
#include "result_macros.h"
#include "type_info_cache.h"

extern "C" {
// C linkage keeps C++ name mangling off the two exports; their signatures must stay identical to
// PFN_CreateIPCPeer and PFN_CreateIPCPeerArray, which callers use after looking the names up.
HRESULT STDAPICALLTYPE CreateIPCPeer(LONG productID, BOOL isSender, BOOL isReceiver, LONG senderProductID,
                                     LONG receiverProductID, BOOL join, IPiperoPeer** peer);
HRESULT STDAPICALLTYPE CreateIPCPeerArray(LONG productID, BOOL isSender, BOOL isReceiver,
                                          const LONG* senderProductIDs, LONG senderCount,
                                          const LONG* receiverProductIDs, LONG receiverCount, BOOL join,
                                          IPiperoPeer** peer);
}

namespace {

using qorvin::CPiperoPeer;

// AppID {367AC2EA-7275-42D2-BD5A-46890BCC5DAF}
const GUID kAppId = {0x367ac2ea, 0x7275, 0x42d2, {0xbd, 0x5a, 0x46, 0x89, 0x0b, 0xcc, 0x5d, 0xaf}};

// The server's only class: its CLSID, name and factory, which builds a CPiperoPeer through
// CreateComponent.
const qorvin::ClassEntry kClasses[] = {
    {&CLSID_PiperoPeer, L"PiperoPeer", &qorvin::CreateComponent<CPiperoPeer>, false},
};
// DllGetClassObject serves only the classes listed here, under this AppID.
const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

// Each row is a key under HKEY_CLASSES_ROOT, a value name (null for the key's default value), the
// value's text and a flag. %APPID%, %CLSID%, %LIBID% and %MODULE% are filled in by BuildRows.
const qorvin::RegistryRow kRows[] = {
    {L"AppID\\%APPID%", nullptr, L"Pipero", false},
    {L"AppID\\Pipero.DLL", L"AppID", L"%APPID%", false},
    {L"Pipero.PiperoPeer.1", nullptr, L"PiperoPeer Class", false},
    {L"Pipero.PiperoPeer.1\\CLSID", nullptr, L"%CLSID%", false},
    {L"Pipero.PiperoPeer", nullptr, L"PiperoPeer Class", false},
    {L"Pipero.PiperoPeer\\CLSID", nullptr, L"%CLSID%", false},
    {L"Pipero.PiperoPeer\\CurVer", nullptr, L"Pipero.PiperoPeer.1", false},
    {L"CLSID\\%CLSID%", nullptr, L"PiperoPeer Class", true},
    {L"CLSID\\%CLSID%\\ProgID", nullptr, L"Pipero.PiperoPeer.1", false},
    {L"CLSID\\%CLSID%\\VersionIndependentProgID", nullptr, L"Pipero.PiperoPeer", false},
    {L"CLSID\\%CLSID%\\Programmable", nullptr, nullptr, true},
    {L"CLSID\\%CLSID%\\InprocServer32", nullptr, L"%MODULE%", false},
    {L"CLSID\\%CLSID%\\InprocServer32", L"ThreadingModel", L"Apartment", false},
    {L"CLSID\\%CLSID%\\TypeLib", nullptr, L"%LIBID%", false},
};

// Registration and unregistration both build their rows here, so Remove sees the same keys that
// Apply wrote. The module path is also handed back because registering the type library needs it.
HRESULT BuildRows(qorvin::CRegistryRows* rows, std::wstring* modulePath) noexcept try {
  RETURN_IF_FAILED(qorvin::CComponentModule::Instance().Path(modulePath));
  return rows->Add(kRows, {{L"APPID", qorvin::GuidText(kAppId)},
                           {L"CLSID", qorvin::GuidText(CLSID_PiperoPeer)},
                           {L"LIBID", qorvin::GuidText(LIBID_PiperoLib)},
                           {L"MODULE", *modulePath}});
}
// Handler of the function-try-block, so nothing thrown while building the rows leaves this
// noexcept function.
CATCH_RETURN()

HRESULT CreateStartedPeer(LONG productID, BOOL isSender, BOOL isReceiver, const LONG* senderIDs, LONG senderCount,
                          const LONG* receiverIDs, LONG receiverCount, BOOL join, IPiperoPeer** peer) noexcept try {
  // A null out pointer fails before anything is built; clearing *peer leaves the caller with null
  // on every later failure.
  RETURN_HR_IF(E_POINTER, !peer);
  *peer = nullptr;
  // Built without an outer unknown; nothrow new gives null instead of throwing when memory runs
  // out.
  auto* object = new (std::nothrow) CPiperoPeer(nullptr);
  RETURN_HR_IF_NULL(E_OUTOFMEMORY, object);
  // The inner unknown carries the creation reference, which is dropped at the end whether or not
  // the caller got an interface. On failure that drop destroys the object.
  IUnknown* inner = object->InnerUnknown();
  HRESULT hr = object->FinalConstruct();
  if (SUCCEEDED(hr)) {
    // A missing list with a positive count adds nothing rather than reading from null.
    for (LONG i = 0; senderIDs && i < senderCount; ++i) object->AddSenderProductID(senderIDs[i]);
    // The product lists are added before StartHalves runs.
    for (LONG i = 0; receiverIDs && i < receiverCount; ++i) object->AddReceiverProductID(receiverIDs[i]);
    // A half that fails to start is not reported here: the peer is still returned, and its
    // isSender and isReceiver properties tell which halves started. A failed sender also means the
    // receiver is never tried.
    object->StartHalves(productID, isSender != FALSE, isReceiver != FALSE, join != FALSE);
    // The caller's reference comes from this query, and its result is the function's result.
    hr = inner->QueryInterface(IID_IPiperoPeer, reinterpret_cast<void**>(peer));
  }
  inner->Release();  // the creation reference
  return hr;
}
CATCH_RETURN()

}  // namespace

// Turning off thread notifications keeps DllMain from being called for each thread. A failed
// Attach makes the load fail.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    return qorvin::CComponentModule::Instance().Attach(instance) ? TRUE : FALSE;
  }
  // A non-null reserved pointer at detach means the process is ending, and Detach is skipped then.
  if (reason == DLL_PROCESS_DETACH && !reserved) qorvin::CComponentModule::Instance().Detach();
  return TRUE;
}

HRESULT STDAPICALLTYPE CreateIPCPeer(LONG productID, BOOL isSender, BOOL isReceiver, LONG senderProductID,
                                     LONG receiverProductID, BOOL join, IPiperoPeer** peer) {
  // Each single ID is passed as a one-element array.
  return CreateStartedPeer(productID, isSender, isReceiver, &senderProductID, 1, &receiverProductID, 1, join, peer);
}

HRESULT STDAPICALLTYPE CreateIPCPeerArray(LONG productID, BOOL isSender, BOOL isReceiver,
                                          const LONG* senderProductIDs, LONG senderCount,
                                          const LONG* receiverProductIDs, LONG receiverCount, BOOL join,
                                          IPiperoPeer** peer) {
  // Null arrays add no IDs, whatever count comes with them.
  return CreateStartedPeer(productID, isSender, isReceiver, senderProductIDs, senderCount, receiverProductIDs,
                           receiverCount, join, peer);
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  return qorvin::ServerGetClassObject(kServer, clsid, riid, ppv);
}

STDAPI DllCanUnloadNow() { return qorvin::ServerCanUnloadNow(); }

STDAPI DllRegisterServer() try {
  qorvin::CRegistryRows rows;
  std::wstring path;
  RETURN_IF_FAILED(BuildRows(&rows, &path));
  RETURN_IF_FAILED(rows.Apply(HKEY_CLASSES_ROOT));
  qorvin::com_ptr<ITypeLib> lib;
  HRESULT hr = qorvin::LoadEmbeddedTypeLib(lib.put());
  // Registers the type library embedded in this module under the module's own path.
  if (SUCCEEDED(hr)) hr = RegisterTypeLib(lib.get(), path.data(), nullptr);
  // If the type library fails, the rows just written are removed again, so registration either
  // fully succeeds or leaves no rows.
  if (FAILED(hr)) {
    (void)rows.Remove(HKEY_CLASSES_ROOT);
    return SELFREG_E_TYPELIB;
  }
  return S_OK;
}
CATCH_RETURN()

STDAPI DllUnregisterServer() try {
  qorvin::CRegistryRows rows;
  std::wstring path;
  RETURN_IF_FAILED(BuildRows(&rows, &path));
#if defined(_WIN64)
  const SYSKIND kind = SYS_WIN64;
#else
  const SYSKIND kind = SYS_WIN32;
#endif
  // Version 1.0, neutral locale, with the SYSKIND of this build. The result is checked only after
  // the rows are removed, so a type-library failure never leaves rows behind.
  const HRESULT typeLib = UnRegisterTypeLib(LIBID_PiperoLib, 1, 0, LOCALE_NEUTRAL, kind);
  const HRESULT hr = rows.Remove(HKEY_CLASSES_ROOT);
  // A failure to remove the rows takes precedence over any type-library result.
  RETURN_IF_FAILED(hr);
  // A library that was not registered is no failure of unregistration.
  if (FAILED(typeLib) && typeLib != TYPE_E_REGISTRYACCESS && typeLib != TYPE_E_LIBNOTREGISTERED) return typeLib;
  return S_OK;
}
CATCH_RETURN()
