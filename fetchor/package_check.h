// Checking the download library package before it is unpacked and loaded: the package is code
// fetched over plain HTTP, so it must match the SHA-256 that the install's settings name.
#pragma once

#include <string>

namespace qorvin::fetchor {

// SHA-256 of a file as lower-case hex; "" when the file cannot be read.
std::wstring FileSha256(const std::wstring& path);

// Whether the file's SHA-256 equals `expectedHex` (case ignored). An empty expectation matches
// nothing.
bool FileMatchesSha256(const std::wstring& path, const std::wstring& expectedHex);

}  // namespace qorvin::fetchor
