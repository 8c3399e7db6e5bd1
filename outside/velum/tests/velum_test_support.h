// Helpers of the engine's tests: skin packages written with minizip's zip API from a list of
// (entry name, bytes), layout documents, and registering the build's COM servers in the tests'
// own prefix.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qorvin::velum::testing {

using SkinFiles = std::vector<std::pair<std::string, std::string>>;

// Writes `files` as a zip archive to `path` (deflated unless `stored`). False on failure.
bool WriteSkinZip(const std::wstring& path, const SkinFiles& files, bool stored = false);

// A layout document with the given title and scripts.
std::string LayoutXml(const std::string& title, const std::vector<std::string>& scripts);

// Whether the build's output folder holds `file`.
bool BuildHas(const wchar_t* file);

// Registers the COM server `dll` of the build's output folder by calling its DllRegisterServer
// (CTest's registration fixtures do the same when they run; registering twice is harmless).
// Records a test failure when that is not possible.
void RegisterServer(const wchar_t* dll);

}  // namespace qorvin::velum::testing
