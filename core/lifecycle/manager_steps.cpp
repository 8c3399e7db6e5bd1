// The start-up and shutdown steps that belong to the core's managers. Each subsystem replaces
// its functions here with calls into its own manager (and moves them into its folder); until
// then the steps do nothing, and the methods of the subsystem answer E_NOTIMPL.
#include "lumora_core.h"

namespace qorvin {

// The hall peer holder (SUBINIT step 2, UNINIT step 4, the command line's hall start and
// "BringWndToTop") is in halls/core_halls.cpp.

// The game library, game information and icons (INIT step 4, timer 1004, messages 1025 and
// 7031, UNINIT steps 2 and 4) are in library/core_library.cpp.

// ---- hot games and drag-and-drop (INIT steps 4 and 8, UNINIT step 2) -----------------------
// InitHotGames and ClearHotGames are in hot/core_hot.cpp, InitDragDrop in dragdrop/core_dragdrop.cpp.

// ---- advertisements and tips (INIT steps 4 and 9, UNINIT steps 2 and 4) --------------------
// CreateAdManager, DestroyAdManager, InitTips and StopTips are in ads/core_ads.cpp.

}  // namespace qorvin
