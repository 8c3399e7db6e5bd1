// The hidden message-only window through which the hall's worker threads hand results to the
// thread that owns an object: its class registered once per module, the object kept in the
// window's user data for the window procedure.
#pragma once

#include <windows.h>

namespace qorvin::deskara {

// The module (Deskara.dll, or the program this code is linked into) that holds this code.
inline HMODULE HallModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&HallModule), &module);
  return module;
}

// Creates a message-only window of class `className` (registered here when it is not yet) with
// `owner` in its user data. Returns S_OK and the window, or the failure.
inline HRESULT CreateMessageWindow(const wchar_t* className, WNDPROC procedure, void* owner, HWND* window) {
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = HallModule();
  windowClass.lpszClassName = className;
  if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  *window = CreateWindowExW(0, className, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, HallModule(), nullptr);
  if (!*window) return HRESULT_FROM_WIN32(GetLastError());
  SetWindowLongPtrW(*window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(owner));
  return S_OK;
}

}  // namespace qorvin::deskara
