// The class objects of tabrix.dll: an ordinary factory for Tabrix and the singleton factory
// of DataCenter, and the data centre as the objects themselves reach it.
#pragma once

#include <windows.h>
#include <oaidl.h>

namespace tabrix {

// DllGetClassObject's answer.
[[nodiscard]] HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) noexcept;

// The process's data centre, obtained from the module's own DataCenter class object.
[[nodiscard]] HRESULT GetDataCenter(IDispatch** dataCenter) noexcept;

// Drops the singleton when the DLL is unloaded.
void ReleaseDataCenter() noexcept;

}  // namespace tabrix
