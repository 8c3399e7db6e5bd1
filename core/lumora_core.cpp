// The method table of CLumoraCore. Its methods arrive with the work on the game box core; until then
// every name is unknown to it.
#include "lumora_core.h"

namespace qorvin {

CLumoraCore::Methods::Table CLumoraCore::MethodTable() noexcept { return {}; }

}  // namespace qorvin
