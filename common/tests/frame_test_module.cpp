// FrameTestComponent.dll: the test-only component's COM server, a shell like the shipping ones
// (entry point and exports fed by one class table, here with two classes).
#include <windows.h>

#include <olectl.h>

#include <iterator>

#include "component_module.h"
#include "component_server.h"
#include "frame_test_object.h"

namespace {

// AppID {B6A43078-C3F8-414F-AC72-4050CEB8F23A}
const GUID kAppId = {0xb6a43078, 0xc3f8, 0x414f, {0xac, 0x72, 0x40, 0x50, 0xce, 0xb8, 0xf2, 0x3a}};

const qorvin::ClassEntry kClasses[] = {
    {&CLSID_FrameTestObject, L"FrameTestObject", &qorvin::CreateComponent<qorvin::CFrameTestObject>, false},
    {&CLSID_FrameTestFlashObject, L"FrameTestFlashObject", &qorvin::CreateComponent<qorvin::CFrameTestFlashObject>,
     true},
};

const qorvin::ServerDescription kServer = {&kAppId, kClasses, std::size(kClasses)};

}  // namespace

QORVIN_COMPONENT_SERVER_EXPORTS(kServer)
QORVIN_COMPONENT_SERVER_INSTALL_EXPORT(kServer)
