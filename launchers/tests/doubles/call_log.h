// The test doubles' record of how they were called: one line per call, "<process id> <what>",
// appended to "calls.log" beside the double's own DLL. Several launcher processes may log at
// once, so each line is written whole while the file is held exclusively.
#pragma once

#include <windows.h>

#include <string>

namespace qorvin::testing::doubles {

// Remembers the double's own module; call from DllMain on process attach.
void SetLogOwner(HMODULE module) noexcept;

// Appends one line for the current process. Never throws; a line that cannot be written after
// a few seconds of trying is dropped (the test then fails on the missing line).
void LogCall(const std::wstring& what) noexcept;

// Full path of the double's own DLL.
std::wstring OwnPath();

// A GUID as text, "{...}".
std::wstring GuidText(REFGUID guid);

// The value of an environment variable, or `fallback` when it is not set.
std::wstring EnvText(const wchar_t* name, const wchar_t* fallback = L"");
long EnvNumber(const wchar_t* name, long fallback);

}  // namespace qorvin::testing::doubles
