// Conversions between wide text and the narrow text of the calling thread's ANSI code page
// (CP_THREAD_ACP), the code page download requests and the download library use. Take paths
// apart in wide text only: a double-byte character's trail byte can equal '\'.
#pragma once

#include <string>

namespace qorvin {

// `text` read in the thread's ANSI code page; "" when it cannot be converted.
std::wstring FromAnsi(const std::string& text);
// `text` in the thread's ANSI code page (characters it lacks become its default character);
// "" when it cannot be converted.
std::string ToAnsi(const std::wstring& text);

}  // namespace qorvin
