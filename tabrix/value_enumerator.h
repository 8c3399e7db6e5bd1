// The enumerator that `_NewEnum` hands out: IEnumVARIANT over a snapshot of an object's values
// in ascending DISPID order, taken when the enumerator is made.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <memory>
#include <vector>

#include "variant_holders.h"

namespace tabrix {

using ValueSnapshot = std::vector<qorvin::unique_variant>;

// Takes over `values`; the new enumerator has one reference for the caller.
[[nodiscard]] HRESULT CreateValueEnumerator(std::shared_ptr<const ValueSnapshot> values,
                                            IEnumVARIANT** enumerator) noexcept;

}  // namespace tabrix
