// What the uninstaller and the crash report sender need of the statistics service: the
// service's base URL, the machine's peer id, a module's product version text and the user's
// application-data folder. Kept to those few calls so that both programs reach the shared
// statistics code through one place.
//
// The base URL is "http://" followed by the install's StatServer value ([Servers] in Deploy.ini
// beside the program, or in the file QORVIN_DEPLOY_INI names), "127.0.0.1:8780" when unset.
// The peer id is the last source of the shared lookup, sixteen zeros.
#pragma once

#include <string>

namespace qorvin::statlink {

std::wstring StatServiceBase();
std::wstring PeerId();
// "%d.%d.%d.%d" of the product version; false when the file has no version resource.
bool ProductVersion(const std::wstring& file, std::wstring* text);
// The running program's own file.
std::wstring ProgramPath();
// CSIDL_APPDATA without a trailing backslash; empty when the shell has none.
std::wstring AppDataFolder();

}  // namespace qorvin::statlink
