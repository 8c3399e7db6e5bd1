// The data-name dictionary: one table per process of names with fixed non-negative DISPIDs,
// read once from the string tables of "DataID.dat" beside tabrix.dll. Every Tabrix object
// resolves these names after the type library's and before its own, so all objects of a
// process give them the same member numbers.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "member_names.h"

namespace tabrix {

// The process's dictionary; loaded on the first call (once, even when the file is missing or
// broken, in which case it stays empty). Never changes afterwards.
const NameTable& DataNames() noexcept;

// Adds the names of the RT_STRING resources of `module` to `table`: string n of block b is the
// name of DISPID n; empty strings are skipped and the first pair for a name or number wins.
void ReadDataNames(HMODULE module, NameTable* table);

}  // namespace tabrix
