// The game box core as the owner of the process-wide module update: it raises the update's
// events to the skin through the core's Notify and turns the service's answer into a script
// object. Each core holds one; when the core goes away, the module update forgets it, so a
// late download notification never reaches a destroyed core.
#pragma once

#include "module_update.h"

namespace qorvin {

class CLumoraCore;

class CoreUpdateOwner final : public core::ModuleUpdateOwner {
 public:
  explicit CoreUpdateOwner(CLumoraCore* core) noexcept : core_(core) {}
  ~CoreUpdateOwner();
  CoreUpdateOwner(const CoreUpdateOwner&) = delete;
  CoreUpdateOwner& operator=(const CoreUpdateOwner&) = delete;

  void RaiseUpdateEvent(const wchar_t* event, const VARIANT* param1, const VARIANT* param2) override;
  void AnswerToScript(const ZkDataRef& answer, VARIANT* result) override;

 private:
  CLumoraCore* core_;  // the core that holds this object
};

}  // namespace qorvin
