// Registration of tabrix.dll: the registry rows of both classes, their ProgIDs and the module's
// AppID as data, written by DllRegisterServer and removed again, row by row, by
// DllUnregisterServer; and the embedded type library.
#pragma once

#include <windows.h>

namespace tabrix {

[[nodiscard]] HRESULT RegisterServer() noexcept;
[[nodiscard]] HRESULT UnregisterServer() noexcept;

}  // namespace tabrix
