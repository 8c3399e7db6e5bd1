// Lumora.dll, the COM server of the game box core: the DLL entry point and the exports
// around CLumoraCore, all fed by the module's one class table.
#include <windows.h>
#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "lumora_core.h"
#include "zkdata_library.h"

namespace {

// AppID {36866E2E-9511-49B4-872A-D1D310037F28}
const GUID kAppId = {0x36866e2e, 0x9511, 0x49b4, {0x87, 0x2a, 0xd1, 0xd3, 0x10, 0x03, 0x7f, 0x28}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_LumoraCore, L"LumoraCore", &qorvin::CreateComponent<qorvin::CLumoraCore>, false},
};

const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

// Process attach: the module's own request on the variant data library, held until the process
// ends (each core object adds and gives back one of its own).
[[maybe_unused]] const bool kVariantDataRequested = qorvin::ZkDataLibrary::Instance().Request();

}  // namespace

QORVIN_COMPONENT_SERVER_EXPORTS(kServer)
QORVIN_COMPONENT_SERVER_INSTALL_EXPORT(kServer)
