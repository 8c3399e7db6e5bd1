// CPCGameLogic: the PC game hall component (coclass `PCGameLogic` of Deskara.dll) on the
// scripted component frame. Scripts drive it through `call`, whose method names are looked up
// in the table that pc_game_logic.cpp lists, and it answers through `Notify`.
#pragma once

#include "deskara.h"
#include "scripted_component.h"

namespace qorvin {

class CPCGameLogic final : public CScriptedComponent<CPCGameLogic, IPCGameLogic> {
 public:
  static constexpr const IID* kInterfaceIid = &IID_IPCGameLogic;
  static constexpr const IID* kEventsIid = &DIID__IPCGameLogicEvents;
  static constexpr const CLSID* kClassId = &CLSID_PCGameLogic;

  using CScriptedComponent::CScriptedComponent;

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;
};

}  // namespace qorvin
