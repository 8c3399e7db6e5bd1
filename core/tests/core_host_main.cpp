// core_test_host.exe: a process that hosts one game box core the way the skin does, for tests
// that need a process of their own (its command line, its exit). It prints every event it
// receives ("event <name> <param1> <param2>") and every statistic the core queues
// ("queued <url>"), flushing each line.
//
//   core_test_host.exe wait [core options...]  INIT, then pump messages for up to 60 s;
//                                              exit code 3 when nothing ended the process
//   core_test_host.exe init [core options...]  INIT, UNINIT, exit code 0
#include <windows.h>

#include <cstdio>
#include <string>

#include "com_ptr.h"
#include "lumora_core.h"
#include "stat_sender.h"
#include "variant_holders.h"

using namespace qorvin;

namespace {

std::string Narrow(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::string Show(const VARIANT& v) {
  VARIANT text;
  VariantInit(&text);
  if (V_VT(&v) == VT_EMPTY) return "-";
  std::string shown = "?";
  if (SUCCEEDED(VariantChangeType(&text, const_cast<VARIANT*>(&v), 0, VT_BSTR)))
    shown = Narrow(V_BSTR(&text) ? V_BSTR(&text) : L"");
  VariantClear(&text);
  return shown;
}

class PrintingSink final : public IDispatch {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, DIID__ILumoraCoreEvents)) {
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!params || params->cArgs != 3) return S_OK;
    std::printf("event %s %s %s\n", Show(params->rgvarg[2]).c_str(), Show(params->rgvarg[1]).c_str(),
                Show(params->rgvarg[0]).c_str());
    std::fflush(stdout);
    return S_OK;
  }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode != L"wait" && mode != L"init") return 2;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 2;
  CStatSender::Instance().SetObserver([](const std::wstring& url) {
    std::printf("queued %s\n", Narrow(url).c_str());
    std::fflush(stdout);
  });
  PrintingSink sink;
  com_ptr<ILumoraCore> core;
  if (FAILED(CreateComObject<CLumoraCore>(nullptr, IID_ILumoraCore, core.put_void()))) return 2;
  com_ptr<IConnectionPointContainer> container;
  com_ptr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (FAILED(core->QueryInterface(IID_IConnectionPointContainer, container.put_void())) ||
      FAILED(container->FindConnectionPoint(DIID__ILumoraCoreEvents, point.put())) ||
      FAILED(point->Advise(&sink, &cookie))) {
    return 2;
  }
  auto call = [&](const wchar_t* method) {
    unique_bstr name = unique_bstr::from(std::wstring(method));
    VARIANT none;
    VariantInit(&none);
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = core->call(name.get(), none, none, &result);
    VariantClear(&result);
    return hr;
  };
  std::printf("init %08lx\n", static_cast<unsigned long>(call(L"INIT")));
  std::fflush(stdout);
  if (mode == L"init") {
    call(L"UNINIT");
    point->Unadvise(cookie);
    return 0;
  }
  const ULONGLONG until = GetTickCount64() + 60000;
  while (GetTickCount64() < until) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
  return 3;
}
