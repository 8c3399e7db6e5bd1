// Copying of Tabrix objects: the one algorithm behind New, Clone, Copy and `new obj(mode)`.
// Members are walked through IDispatchEx and re-created by name in a new plain Tabrix, so names
// get new DISPIDs there while numbers and data names keep theirs.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace tabrix {

enum class CopyMode {
  kEmpty = 0,    // a new empty object
  kShallow = 1,  // members copied; nested objects shared
  kDeep = 2,     // nested Tabrix objects copied the same way; other objects shared
};

// Copies `source` into `result` (an [out] VARIANT): an object that is a Tabrix becomes a new
// plain Tabrix made with `mode`; any other value is a plain VariantCopy.
[[nodiscard]] HRESULT CopyValue(const VARIANT& source, CopyMode mode, VARIANT* result) noexcept;

}  // namespace tabrix
