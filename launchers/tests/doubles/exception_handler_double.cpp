// Test double of the outside crash handler ExceptionHandler.dll: records that it was loaded,
// that "OpenExceAccept" was called, and whether it was ever freed before the process ended.
#include <windows.h>

#include "call_log.h"

using namespace qorvin::testing::doubles;

extern "C" __declspec(dllexport) void WINAPI OpenExceAccept() { LogCall(L"OpenExceAccept"); }

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) {
    SetLogOwner(module);
    LogCall(L"ExceptionHandler loaded " + OwnPath());
  } else if (reason == DLL_PROCESS_DETACH && !reserved) {
    LogCall(L"ExceptionHandler freed");  // FreeLibrary, not the end of the process
  }
  return TRUE;
}
