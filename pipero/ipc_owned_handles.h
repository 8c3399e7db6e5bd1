// The data-block handles that the transport holds in this process: every sender's own block and
// every block a receiver took over from a sender. A channel notice names a handle by its value
// alone, so a receiver refuses any value that is already one of these; otherwise a forged notice
// could make it adopt, and later close, a handle that another half of this process owns.
#pragma once

#include <windows.h>

namespace qorvin::ipc {

// Records `handle` as held; false when it already is (or is null).
[[nodiscard]] bool ClaimOwnedHandle(HANDLE handle) noexcept;
// Forgets `handle`; call before closing it.
void ForgetOwnedHandle(HANDLE handle) noexcept;

}  // namespace qorvin::ipc
