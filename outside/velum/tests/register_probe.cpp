// VelumRegisterProbe.dll: the smallest COM-server-shaped DLL for the setup helper's tests. Its
// DllRegisterServer writes HKEY_CLASSES_ROOT\VelumTest.RegisterProbe with the DLL's own path as
// the default value (so a test sees which copy registered, and where HKEY_CLASSES_ROOT pointed
// at the time); a copy whose file name begins with "failing" refuses with SELFREG_E_CLASS
// instead, as a server whose registration breaks would. DllUnregisterServer removes the key.
#include <windows.h>
#include <olectl.h>

#include <cwchar>

namespace {

HINSTANCE g_instance = nullptr;
constexpr wchar_t kKey[] = L"VelumTest.RegisterProbe";

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_instance = instance;
  return TRUE;
}

STDAPI DllRegisterServer() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(g_instance, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return SELFREG_E_CLASS;
  const wchar_t* name = wcsrchr(path, L'\\');
  name = name ? name + 1 : path;
  if (_wcsnicmp(name, L"failing", 7) == 0) return SELFREG_E_CLASS;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  const LSTATUS status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path),
                                        (length + 1) * sizeof(wchar_t));
  RegCloseKey(key);
  return status == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
  const LSTATUS status = RegDeleteKeyW(HKEY_CLASSES_ROOT, kKey);
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}
