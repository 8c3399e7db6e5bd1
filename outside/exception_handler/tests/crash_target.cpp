// Test program: arms ExceptionHandler.dll from its own folder, as a launcher does, and then
// crashes with an access violation. Exits with 3 when the handler cannot be armed.
#include <windows.h>

#include <string>

int wmain() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring handler = path;
  handler = handler.substr(0, handler.find_last_of(L'\\') + 1) + L"ExceptionHandler.dll";
  HMODULE module = LoadLibraryW(handler.c_str());
  if (!module) return 3;
  using Arm = void(WINAPI*)();
  auto arm = reinterpret_cast<Arm>(reinterpret_cast<void*>(GetProcAddress(module, "OpenExceAccept")));
  if (!arm) return 3;
  arm();
  volatile int* volatile nowhere = nullptr;  // neither the pointer nor the store can be dropped
  *nowhere = 1;
  return 0;
}
