// Snapshots of the flash game: the client area of the first child of the top-level window under
// the mouse cursor (in the flash window that child is the game's view), written as a 24-bit BMP
// file in the screenshot folder under the first free name "<prefix>_<year><month><day>_<n>.bmp".
#pragma once

#include <windows.h>

#include <string>

namespace qorvin::flash {

// Captures the window as the summary says into `folder` (created when missing) and returns the
// file's path. Fails when there is no window, the prefix could name a path, or the file cannot
// be written (nothing is left behind then).
[[nodiscard]] HRESULT TakeSnapshot(const std::wstring& folder, const std::wstring& prefix, std::wstring* file) noexcept;

// Writes the client area of `window` as such a BMP file at `path` (the file must not exist).
[[nodiscard]] HRESULT WriteWindowBitmap(HWND window, const std::wstring& path) noexcept;

}  // namespace qorvin::flash
