// Helpers of the tabrix.dll tests: the DLL loaded by path (the way the components load it),
// objects made through its own DllGetClassObject, and short forms of the IDispatchEx calls a
// script engine makes.
#pragma once

#include <windows.h>
#include <dispex.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_ptr.h"
#include "result_macros.h"
#include "tabrix.h"
#include "test_paths.h"
#include "variant_holders.h"

namespace tabrix_test {

using qorvin::com_ptr;
using qorvin::unique_bstr;
using qorvin::unique_variant;

// A tabrix.dll loaded by full path and released again with FreeLibrary.
class LoadedTabrix {
 public:
  explicit LoadedTabrix(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
  // Frees only when the load succeeded; a failed LoadLibraryW leaves module_ null, and module() is
  // how a test sees that.
  ~LoadedTabrix() {
    if (module_) FreeLibrary(module_);
  }
  // Copying is deleted so each successful load is matched by exactly one FreeLibrary.
  LoadedTabrix(const LoadedTabrix&) = delete;
  LoadedTabrix& operator=(const LoadedTabrix&) = delete;

  HMODULE module() const { return module_; }
  template <typename F>
  F Export(const char* name) const {
    // GetProcAddress returns null for a missing export, so the returned function pointer is null
    // and must be checked before calling it.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  HRESULT ClassObject(REFCLSID clsid, com_ptr<IClassFactory>& factory) const {
    // DllGetClassObject is looked up again on every call; a missing export turns into
    // E_NOINTERFACE instead of a call through null.
    const auto get = Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    if (!get) return E_NOINTERFACE;
    return get(clsid, IID_IClassFactory, factory.put_void());
  }
  HRESULT CanUnloadNow() const { return Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow")(); }

  com_ptr<IDispatchEx> NewTabrix() const {
    com_ptr<IClassFactory> factory;
    com_ptr<IDispatchEx> object;
    if (SUCCEEDED(ClassObject(CLSID_Tabrix, factory))) {
      // Created with no outer object and asked directly for IDispatchEx; CreateInstance's HRESULT
      // is dropped, so any failure shows up only as a null result.
      factory->CreateInstance(nullptr, __uuidof(IDispatchEx), object.put_void());
    }
    return object;
  }
  com_ptr<IDispatchEx> DataCenter() const {
    com_ptr<IClassFactory> factory;
    com_ptr<IDispatchEx> object;
    // Same path as NewTabrix, but through the CLSID_DataCenter class object.
    if (SUCCEEDED(ClassObject(CLSID_DataCenter, factory))) {
      factory->CreateInstance(nullptr, __uuidof(IDispatchEx), object.put_void());
    }
    return object;
  }

 private:
  HMODULE module_;
};

// The tabrix.dll of the build, beside the test program; stays loaded for the whole run.
inline const LoadedTabrix& BuiltTabrix() {
  // Built on the first call and never deleted, so no static destructor runs FreeLibrary at exit
  // and the DLL stays mapped until the process ends.
  static LoadedTabrix* loaded = new LoadedTabrix(qorvin::testing::ModuleDir() + L"tabrix.dll");
  return *loaded;
}

// Returns a plain VARIANT that owns nothing, so the caller need not clear it.
inline VARIANT I4(LONG value) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return v;
}

inline unique_variant Text(const std::wstring& text) {
  unique_variant v;
  // A failed set_bstr is recorded as a test failure, and the variant is returned anyway so the
  // test can go on.
  EXPECT_EQ(S_OK, v.set_bstr(text));
  return v;
}

inline unique_variant Object(IDispatch* object) {
  unique_variant v;
  // `object` must be non-null because it is dereferenced here without a check.
  object->AddRef();
  v.set_dispatch(object);
  return v;
}

// GetDispID as a script engine calls it; DISPID_UNKNOWN when it fails.
inline DISPID IdOf(IDispatchEx* object, const std::wstring& name, DWORD grfdex = fdexNameEnsure,
                   HRESULT* result = nullptr) {
  const unique_bstr text = unique_bstr::from(name);
  DISPID id = 12345;
  const HRESULT hr = object->GetDispID(text.get(), grfdex, &id);
  // Passing `result` lets a caller such as Get keep the real HRESULT instead of just
  // DISPID_UNKNOWN.
  if (result) *result = hr;
  return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

// GetIDsOfNames for one name; DISPID_UNKNOWN when it fails.
inline DISPID NameToId(IDispatch* object, const std::wstring& name) {
  // GetIDsOfNames takes a non-const LPOLESTR array, so the name is copied into a writable buffer
  // first.
  std::wstring copy = name;
  LPOLESTR names[] = {&copy[0]};
  DISPID id = 12345;
  const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  return SUCCEEDED(hr) ? id : DISPID_UNKNOWN;
}

inline HRESULT PutId(IDispatchEx* object, DISPID id, const VARIANT& value) {
  // This is a shallow copy handed to InvokeEx as an argument, so the caller keeps ownership of
  // anything the value points to.
  VARIANT arg = value;
  DISPID put = DISPID_PROPERTYPUT;
  // Automation requires a property put to carry its one argument as the named argument
  // DISPID_PROPERTYPUT.
  DISPPARAMS params = {&arg, &put, 1, 1};
  return object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

inline HRESULT Put(IDispatchEx* object, const std::wstring& name, const VARIANT& value) {
  // When the name cannot be resolved, DISPID_UNKNOWN is passed on and InvokeEx's error is what Put
  // returns.
  return PutId(object, IdOf(object, name), value);
}

inline HRESULT GetId(IDispatchEx* object, DISPID id, unique_variant& value) {
  DISPPARAMS none = {};
  return object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.put(), nullptr,
                          nullptr);
}

// A member read by name as a script reads it; VT_ERROR holding the HRESULT when it fails.
inline unique_variant Get(IDispatchEx* object, const std::wstring& name) {
  unique_variant value;
  HRESULT hr = E_FAIL;
  // grfdex 0 means a read never creates the member, so reading an unknown name fails here.
  const DISPID id = IdOf(object, name, 0, &hr);
  if (SUCCEEDED(hr)) hr = GetId(object, id, value);
  if (FAILED(hr)) {
    // Failures are stored in the variant itself; for example, a missing name yields VT_ERROR
    // holding GetDispID's HRESULT.
    V_VT(value.put()) = VT_ERROR;
    V_ERROR(value.get()) = hr;
  }
  return value;
}

inline LONG GetI4(IDispatchEx* object, const std::wstring& name) {
  const unique_variant value = Get(object, name);
  EXPECT_EQ(VT_I4, value.vt()) << "member " << std::string(name.begin(), name.end());
  // -12345 only marks a value that was not VT_I4; the EXPECT above has already failed the test.
  return value.vt() == VT_I4 ? V_I4(value.get()) : -12345;
}

inline std::wstring GetText(IDispatchEx* object, const std::wstring& name) {
  const unique_variant value = Get(object, name);
  // The length comes from SysStringLen, so embedded null characters are kept.
  return value.vt() == VT_BSTR ? std::wstring(V_BSTR(value.get()), SysStringLen(V_BSTR(value.get())))
                               : L"<not a string>";
}

inline LONG Length(IDispatchEx* object) { return GetI4(object, L"length"); }
inline LONG Count(IDispatchEx* object) { return GetI4(object, L"Count"); }

// Member DISPIDs in enumeration order.
inline std::vector<DISPID> Ids(IDispatchEx* object) {
  std::vector<DISPID> ids;
  DISPID id = DISPID_STARTENUM;
  while (object->GetNextDispID(fdexEnumAll, id, &id) == S_OK && ids.size() < 1000) ids.push_back(id);
  return ids;
}

// Member names in enumeration order, as for-in sees them.
inline std::vector<std::wstring> Names(IDispatchEx* object) {
  std::vector<std::wstring> names;
  for (DISPID id : Ids(object)) {
    unique_bstr name;
    // A member whose name cannot be read still gets an entry, so the result lines up index by
    // index with Ids.
    names.push_back(SUCCEEDED(object->GetMemberName(id, name.put())) ? name.str() : L"<no name>");
  }
  return names;
}

// Calls a method by DISPID with positional arguments given in script order.
inline HRESULT Call(IDispatchEx* object, DISPID id, std::vector<VARIANT> args, unique_variant& result,
                    WORD flags = DISPATCH_METHOD) {
  // Automation passes rgvarg last argument first, so args {a, b} are sent as {b, a}.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // No named arguments are passed; the VARIANTs are shallow copies that the caller still owns.
  DISPPARAMS params = {reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  return object->InvokeEx(id, LOCALE_USER_DEFAULT, flags, &params, result.put(), nullptr, nullptr);
}
inline HRESULT Call(IDispatchEx* object, DISPID id, std::vector<VARIANT> args) {
  unique_variant ignored;
  return Call(object, id, std::move(args), ignored);
}

inline com_ptr<IDispatchEx> AsDispatchEx(const unique_variant& value) {
  com_ptr<IDispatchEx> object;
  // Anything other than a non-null VT_DISPATCH value gives a null pointer.
  if (value.vt() == VT_DISPATCH && V_DISPATCH(value.get())) {
    V_DISPATCH(value.get())->QueryInterface(__uuidof(IDispatchEx), object.put_void());
  }
  return object;
}

inline com_ptr<IUnknown> Identity(IUnknown* object) {
  com_ptr<IUnknown> identity;
  // Querying IID_IUnknown returns the COM identity, so comparing two results tells whether two
  // interface pointers belong to the same object.
  if (object) object->QueryInterface(IID_IUnknown, identity.put_void());
  return identity;
}

}  // namespace tabrix_test
