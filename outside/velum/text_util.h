// Text helpers of the UI engine: decoding of skin text files (UTF-8 or UTF-16 with a byte order
// mark), VARIANT-to-text for what scripts pass, and line output to the process's standard output
// and error handles.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

namespace qorvin::velum {

// Decodes a text file of a skin: UTF-16LE with its byte order mark, else UTF-8 (a byte order
// mark is dropped); bytes that are not valid UTF-8 are read in the ANSI code page instead.
std::wstring DecodeSkinText(const std::string& bytes);

// The script's own text form of a value ("undefined" for VT_EMPTY, "null" for VT_NULL).
std::wstring VariantText(const VARIANT& value);

// Writes one line (UTF-8, ending in "\n") to the standard output or error handle, bypassing
// any C runtime buffer. Quietly does nothing when the process has no such handle. Errors go
// out at once (after whatever output is still held, so the two keep their order).
void WriteStdOut(const std::wstring& line);
void WriteStdErr(const std::wstring& line);

// While a skin runs, output lines are held and written in blocks: by a small writer thread at
// least every 100 ms, at 64 KB, at FlushStdOut and at the end. A skin that logs every one of a
// thousand events would otherwise make a thousand writes, each a round trip when the output is
// a pipe. Outside a run every line goes out at once. Calls nest; the last End flushes and stops
// the writer thread (call it before the module can be unloaded).
void BeginBufferedStdOut();
void FlushStdOut();
void EndBufferedStdOut();

// The text in lower case (for comparing paths and names without case).
std::wstring Lower(std::wstring text);

// "0x8000FFFF" form of an HRESULT.
std::wstring HexCode(HRESULT hr);

}  // namespace qorvin::velum
