// ScriptObjectEntries: reading and writing an entry of a script object by a numeric index. A
// Tabrix object (answers ITabrix) is addressed through its own index DISPIDs. On any other
// object (a script engine's own objects and arrays) a non-negative index is the member named
// by the index in decimal, and a negative index is first turned into a member name by the data
// centre, whose names carry the negative DISPIDs the components use.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include "script_data_loader.h"

namespace qorvin {

class ScriptObjectEntries {
 public:
  // loader (not owned) must outlive this object; it supplies the data centre.
  explicit ScriptObjectEntries(ScriptDataLoader& loader) noexcept : loader_(loader) {}

  // The entry's value into *value (cleared first); DISP_E_MEMBERNOTFOUND or
  // DISP_E_UNKNOWNNAME when there is none.
  [[nodiscard]] HRESULT Get(IDispatch* object, LONG index, VARIANT* value) noexcept;
  // Stores a copy of value as the entry, creating the member where the object allows it.
  [[nodiscard]] HRESULT Put(IDispatch* object, LONG index, const VARIANT& value) noexcept;

 private:
  HRESULT Resolve(IDispatch* object, LONG index, bool create, DISPID* id) noexcept;

  ScriptDataLoader& loader_;
};

}  // namespace qorvin
