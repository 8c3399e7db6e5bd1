// Loading the two outside libraries a launcher relies on, by full path and never through the
// registry: the UI engine, whose object is made through its DllGetClassObject and IClassFactory,
// and the crash handler, which is armed once through its "OpenExceAccept" export. Neither
// library is ever freed: the engine runs the process's UI and the crash handler must stay armed
// until the process ends.
#pragma once

#include <windows.h>

#include "velum_engine.h"

namespace qorvin::launcher {

// Loads the engine library at `enginePath` and creates the engine object into `*engine` (the
// caller owns the reference). E_POINTER for a null `engine`; E_FAIL when the library, its
// DllGetClassObject or the class object cannot be had; otherwise CreateInstance's own result.
// A success that hands back no object is reported as E_NOINTERFACE.
[[nodiscard]] HRESULT CreateEngineObject(const wchar_t* enginePath, IVelumEngine** engine) noexcept;

// Loads the crash handler at `handlerPath` and calls its "OpenExceAccept" once. A missing
// library or export is not an error: the launcher goes on without a crash handler.
void HookCrashHandler(const wchar_t* handlerPath) noexcept;

}  // namespace qorvin::launcher
