// Handlers and method table of the frame's test-only component.
#include "frame_test_object.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "call_params.h"

namespace qorvin {

// Builds the name-to-handler rows once per instantiation; both call styles get the same seven
// names, each bound to that instantiation's own member functions.
template <CallStyle Style>
typename CFrameTestObjectT<Style>::Base::Methods::Table CFrameTestObjectT<Style>::MethodTable() noexcept {
  using T = CFrameTestObjectT<Style>;
  // Function-local static, so the row array outlives every call and the table made from it can
  // refer to it after MethodTable returns.
  static const typename Base::Row kRows[] = {
      {L"INIT", &T::Init},
      {L"COUNT", &T::Count},
      {L"ECHO", &T::Echo},
      {L"TYPEOF", &T::TypeOf},
      {L"FIRE", &T::Fire},
      {L"FIREDATA", &T::FireData},
      {L"FAIL", &T::Fail},
  };
  return Base::Methods::MakeTable(kRows);
}

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::Init(const VARIANT&, const VARIANT&, VARIANT* result) {
  // Pre-increment, so the first INIT reports 1 and COUNT afterwards reports the same 1.
  SetI4Result(result, ++initCalls_);
  return S_OK;
}

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::Count(const VARIANT&, const VARIANT&, VARIANT* result) {
  // COUNT refuses a call with no result slot, returning E_INVALIDARG rather than writing anywhere.
  if (!result) return E_INVALIDARG;
  SetI4Result(result, initCalls_);
  return S_OK;
}

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::Echo(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  return CopyResult(result, param1);
}

namespace {
// Renders a VARIANT's type number, plus its SCODE for VT_ERROR (type 10); for example,
// DISP_E_PARAMNOTFOUND gives "10:80020004". The longest text is 5 digits, a colon and 8 hex
// digits, well inside 32 characters.
std::wstring Describe(const VARIANT& v) {
  wchar_t text[32];
  if (V_VT(&v) == VT_ERROR) {
    swprintf(text, 32, L"%u:%08lx", static_cast<unsigned>(V_VT(&v)), static_cast<unsigned long>(V_ERROR(&v)));
  } else {
    swprintf(text, 32, L"%u", static_cast<unsigned>(V_VT(&v)));
  }
  return text;
}
}  // namespace

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::TypeOf(const VARIANT& param1, const VARIANT& param2, VARIANT* result) {
  return SetBstrResult(result, Describe(param1) + L"|" + Describe(param2));
}

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::Fire(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  std::wstring event;
  // A param1 that cannot be read as a string ends the call with ReadBstrParam's error, and no
  // event is raised.
  RETURN_IF_FAILED(ReadBstrParam(param1, &event));
  SetI4Result(result, this->Notify(event.c_str()));
  return S_OK;
}

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::FireData(const VARIANT& param1, const VARIANT& param2, VARIANT* result) {
  // Both parameters are handed to Notify by address, so the event carries them exactly as the
  // caller passed them.
  SetI4Result(result, this->Notify(L"Data", &param1, &param2));
  return S_OK;
}

template <CallStyle Style>
HRESULT CFrameTestObjectT<Style>::Fail(const VARIANT& param1, const VARIANT&, VARIANT* result) {
  LONG hr = 0;
  // Reading the code first means a non-I4 param1 fails before the result is ever written.
  RETURN_IF_FAILED(ReadI4Param(param1, &hr));
  RETURN_IF_FAILED(SetBstrResult(result, std::wstring(L"written")));
  // The result already holds "written" when a failing HRESULT is returned, so a caller can see
  // what becomes of a result written by a failing call.
  return static_cast<HRESULT>(hr);
}

// Explicit instantiation of both styles here, because the member definitions live only in this
// file and the header's two aliases need them to link.
template class CFrameTestObjectT<CallStyle::Standard>;
template class CFrameTestObjectT<CallStyle::FlashHall>;

}  // namespace qorvin
