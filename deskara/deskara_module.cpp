// Deskara.dll, the COM server of the PC game hall: the DLL entry point and the exports
// around CPCGameLogic, all fed by the module's one class table.
#include <windows.h>
#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "pc_game_logic.h"
#include "zkdata_library.h"

namespace {

// AppID {45FEF0B3-7BB8-4D46-A50A-FAB6D9503E84}
const GUID kAppId = {0x45fef0b3, 0x7bb8, 0x4d46, {0xa5, 0x0a, 0xfa, 0xb6, 0xd9, 0x50, 0x3e, 0x84}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_PCGameLogic, L"PCGameLogic", &qorvin::CreateComponent<qorvin::CPCGameLogic>, false},
};

const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

// Process attach: the module's own request on the variant data library, held until the process
// ends (each component object adds and gives back one of its own).
[[maybe_unused]] const bool kVariantDataRequested = qorvin::ZkDataLibrary::Instance().Request();

}  // namespace

QORVIN_COMPONENT_SERVER_EXPORTS(kServer)
QORVIN_COMPONENT_SERVER_INSTALL_EXPORT(kServer)
