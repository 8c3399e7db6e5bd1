// Version texts of a module file from the fixed part of its version resource.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin {

// "%d.%d.%d.%d" from the product version (most significant 16-bit part first). False, with
// `text` untouched, when the file has no version resource.
bool GetModuleProductVersion(const std::wstring& path, std::wstring* text);
// The same from the file version.
bool GetModuleFileVersion(const std::wstring& path, std::wstring* text);

// Full path of the module that holds `address` (a function or static of that module); empty on
// failure.
std::wstring ModulePathOf(const void* address);
// Its folder with a trailing backslash.
std::wstring ModuleFolderOf(const void* address);

}  // namespace qorvin
