// Calling a component's `call(method, param1, param2)` so that the script learns the method's
// own HRESULT. Through IDispatch::Invoke the type library's dispatcher turns every success code
// into S_OK, so an S_FALSE ("no such method") would be lost; for a dual interface the call goes
// through its v-table instead (DispCallFunc, with the slot and parameter types checked against
// the type information). Components without a dual `call` are invoked through IDispatch.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

namespace qorvin::velum {

// Calls `method` with the first `count` (0 to 2) of `params`; the parameters left out arrive as
// optional parameters do (VT_ERROR, DISP_E_PARAMNOTFOUND). Sets `*methodResult` to the
// component's HRESULT and `*result` to its result. Returns a failure only when the component
// could not be called at all (no `call` member), with `*methodResult` set to that failure too.
HRESULT CallComponent(IDispatch* component, const std::wstring& method, const VARIANT* params, UINT count,
                      VARIANT* result, HRESULT* methodResult) noexcept;

}  // namespace qorvin::velum
