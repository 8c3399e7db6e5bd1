// Conversions between UTF-16 (wide) text and narrow text: UTF-8, the calling thread's ANSI code
// page (CP_THREAD_ACP, the code page download requests and the download library use), any
// explicit code page, and plain ASCII. Take paths apart in wide text only: a double-byte
// character's trail byte can equal '\'.
//
// Every conversion gives "" for an empty text, for a text longer than the system converts at
// once (INT_MAX units), and when the system cannot convert it at all. Narrowing is always
// lenient: characters the code page lacks become its default character ('?'), so the result is
// never partial. Widening is lenient unless asked to be strict: a lenient one turns bytes that
// are invalid in the code page into replacement characters, a strict one gives "" for them.
// A const wchar_t* or const char* argument is read up to its first zero.
#pragma once

#include <string>
#include <string_view>

namespace qorvin {

enum class Decoding {
  kLenient,  // invalid bytes become replacement characters
  kStrict,   // invalid bytes make the whole result ""
};

// `bytes` read in code page `codePage` (CP_UTF8, CP_ACP, 936, ...).
std::wstring FromCodePage(unsigned codePage, std::string_view bytes, Decoding decoding = Decoding::kLenient);
// `text` in code page `codePage`.
std::string ToCodePage(unsigned codePage, std::wstring_view text);

std::wstring FromUtf8(std::string_view bytes, Decoding decoding = Decoding::kLenient);
std::string ToUtf8(std::wstring_view text);

// The thread's ANSI code page (CP_THREAD_ACP).
std::wstring FromAnsi(std::string_view bytes);
std::string ToAnsi(std::wstring_view text);

// ASCII only, for texts that are ASCII by construction (digits, hex keys, checked names): each
// byte widened as it is, each character above 0x7F narrowed to '?' so that it matches nothing.
std::wstring WidenAscii(std::string_view ascii);
std::string NarrowAscii(std::wstring_view text);

}  // namespace qorvin
