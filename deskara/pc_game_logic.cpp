// The method table of CPCGameLogic. Its methods arrive with the work on the PC game hall; until then
// every name is unknown to it.
#include "pc_game_logic.h"

namespace qorvin {

CPCGameLogic::Methods::Table CPCGameLogic::MethodTable() noexcept { return {}; }

}  // namespace qorvin
