// The current user's roaming application-data folder, as the shell reports it now.
#pragma once

#include <string>

namespace qorvin {

// CSIDL_APPDATA (current value) without a trailing backslash; empty when the shell has none.
std::wstring GetAppDataFolder();

}  // namespace qorvin
