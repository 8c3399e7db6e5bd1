// ZkDataToScript: hands a ZkData value to the skin's scripts. Strings become texts, integers
// 32-bit numbers, lists and maps new Tabrix objects (list elements at dense indexes, map entries
// under their keys, empty values left out). Containers more than five levels below the root
// arrive as null objects, which bounds the work a deep or cyclic-looking tree can cause.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "script_data_loader.h"
#include "zkdata.h"

namespace qorvin {

class ZkDataToScript {
 public:
  static constexpr int kMaxDepth = 5;

  // loader (not owned) makes the Tabrix objects and must outlive this object.
  explicit ZkDataToScript(ScriptDataLoader& loader, int depth = 0) noexcept : loader_(loader), depth_(depth) {}

  // Converts value into *result (cleared first; VT_EMPTY for an empty value). A container comes
  // back as VT_DISPATCH with one reference for the caller. Fails when a Tabrix object cannot be
  // made or the value cannot be read.
  [[nodiscard]] HRESULT Convert(IZkData* value, VARIANT* result) noexcept;

 private:
  HRESULT ConvertList(IZkData* value, IDispatch* target) noexcept;
  HRESULT ConvertMap(IZkData* value, IDispatch* target) noexcept;

  ScriptDataLoader& loader_;
  int depth_;
};

}  // namespace qorvin
