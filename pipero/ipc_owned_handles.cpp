// The set of data-block handles the transport holds in this process (see ipc_owned_handles.h).
#include "ipc_owned_handles.h"

#include <mutex>
#include <set>

#include "ipc_lock.h"

namespace qorvin::ipc {

namespace {

struct OwnedHandles {
  CriticalSection lock;
  std::set<HANDLE> handles;
};

OwnedHandles& Owned() {
  static OwnedHandles* owned = new OwnedHandles();  // deliberately never destroyed: halves may outlive statics
  return *owned;
}

}  // namespace

bool ClaimOwnedHandle(HANDLE handle) noexcept {
  if (handle == nullptr) return false;
  try {
    OwnedHandles& owned = Owned();
    std::lock_guard<CriticalSection> hold(owned.lock);
    return owned.handles.insert(handle).second;
  } catch (...) {
    return false;
  }
}

void ForgetOwnedHandle(HANDLE handle) noexcept {
  if (handle == nullptr) return;
  OwnedHandles& owned = Owned();
  std::lock_guard<CriticalSection> hold(owned.lock);
  owned.handles.erase(handle);
}

}  // namespace qorvin::ipc
