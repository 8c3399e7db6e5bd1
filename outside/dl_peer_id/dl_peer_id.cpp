// Stand-in for the co-maker's dl_peer_id.dll. Its one export, get_peer_id(buffer, &length),
// writes a sixteen-character machine id and its terminating zero into the caller's buffer,
// reports the bytes written (17) through the in/out length and returns 0. The id is derived
// from the system drive's volume serial number and the computer name, so it stays the same on
// one machine. For tests and demos the environment variable QORVIN_DL_PEER_ID replaces it:
// a text is returned as the id, "!fail" makes the call return 1, "!empty" reports length 0.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

void MachineId(char* out) {
  DWORD serial = 0;
  GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  GetComputerNameW(name, &size);
  unsigned hash = 2166136261u;  // FNV-1a over the name
  for (DWORD i = 0; i < size; ++i) hash = (hash ^ static_cast<unsigned>(name[i])) * 16777619u;
  std::snprintf(out, 17, "%08lX%08X", static_cast<unsigned long>(serial), hash);
}

}  // namespace

extern "C" __declspec(dllexport) int __cdecl get_peer_id(char* buffer, int* length) {
  if (!buffer || !length || *length <= 0) return 2;
  char id[64] = {};
  const DWORD n = GetEnvironmentVariableA("QORVIN_DL_PEER_ID", id, sizeof id);
  if (n >= sizeof id) return 3;
  if (n > 0 && std::strcmp(id, "!fail") == 0) return 1;
  if (n > 0 && std::strcmp(id, "!empty") == 0) {
    *length = 0;
    return 0;
  }
  if (n == 0) MachineId(id);
  const int bytes = static_cast<int>(std::strlen(id)) + 1;  // with the zero
  if (bytes > *length) return 4;
  std::memcpy(buffer, id, static_cast<size_t>(bytes));
  *length = bytes;
  return 0;
}
