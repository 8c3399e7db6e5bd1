// Swiftel.dll, the COM server of the flash game hall: the DLL entry point and the exports
// around CSwiftelCore, all fed by the module's one class table.
#include <windows.h>
#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "swiftel_core.h"

namespace {

// AppID {12BE0818-D11E-493E-BD2E-D32E8247AE8F}
const GUID kAppId = {0x12be0818, 0xd11e, 0x493e, {0xbd, 0x2e, 0xd3, 0x2e, 0x82, 0x47, 0xae, 0x8f}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_SwiftelLogic, L"SwiftelLogic", &qorvin::CreateComponent<qorvin::CSwiftelCore>, true},
};

const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

}  // namespace

QORVIN_COMPONENT_SERVER_EXPORTS(kServer)
