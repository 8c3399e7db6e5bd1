// The method table of CSwiftelCore. Its methods arrive with the work on the flash game hall; until then
// every name is unknown to it.
#include "swiftel_core.h"

namespace qorvin {

CSwiftelCore::Methods::Table CSwiftelCore::MethodTable() noexcept { return {}; }

}  // namespace qorvin
