// Text from the maker's servers (game information scripts, related-game lists). The servers
// write it in GBK (code page 936), the ANSI code page of the systems they serve, whatever the
// code page of the machine that reads it; a text that is valid UTF-8 is taken as UTF-8.
#pragma once

#include <string>

namespace qorvin {

// Whether `bytes` are valid UTF-8 (an empty text is).
bool IsUtf8Text(const std::string& bytes);

// `bytes` as wide text: UTF-8 when they are valid UTF-8, else GBK. Empty when they are neither.
std::wstring WidenServerText(const std::string& bytes);

}  // namespace qorvin
