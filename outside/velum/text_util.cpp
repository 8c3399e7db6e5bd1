// Text helpers of the UI engine; see text_util.h.
#include "text_util.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "text_convert.h"
#include "variant_holders.h"
#include "unique_handle.h"

namespace qorvin::velum {

// A UTF-16LE byte order mark selects the first branch, and any other input is read as UTF-8.
std::wstring DecodeSkinText(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    // An odd trailing byte is dropped. For example, 5 bytes FF FE 41 00 42 give (5 - 2) / 2 = 1
    // unit, 'A'.
    std::wstring text((bytes.size() - 2) / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
      // Each unit is built low byte first. Units are copied as they are, with no check of
      // surrogate pairs.
      text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                     (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
    }
    return text;
  }
  std::string body = bytes;
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
  // An empty result counts as a failed strict decode, so empty input also takes the code-page
  // path.
  std::wstring text = FromUtf8(body, Decoding::kStrict);
  return text.empty() ? FromCodePage(CP_ACP, body) : text;
}

std::wstring VariantText(const VARIANT& value) {
  switch (V_VT(&value)) {
    case VT_EMPTY:
      return L"undefined";
    case VT_NULL:
      return L"null";
    case VT_BSTR:
      // A null BSTR is an empty string. The explicit length keeps embedded nulls.
      return V_BSTR(&value) ? std::wstring(V_BSTR(&value), SysStringLen(V_BSTR(&value))) : std::wstring();
    case VT_BOOL:
      return V_BOOL(&value) ? L"true" : L"false";
    case VT_ERROR:
      return L"[error " + HexCode(V_ERROR(&value)) + L"]";
    default:
      break;
  }
  // Other types, and by-reference values, go through VariantChangeType into a temporary. The
  // source is only read, so the const_cast is just for the API's signature. Any type the
  // conversion refuses comes out as "[object]".
  unique_variant text;
  if (SUCCEEDED(VariantChangeType(text.get(), const_cast<VARIANT*>(&value), VARIANT_ALPHABOOL, VT_BSTR)) &&
      text.vt() == VT_BSTR) {
    BSTR b = V_BSTR(text.get());
    return b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  }
  return L"[object]";
}

namespace {

// Loops because WriteFile may accept less than asked, as on pipes. A failed or zero-byte write
// ends the loop so it never spins; errors are dropped.
void WriteAll(DWORD which, const std::string& bytes) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(handle, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    data += written;
    left -= written;
  }
}

// The writer thread's wait also returns as soon as wake is set, so a run's end does not wait for
// the full 100 ms.
constexpr size_t kHeldBytesLimit = 64 * 1024;
constexpr DWORD kFlushIntervalMs = 100;

// The held standard output. Never destroyed: a line written while the process ends still
// finds it.
struct HeldOutput {
  HeldOutput() {
    InitializeCriticalSection(&lock);
    InitializeCriticalSection(&writing);
  }
  CRITICAL_SECTION lock;     // pending, users, stop
  CRITICAL_SECTION writing;  // one block at a time, in order
  std::string pending;
  int users = 0;
  bool stop = false;
  qorvin::unique_handle writer;  // the thread that writes held output every kFlushIntervalMs
  qorvin::unique_handle wake;    // set to end the writer
};

HeldOutput& Held() {
  // Function-local static initialization runs once even under concurrent first calls.
  static HeldOutput* held = new HeldOutput;
  return *held;
}

DWORD WINAPI WriterThread(void*) {
  HeldOutput& held = Held();
  for (;;) {
    // Returns after 100 ms or when wake is set. stop is set before wake, so the thread then exits;
    // the flush after that is left to EndBufferedStdOut.
    WaitForSingleObject(held.wake.get(), kFlushIntervalMs);
    EnterCriticalSection(&held.lock);
    const bool stop = held.stop;
    LeaveCriticalSection(&held.lock);
    if (stop) return 0;
    FlushStdOut();
  }
}

}  // namespace

void FlushStdOut() {
  HeldOutput& held = Held();
  // writing is taken before pending is swapped out, so the flusher that takes a block also writes
  // it before any later block. lock is held only for the swap, so WriteStdOut callers are not
  // blocked by a slow write.
  EnterCriticalSection(&held.writing);
  std::string block;
  EnterCriticalSection(&held.lock);
  block.swap(held.pending);
  LeaveCriticalSection(&held.lock);
  if (!block.empty()) WriteAll(STD_OUTPUT_HANDLE, block);
  LeaveCriticalSection(&held.writing);
}

void BeginBufferedStdOut() {
  HeldOutput& held = Held();
  EnterCriticalSection(&held.lock);
  // Only the first Begin creates the event and thread; nested calls just count. The manual-reset
  // event stays set once signalled.
  if (held.users++ == 0) {
    held.stop = false;
    held.wake.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (held.wake) held.writer.reset(CreateThread(nullptr, 0, &WriterThread, nullptr, 0, nullptr));
    // Without the writer, lines are not held at all.
    if (!held.writer) held.wake.reset();
  }
  LeaveCriticalSection(&held.lock);
}

void EndBufferedStdOut() {
  HeldOutput& held = Held();
  EnterCriticalSection(&held.lock);
  qorvin::unique_handle writer, wake;
  // An End without a matching Begin changes nothing but still flushes.
  if (held.users > 0 && --held.users == 0) {
    held.stop = true;
    // The handles are moved out and joined after lock is released, because the writer thread takes
    // lock; joining while holding it would deadlock.
    writer = std::move(held.writer);
    wake = std::move(held.wake);
  }
  LeaveCriticalSection(&held.lock);
  if (writer) {
    SetEvent(wake.get());
    WaitForSingleObject(writer.get(), INFINITE);
  }
  // Writes whatever the writer thread had not taken before it stopped.
  FlushStdOut();
}

void WriteStdOut(const std::wstring& line) {
  std::string bytes = ToUtf8(line) + "\n";
  HeldOutput& held = Held();
  EnterCriticalSection(&held.lock);
  if (held.writer) {
    held.pending += bytes;
    // The flush runs after lock is released. FlushStdOut takes writing before lock, so flushing
    // here while holding lock would reverse that order.
    const bool full = held.pending.size() >= kHeldBytesLimit;
    LeaveCriticalSection(&held.lock);
    if (full) FlushStdOut();
    return;
  }
  LeaveCriticalSection(&held.lock);
  // Not held: out at once, after anything a run that just ended still held.
  EnterCriticalSection(&held.writing);
  EnterCriticalSection(&held.lock);
  std::string block;
  block.swap(held.pending);
  LeaveCriticalSection(&held.lock);
  WriteAll(STD_OUTPUT_HANDLE, block + bytes);
  LeaveCriticalSection(&held.writing);
}

void WriteStdErr(const std::wstring& line) {
  // Held output goes first, so an error line follows the output lines written before it when both
  // handles reach the same place.
  FlushStdOut();
  WriteAll(STD_ERROR_HANDLE, ToUtf8(line) + "\n");
}

std::wstring Lower(std::wstring text) {
  // towlower works on each UTF-16 unit under the C runtime's current locale.
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return text;
}

std::wstring HexCode(HRESULT hr) {
  wchar_t buffer[16];
  // "0x" plus 8 digits plus the terminator needs 11 of the 16 units. The cast to unsigned long
  // prints failure codes, such as 0x80004005, without a sign.
  swprintf(buffer, 16, L"0x%08lX", static_cast<unsigned long>(hr));
  return buffer;
}

}  // namespace qorvin::velum
