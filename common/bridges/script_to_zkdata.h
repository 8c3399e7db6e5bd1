// ScriptToZkData: reads an object a script passed in (a Tabrix object, a script engine's own
// object or array, or a ZkData object) into a ZkData value. Named members become map entries
// (names in the thread's ANSI code page), numbered members list elements at their index; an
// object with both becomes a map in which the numbered members sit under their decimal index.
// Empty and null members are left out, true/false become 1/0, nested objects with members are
// read the same way down to sixteen levels below the root, deeper ones stay empty.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "zkdata_ref.h"

namespace qorvin {

class ScriptToZkData {
 public:
  static constexpr int kMaxDepth = 16;

  // module (not owned) makes the new ZkData values and must outlive this object.
  explicit ScriptToZkData(const ZkDataModule& module, int depth = 0) noexcept : module_(module), depth_(depth) {}

  // A new ZkData value read from object; empty when no value can be made or object is null.
  ZkDataRef Convert(IDispatch* object) noexcept;
  // Reads object into target (which it fills; it is expected to be empty). An object without
  // IDispatchEx leaves target as it is.
  [[nodiscard]] HRESULT ConvertInto(IDispatch* object, IZkData* target) noexcept;

 private:
  const ZkDataModule& module_;
  int depth_;
};

}  // namespace qorvin
