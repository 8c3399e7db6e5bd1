// Test double of the outside UI engine Velum.dll. It answers to the engine's class and
// interface, records every call with its arguments, and behaves as the test's environment
// asks (read when each call is made):
//   QORVIN_TEST_VELUM_FAULT        "classobject": DllGetClassObject fails (still handing back a
//                                  class object, which the caller must release);
//                                  "createinstance": CreateInstance fails
//   QORVIN_TEST_VELUM_INITIALIZE   HRESULT that Initialize returns (default S_OK)
//   QORVIN_TEST_VELUM_EXIT         value that Run stores (default: Run stores nothing)
//   QORVIN_TEST_VELUM_WINDOW       Run creates a message-only window of this title and waits
//                                  for message 1026 on it
//   QORVIN_TEST_VELUM_WAIT_MS      how long Run waits (default 20 s with a window, else 0)
#include <windows.h>

#include <new>
#include <string>

#include "call_log.h"
#include "velum_engine.h"

using namespace qorvin::testing::doubles;

namespace {

HINSTANCE g_module = nullptr;

std::wstring Text(const wchar_t* s) { return s ? s : L"(null)"; }

// Waits for message 1026 posted to `window` (or to the thread, when `window` is null), up to
// `waitMs`; returns what happened.
std::wstring WaitForActivation(HWND window, DWORD waitMs) {
  const ULONGLONG deadline = GetTickCount64() + waitMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_USER + 2 && msg.hwnd == window) {
        return L"Run got 1026 wParam=" + std::to_wstring(msg.wParam) + L" lParam=" + std::to_wstring(msg.lParam);
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return L"Run timed out";
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

class Engine final : public IVelumEngine {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IVelumEngine) {
      *object = static_cast<IVelumEngine*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      LogCall(L"Engine destroyed");
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE Initialize() override {
    const HRESULT hr = static_cast<HRESULT>(EnvNumber(L"QORVIN_TEST_VELUM_INITIALIZE", S_OK));
    wchar_t text[16];
    wsprintfW(text, L"0x%08X", static_cast<unsigned>(hr));
    LogCall(std::wstring(L"Initialize -> ") + text);
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LoadSkin(LPCWSTR skinPackage, LPCWSTR layoutFile) override {
    LogCall(L"LoadSkin " + Text(skinPackage) + L" | " + Text(layoutFile));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Run(LONG* exitValue) override {
    if (!exitValue) {
      LogCall(L"Run null");
      return E_POINTER;
    }
    LogCall(L"Run preset=" + std::to_wstring(*exitValue));
    const std::wstring title = EnvText(L"QORVIN_TEST_VELUM_WINDOW");
    HWND window = nullptr;
    if (!title.empty()) {
      WNDCLASSW wc = {};
      wc.lpfnWndProc = DefWindowProcW;
      wc.hInstance = g_module;
      wc.lpszClassName = L"VelumDoubleWindow";
      RegisterClassW(&wc);
      window = CreateWindowExW(0, wc.lpszClassName, title.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
      LogCall(window ? L"Run window ready" : L"Run window failed");
    }
    const DWORD waitMs = static_cast<DWORD>(EnvNumber(L"QORVIN_TEST_VELUM_WAIT_MS", window ? 20000 : 0));
    if (window || waitMs) LogCall(WaitForActivation(window, waitMs));
    if (window) DestroyWindow(window);
    const std::wstring stored = EnvText(L"QORVIN_TEST_VELUM_EXIT");
    if (!stored.empty()) {
      *exitValue = EnvNumber(L"QORVIN_TEST_VELUM_EXIT", 0);
      LogCall(L"Run stores " + std::to_wstring(*exitValue));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBasePath(LPCWSTR baseFolder) override {
    LogCall(L"SetBasePath " + Text(baseFolder));
    return S_OK;
  }

 private:
  LONG refs_ = 1;
};

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      LogCall(L"Factory destroyed");
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    LogCall(std::wstring(L"CreateInstance outer=") + (outer ? L"set " : L"null ") + GuidText(iid));
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (EnvText(L"QORVIN_TEST_VELUM_FAULT") == L"createinstance") return E_OUTOFMEMORY;
    Engine* engine = new (std::nothrow) Engine;
    if (!engine) return E_OUTOFMEMORY;
    const HRESULT hr = engine->QueryInterface(iid, object);
    engine->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  LONG refs_ = 1;
};

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  LogCall(L"DllGetClassObject " + GuidText(clsid) + L" " + GuidText(iid));
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_VelumEngine) return CLASS_E_CLASSNOTAVAILABLE;
  Factory* factory = new (std::nothrow) Factory;
  if (!factory) return E_OUTOFMEMORY;
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  if (SUCCEEDED(hr) && EnvText(L"QORVIN_TEST_VELUM_FAULT") == L"classobject") hr = E_UNEXPECTED;  // *object stays set
  return hr;
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    SetLogOwner(module);
    LogCall(L"Velum loaded " + OwnPath());
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {
    LogCall(L"Velum freed");  // FreeLibrary, not the end of the process
  }
  return TRUE;
}
