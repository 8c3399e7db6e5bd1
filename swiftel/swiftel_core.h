// CSwiftelCore: the flash game hall component (coclass `SwiftelLogic` of Swiftel.dll) on the
// scripted component frame. Scripts drive it through `call`, whose method names are looked up
// in the table that swiftel_core.cpp lists, and it answers through `Notify`.
// It follows the flash game hall's call style: an unknown method raises "ErroMethod" and
// `call` returns S_OK, whatever a handler returns.
#pragma once

#include "swiftel.h"
#include "scripted_component.h"
#include "session_mute.h"

namespace qorvin {

class CSwiftelCore final : public CScriptedComponent<CSwiftelCore, ISwiftelLogic, qorvin::CallStyle::FlashHall> {
 public:
  static constexpr const IID* kInterfaceIid = &IID_ISwiftelLogic;
  static constexpr const IID* kEventsIid = &DIID__ISwiftelEvents;
  static constexpr const CLSID* kClassId = &CLSID_SwiftelLogic;

  using CScriptedComponent::CScriptedComponent;

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;

  // Handlers (one per row of the table).
  HRESULT Init(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Uninit(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetSpeed(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Pause(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT Resume(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;
  HRESULT SetMute(const VARIANT& p1, const VARIANT& p2, VARIANT* result) noexcept;

 private:
  audio::CSessionMute mute_;  // endpoints captured from INIT to UNINIT
};

}  // namespace qorvin
