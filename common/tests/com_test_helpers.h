// Test doubles and helpers shared by the frame's tests: an event sink that records every Notify
// it receives (and fails the test on any other call), and a few VARIANT builders.
#pragma once

#include <windows.h>

#include <ocidl.h>
#include <oleauto.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "variant_holders.h"

namespace qorvin::testing {

// One Invoke a sink received.
struct SinkCall {
  int sink = 0;
  DISPID id = 0;
  IID riid{};
  LCID lcid = 0;
  WORD flags = 0;
  UINT named = 0;
  bool hasResult = false;
  bool hasException = false;
  bool hasArgError = false;
  std::vector<unique_variant> args;  // rgvarg as received: [0] is the last argument
};

// A sink of a component's events interface. Answers IUnknown, IDispatch and `events` (unless
// told not to); Invoke records the call into the shared log, runs `onInvoke` if set, and
// returns `answer`.
class CRecordingSink final : public IDispatch {
 public:
  CRecordingSink(int id, const IID& events, std::vector<SinkCall>* log, HRESULT answer = S_OK,
                 bool answersEvents = true)
      : id_(id), events_(events), log_(log), answer_(answer), answersEvents_(answersEvents) {}

  std::function<void()> onInvoke;
  ULONG refs() const { return refs_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
        (answersEvents_ && IsEqualIID(riid, events_))) {
      AddRef();
      *ppv = static_cast<IDispatch*>(this);
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override { return --refs_; }  // lives on the test's stack
  STDMETHODIMP GetTypeInfoCount(UINT*) override {
    ADD_FAILURE() << "unexpected GetTypeInfoCount";
    return E_NOTIMPL;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override {
    ADD_FAILURE() << "unexpected GetTypeInfo";
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    ADD_FAILURE() << "unexpected GetIDsOfNames";
    return E_NOTIMPL;
  }
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    SinkCall call;
    call.sink = id_;
    call.id = id;
    call.riid = riid;
    call.lcid = lcid;
    call.flags = flags;
    call.named = params ? params->cNamedArgs : 0;
    call.hasResult = result != nullptr;
    call.hasException = exception != nullptr;
    call.hasArgError = argError != nullptr;
    for (UINT i = 0; params && i < params->cArgs; ++i) {
      unique_variant copy;
      EXPECT_EQ(S_OK, copy.copy_from(params->rgvarg[i]));
      call.args.push_back(std::move(copy));
    }
    log_->push_back(std::move(call));
    // A result the caller must clear.
    if (result) {
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = SysAllocString(L"sink result");
    }
    if (onInvoke) onInvoke();
    return answer_;
  }

 private:
  int id_;
  IID events_;
  std::vector<SinkCall>* log_;
  HRESULT answer_;
  bool answersEvents_;
  ULONG refs_ = 0;
};

inline unique_variant Bstr(const wchar_t* text) {
  unique_variant v;
  EXPECT_EQ(S_OK, v.set_bstr(text));
  return v;
}
inline unique_variant I4(LONG value) {
  unique_variant v;
  v.set_i4(value);
  return v;
}
// What a script's left-out optional parameter arrives as.
inline unique_variant Missing() {
  unique_variant v;
  V_VT(v.put()) = VT_ERROR;
  V_ERROR(v.get()) = DISP_E_PARAMNOTFOUND;
  return v;
}
inline std::wstring BstrOf(const VARIANT& v) {
  return V_VT(&v) == VT_BSTR && V_BSTR(&v) ? std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v))) : L"<not a BSTR>";
}

}  // namespace qorvin::testing
