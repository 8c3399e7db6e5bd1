// Path building for the launchers. Every file a launcher uses is named relative to its own
// executable and joined with the Windows path-combine rule, so the install works from any
// current directory and through shortcuts. Buffers are MAX_PATH wide characters, zero-filled.
#pragma once

#include <windows.h>

namespace qorvin::launcher {

using PathBuffer = wchar_t[MAX_PATH];

// Full path of the running executable (its module file name). False when the path does not fit.
[[nodiscard]] bool GetExecutablePath(PathBuffer& out) noexcept;

// Joins `relative` onto `base` by the rule of PathCombineW: appended, then each ".." removes
// the last component, so "..\x" joined onto a file's path names x beside that file.
// False when the result does not fit.
[[nodiscard]] bool JoinPath(const wchar_t* base, const wchar_t* relative, PathBuffer& out) noexcept;

// Appends `name` to the folder path in `inOut` (which ends in a backslash). False, with
// `inOut` unchanged, when the result does not fit.
[[nodiscard]] bool AppendToPath(PathBuffer& inOut, const wchar_t* name) noexcept;

}  // namespace qorvin::launcher
