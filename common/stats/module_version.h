// Version texts of a module file from the fixed part of its version resource.
#pragma once

#include <windows.h>

#include <string>

#include "module_path.h"  // ModulePathOf, ModuleFolderOf: where the version is read from

namespace qorvin {

// "%d.%d.%d.%d" from the product version (most significant 16-bit part first). False, with
// `text` untouched, when the file has no version resource.
bool GetModuleProductVersion(const std::wstring& path, std::wstring* text);
// The same from the file version.
bool GetModuleFileVersion(const std::wstring& path, std::wstring* text);

}  // namespace qorvin
