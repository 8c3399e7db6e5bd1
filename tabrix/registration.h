// Registration of tabrix.dll: the registry rows of both classes, their ProgIDs and the module's
// AppID as data, written by DllRegisterServer and removed again, row by row, by
// DllUnregisterServer; and the embedded type library.
#pragma once

#include <windows.h>

#include <string>

namespace tabrix {

// One value under HKEY_CLASSES_ROOT. A null `value` stands for a key that is only created.
// "%MODULE%" in a value is replaced by the DLL's full path.
struct RegistryRow {
  const wchar_t* key;
  const wchar_t* name;  // null: the key's default value
  const wchar_t* value;
};

// Writes every row; on a failure removes what was written and returns the error.
[[nodiscard]] HRESULT ApplyRows(const RegistryRow* rows, size_t count, const std::wstring& module) noexcept;
// Removes the rows' values, then each of their keys that is left empty. Keys or values that
// others added are kept, and so are the keys that hold them.
HRESULT RemoveRows(const RegistryRow* rows, size_t count) noexcept;

[[nodiscard]] HRESULT RegisterServer() noexcept;
[[nodiscard]] HRESULT UnregisterServer() noexcept;

}  // namespace tabrix
