// MD5 of downloaded parts. The information documents name every part by its MD5 ("MD5-<hex>"),
// and a part is code the hall is about to run, so it must match before the installer starts.
#pragma once

#include <string>

namespace qorvin::deskara {

// Lower-case hex MD5 of a file; "" when it cannot be read.
std::string FileMd5Hex(const std::wstring& path);

// Whether the file's MD5 equals `expectedHex` (32 hex digits, case ignored). An expectation of
// any other form matches nothing.
bool FileMatchesMd5(const std::wstring& path, const std::string& expectedHex);

}  // namespace qorvin::deskara
