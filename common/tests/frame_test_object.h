// The frame's test-only component: CFrameTestObject (standard call style) and
// CFrameTestFlashObject (the flash game hall's) share this class template and its method
// table, whose handlers count calls, echo and describe their parameters, raise events and fail
// on request, so tests can watch the frame from outside through COM alone.
#pragma once

#include "frame_test_component.h"
#include "scripted_component.h"

namespace qorvin {

template <CallStyle Style>
class CFrameTestObjectT final : public CScriptedComponent<CFrameTestObjectT<Style>, IFrameTestObject, Style> {
  using Base = CScriptedComponent<CFrameTestObjectT<Style>, IFrameTestObject, Style>;

 public:
  static constexpr const IID* kInterfaceIid = &IID_IFrameTestObject;
  static constexpr const IID* kEventsIid = &DIID__IFrameTestEvents;
  static constexpr const CLSID* kClassId =
      Style == CallStyle::Standard ? &CLSID_FrameTestObject : &CLSID_FrameTestFlashObject;

  using Base::Base;

  static typename Base::Methods::Table MethodTable() noexcept;

 private:
  // INIT: counts the call; result = the count so far.
  HRESULT Init(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  // COUNT: result = the number of INIT calls; needs a result slot.
  HRESULT Count(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  // ECHO: result = a copy of param1.
  HRESULT Echo(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  // TYPEOF: result = "<vt1>|<vt2>", a VT_ERROR as "10:<scode in hex>".
  HRESULT TypeOf(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  // FIRE: raises the event named by param1 without data; result = the raise's HRESULT.
  HRESULT Fire(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  // FIREDATA: raises "Data" with param1 and param2; result = the raise's HRESULT.
  HRESULT FireData(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  // FAIL: writes "written" into the result, then returns param1 (VT_I4) as its HRESULT.
  HRESULT Fail(const VARIANT& param1, const VARIANT& param2, VARIANT* result);

  LONG initCalls_ = 0;
};

using CFrameTestObject = CFrameTestObjectT<CallStyle::Standard>;
using CFrameTestFlashObject = CFrameTestObjectT<CallStyle::FlashHall>;

}  // namespace qorvin
