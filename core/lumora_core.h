// CLumoraCore: the game box core component (coclass `LumoraCore` of Lumora.dll) on the
// scripted component frame. Scripts drive it through `call`, whose method names are looked up
// in the table that lumora_core.cpp lists, and it answers through `Notify`.
#pragma once

#include "lumora.h"
#include "scripted_component.h"

namespace qorvin {

class CLumoraCore final : public CScriptedComponent<CLumoraCore, ILumoraCore> {
 public:
  static constexpr const IID* kInterfaceIid = &IID_ILumoraCore;
  static constexpr const IID* kEventsIid = &DIID__ILumoraCoreEvents;
  static constexpr const CLSID* kClassId = &CLSID_LumoraCore;

  using CScriptedComponent::CScriptedComponent;

  // The component's whole method table, one row per method.
  static Methods::Table MethodTable() noexcept;
};

}  // namespace qorvin
