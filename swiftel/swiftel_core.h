// CSwiftelCore: the flash game hall component (coclass `SwiftelLogic` of Swiftel.dll) on the
// scripted component frame. Scripts drive it through `call`, whose method names are looked up
// in the table that swiftel_core.cpp lists, and it answers through `Notify`.
// It follows the flash game hall's call style: an unknown method raises "ErroMethod" and
// `call` returns S_OK.
#pragma once

#include "swiftel.h"
#include "scripted_component.h"

namespace qorvin {

class CSwiftelCore final : public CScriptedComponent<CSwiftelCore, ISwiftelLogic, qorvin::CallStyle::FlashHall> {
 public:
  static constexpr const IID* kInterfaceIid = &IID_ISwiftelLogic;
  static constexpr const IID* kEventsIid = &DIID__ISwiftelEvents;
  static constexpr const CLSID* kClassId = &CLSID_SwiftelLogic;

  using CScriptedComponent::CScriptedComponent;

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;
};

}  // namespace qorvin
