// Shared ground of the PC game hall's tests: pumping the test thread's messages while waiting
// (the hall's windows live on it), building stand-in game installers from small game folders,
// and small file helpers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "test_paths.h"

namespace deskara_test {

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 30000);
void PumpFor(DWORD ms);

bool Exists(const std::wstring& path);
bool MakeFolders(const std::wstring& folder);
bool WriteText(const std::wstring& path, const std::string& text);
std::string ReadText(const std::wstring& path);

// Packs every file below `gameFolder` behind the stand-in installer stub into `firstPart`
// ("...\<id>_0.exe"), split into pieces of `pieceBytes` (0: one part). Returns the parts.
std::vector<std::wstring> PackInstaller(const std::wstring& gameFolder, const std::wstring& firstPart,
                                        uint64_t pieceBytes);

std::string Narrow(const std::wstring& text);
std::wstring Wide(const std::string& text);

// A registry value of HKCU as text ("" when missing).
std::wstring RegistryText(const std::wstring& key, const wchar_t* name);
bool RegistryKeyExists(const std::wstring& key);

}  // namespace deskara_test
