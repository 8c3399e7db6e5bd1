// VelumTestComponent.dll: a small scripted component for the engine's tests, shaped like the
// system's components (one `call(method, param1, param2)` method, `Notify(event, param1,
// param2)` events through a connection point) but with behaviour the tests choose:
//   ECHO  raises Notify("Echo", param1, param2) at once and returns param1
//   LATER raises Notify("Later", param1, param2) from a timer, after the call has returned
//   FAIL  returns E_INVALIDARG
//   anything else returns S_FALSE with no result
// Method names are matched without regard to case; a parameter a caller leaves out counts as
// empty. Two coclasses share that behaviour:
//   "VelumTest.Component" is late-bound only, with neither class information nor a type
//     library, so the engine must find its events interface through the connection points;
//   "VelumTest.Dual" has a dual interface described by its embedded type library, as the
//     system's components do, so the engine can call it through its v-table.
// Registered under HKEY_CLASSES_ROOT by DllRegisterServer (Wine's COM does not look at the
// per-user classes). Everything runs on the UI thread of the process that created it.
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "test_component.h"  // from test_component.idl

namespace {

// {7B3E5A10-2C4D-4E8F-9A1B-3C5D7E9F1A2B}: the late-bound coclass.
constexpr CLSID kClsid = {0x7b3e5a10, 0x2c4d, 0x4e8f, {0x9a, 0x1b, 0x3c, 0x5d, 0x7e, 0x9f, 0x1a, 0x2b}};
// {7B3E5A14-2C4D-4E8F-9A1B-3C5D7E9F1A2B}: the dual coclass VelumTestDual.
constexpr CLSID kDualClsid = {0x7b3e5a14, 0x2c4d, 0x4e8f, {0x9a, 0x1b, 0x3c, 0x5d, 0x7e, 0x9f, 0x1a, 0x2b}};
// {7B3E5A11-2C4D-4E8F-9A1B-3C5D7E9F1A2B}: the events dispinterface (Notify), for both.
constexpr IID kEventsIid = {0x7b3e5a11, 0x2c4d, 0x4e8f, {0x9a, 0x1b, 0x3c, 0x5d, 0x7e, 0x9f, 0x1a, 0x2b}};

struct Registration {
  const wchar_t* clsid;
  const wchar_t* progId;
};
constexpr Registration kRegistrations[] = {
    {L"{7B3E5A10-2C4D-4E8F-9A1B-3C5D7E9F1A2B}", L"VelumTest.Component"},
    {L"{7B3E5A14-2C4D-4E8F-9A1B-3C5D7E9F1A2B}", L"VelumTest.Dual"},
};

HINSTANCE g_instance = nullptr;
std::atomic<LONG> g_objects{0};

// The dual interface's type information, loaded once from this module's TYPELIB resource.
ITypeInfo* DualTypeInfo() {
  static ITypeInfo* info = [] {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(g_instance, path, MAX_PATH);
    ITypeLib* library = nullptr;
    ITypeInfo* found = nullptr;
    if (SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, &library))) {
      library->GetTypeInfoOfGuid(IID_IVelumTestComponent, &found);
      library->Release();
    }
    return found;  // kept for the life of the process
  }();
  return info;
}

bool IsMissing(const VARIANT* v) {
  return V_VT(v) == VT_EMPTY || (V_VT(v) == VT_ERROR && V_ERROR(v) == DISP_E_PARAMNOTFOUND);
}

class Component;
std::vector<std::pair<UINT_PTR, Component*>> g_later;  // thread timers of LATER calls, each holding its object

class Component final : public IVelumTestComponent, public IConnectionPointContainer, public IConnectionPoint {
 public:
  explicit Component(bool dual) : dual_(dual) { ++g_objects; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || (dual_ && iid == IID_IVelumTestComponent)) {
      *out = static_cast<IVelumTestComponent*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *out = static_cast<IConnectionPointContainer*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch: the single method `call`, DISPID 1; the dual coclass dispatches through its
  // type information, the other by hand.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = dual_ && DualTypeInfo() ? 1 : 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    *info = nullptr;
    if (!dual_ || index != 0 || !DualTypeInfo()) return E_NOTIMPL;
    *info = DualTypeInfo();
    (*info)->AddRef();
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (dual_ && DualTypeInfo()) return DispGetIDsOfNames(DualTypeInfo(), names, count, ids);
    if (count != 1 || _wcsicmp(names[0], L"call") != 0) {
      for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
      return DISP_E_UNKNOWNNAME;
    }
    ids[0] = 1;
    return S_OK;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    if (dual_ && DualTypeInfo()) {
      return DispInvoke(static_cast<IVelumTestComponent*>(this), DualTypeInfo(), id, flags, params, result,
                        exception, argError);
    }
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (!params || params->cArgs < 1 || params->cArgs > 3) return DISP_E_BADPARAMCOUNT;
    const UINT n = params->cArgs;
    VARIANT* method = &params->rgvarg[n - 1];
    if (V_VT(method) != VT_BSTR) return DISP_E_TYPEMISMATCH;
    VARIANT empty;
    VariantInit(&empty);
    return Call(V_BSTR(method), n >= 2 ? &params->rgvarg[n - 2] : &empty,
                n >= 3 ? &params->rgvarg[n - 3] : &empty, result);
  }

  // IVelumTestComponent
  STDMETHODIMP call(BSTR method, VARIANT param1, VARIANT param2, VARIANT* result) override {
    return Call(method, &param1, &param2, result);
  }

  // IConnectionPointContainer: one connection point, which is this object itself.
  STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** out) override;
  STDMETHODIMP FindConnectionPoint(REFIID iid, IConnectionPoint** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != kEventsIid) return CONNECT_E_NOCONNECTION;
    *out = this;
    AddRef();
    return S_OK;
  }

  // IConnectionPoint
  STDMETHODIMP GetConnectionInterface(IID* iid) override {
    *iid = kEventsIid;
    return S_OK;
  }
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** out) override {
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override {
    IDispatch* events = nullptr;
    if (!sink || FAILED(sink->QueryInterface(kEventsIid, reinterpret_cast<void**>(&events)))) {
      return CONNECT_E_CANNOTCONNECT;
    }
    sinks_.push_back(events);
    *cookie = static_cast<DWORD>(sinks_.size());
    return S_OK;
  }
  STDMETHODIMP Unadvise(DWORD cookie) override {
    if (cookie == 0 || cookie > sinks_.size() || !sinks_[cookie - 1]) return CONNECT_E_NOCONNECTION;
    sinks_[cookie - 1]->Release();
    sinks_[cookie - 1] = nullptr;
    return S_OK;
  }
  STDMETHODIMP EnumConnections(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  ~Component() {
    for (IDispatch* sink : sinks_) {
      if (sink) sink->Release();
    }
    VariantClear(&laterParams_[0]);
    VariantClear(&laterParams_[1]);
    --g_objects;
  }

  HRESULT Call(BSTR method, VARIANT* p1, VARIANT* p2, VARIANT* result) {
    std::wstring name(method ? method : L"");
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    VARIANT empty;
    VariantInit(&empty);
    if (IsMissing(p1)) p1 = &empty;
    if (IsMissing(p2)) p2 = &empty;
    if (name == L"ECHO") {
      Raise(L"Echo", p1, p2);
      if (result) VariantCopy(result, p1);
      return S_OK;
    }
    if (name == L"LATER") {
      VariantCopy(&laterParams_[0], p1);
      VariantCopy(&laterParams_[1], p2);
      if (const UINT_PTR timer = SetTimer(nullptr, 0, 20, RaiseLater)) {
        AddRef();  // held until the event is raised
        g_later.emplace_back(timer, this);
      }
      return S_OK;
    }
    if (name == L"FAIL") return E_INVALIDARG;
    return S_FALSE;
  }

  // Raises Notify(event, p1, p2) on every connected sink, in connection order.
  void Raise(const wchar_t* event, VARIANT* p1, VARIANT* p2) {
    for (size_t i = 0; i < sinks_.size(); ++i) {
      IDispatch* sink = sinks_[i];
      if (!sink) continue;
      sink->AddRef();
      VARIANT args[3];
      VariantInit(&args[0]);
      VariantInit(&args[1]);
      VariantCopy(&args[0], p2);
      VariantCopy(&args[1], p1);
      V_VT(&args[2]) = VT_BSTR;
      V_BSTR(&args[2]) = SysAllocString(event);
      DISPPARAMS dp = {args, nullptr, 3, 0};
      VARIANT ignored;
      VariantInit(&ignored);
      sink->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, &ignored, nullptr, nullptr);
      VariantClear(&ignored);
      for (VARIANT& a : args) VariantClear(&a);
      sink->Release();
    }
  }

  static void CALLBACK RaiseLater(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    for (size_t i = 0; i < g_later.size(); ++i) {
      if (g_later[i].first != timer) continue;
      Component* self = g_later[i].second;
      g_later.erase(g_later.begin() + static_cast<std::ptrdiff_t>(i));
      self->Raise(L"Later", &self->laterParams_[0], &self->laterParams_[1]);
      self->Release();
      return;
    }
  }

  const bool dual_;
  std::atomic<ULONG> refs_{1};
  std::vector<IDispatch*> sinks_;  // slot = cookie - 1; null once unadvised
  VARIANT laterParams_[2] = {};
};

class PointEnum final : public IEnumConnectionPoints {
 public:
  explicit PointEnum(IConnectionPoint* point) : point_(point) {
    point_->AddRef();
    ++g_objects;
  }
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IEnumConnectionPoints) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Next(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    ULONG got = 0;
    if (count > 0 && !done_) {
      out[0] = point_;
      point_->AddRef();
      done_ = true;
      got = 1;
    }
    if (fetched) *fetched = got;
    return got == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP Reset() override {
    done_ = false;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumConnectionPoints**) override { return E_NOTIMPL; }

 private:
  ~PointEnum() {
    point_->Release();
    --g_objects;
  }
  std::atomic<ULONG> refs_{1};
  IConnectionPoint* point_;
  bool done_ = false;
};

STDMETHODIMP Component::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = new PointEnum(static_cast<IConnectionPoint*>(this));
  return S_OK;
}

class Factory final : public IClassFactory {
 public:
  explicit Factory(bool dual) : dual_(dual) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid != IID_IUnknown && iid != IID_IClassFactory) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Component* component = new Component(dual_);
    const HRESULT hr = component->QueryInterface(iid, out);
    component->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ++g_objects;
    } else {
      --g_objects;
    }
    return S_OK;
  }

 private:
  const bool dual_;
};

Factory g_factory(false);
Factory g_dualFactory(true);

bool SetKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (clsid == kClsid) return g_factory.QueryInterface(iid, out);
  if (clsid == kDualClsid) return g_dualFactory.QueryInterface(iid, out);
  *out = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() { return g_objects > 0 ? S_FALSE : S_OK; }

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(g_instance, path, MAX_PATH);
  for (const auto& r : kRegistrations) {
    const std::wstring clsidKey = std::wstring(L"CLSID\\") + r.clsid;
    const bool ok = SetKey(clsidKey, nullptr, r.progId) && SetKey(clsidKey + L"\\InprocServer32", nullptr, path) &&
                    SetKey(clsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
                    SetKey(clsidKey + L"\\ProgID", nullptr, r.progId) &&
                    SetKey(std::wstring(r.progId) + L"\\CLSID", nullptr, r.clsid);
    if (!ok) return SELFREG_E_CLASS;
  }
  return S_OK;
}

STDAPI DllUnregisterServer() {
  for (const auto& r : kRegistrations) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + r.clsid).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, r.progId);
  }
  return S_OK;
}
