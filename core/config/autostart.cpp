// Start with Windows: the value "Qorvinia" of the current user's Run key holds the host
// program's quoted path followed by " /autostart".
#include "lumora_core.h"
#include "start_command_line.h"
#include "unique_handle.h"

namespace qorvin {
namespace {

constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Qorvinia";

// Builds the text the Run value holds, the quoted host path plus the switch. A failed or truncated
// path lookup (n of 0 or MAX_PATH) leaves the quotes empty.
std::wstring RegistrationString() {
  wchar_t program[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(nullptr, program, MAX_PATH);
  return L"\"" + std::wstring(program, n < MAX_PATH ? n : 0) + L"\" /autostart";
}

}  // namespace

HRESULT CLumoraCore::GetAutoStartStatus(const VARIANT&, const VARIANT&, VARIANT* result) try {
  LONG status = 0;
  unique_hkey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, key.put()) == ERROR_SUCCESS) {
    wchar_t value[257] = {};  // 512 bytes and a guard
    // The query may fill at most 256 characters, so value[256] always stays free for the
    // terminator.
    DWORD bytes = 512;
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(value), &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
      // Registry strings need not end in a terminator, so one is placed after the bytes read: e.g.
      // 100 bytes end the text at value[50].
      value[bytes / sizeof(wchar_t) < 256 ? bytes / sizeof(wchar_t) : 256] = L'\0';
      // Compared case-insensitively with this process's own registration text. A missing key or
      // value, another type, or another program's path all read as 0.
      status = lstrcmpiW(value, RegistrationString().c_str()) == 0 ? 1 : 0;
    }
  }
  if (result) {
    VariantClear(result);
    V_VT(result) = VT_I4;
    V_I4(result) = status;
  }
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::SetAutoStart(const VARIANT& p1, const VARIANT&, VARIANT* result) try {
  // The wanted state as a 32-bit integer: a double is truncated, a VT_BOOL sign-extended.
  LONG state = 0;
  switch (V_VT(&p1)) {
    case VT_BOOL: state = V_BOOL(&p1); break;
    case VT_I4: state = V_I4(&p1); break;
    case VT_I2: state = V_I2(&p1); break;
    case VT_UI1: state = V_UI1(&p1); break;
    case VT_R8: state = static_cast<LONG>(V_R8(&p1)); break;
    case VT_R4: state = static_cast<LONG>(V_R4(&p1)); break;
    default: return E_INVALIDARG;
  }
  unique_hkey key;
  LONG code = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_WRITE, key.put());
  if (code == ERROR_SUCCESS) {
    // Only -1 (VARIANT_TRUE or the integer -1) writes, and only 0 deletes. Any other value leaves
    // the registry as it is and reports the open's code.
    if (state == -1) {
      const std::wstring text = RegistrationString();
      // The byte count includes the terminator.
      code = RegSetValueExW(key.get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    } else if (state == 0) {
      code = RegDeleteValueW(key.get(), kRunValue);
    }
  }
  if (result) {
    VariantClear(result);
    V_VT(result) = VT_I4;
    // The result is the Win32 code of the open, write or delete (0 on success; deleting an absent
    // value reports that error), while the call itself answers S_OK.
    V_I4(result) = code;
  }
  return S_OK;
}
CATCH_RETURN()

HRESULT CLumoraCore::IsAutoStart(const VARIANT&, const VARIANT&, VARIANT* result) {
  if (result) {
    VariantClear(result);
    V_VT(result) = VT_BOOL;
    // Reports whether this process was started with the autostart switch, not what the Run key
    // holds.
    V_BOOL(result) = CommandLineHasAutoStart(GetCommandLineW()) ? VARIANT_TRUE : VARIANT_FALSE;
  }
  return S_OK;
}

}  // namespace qorvin
