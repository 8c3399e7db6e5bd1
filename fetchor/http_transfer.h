// The plain HTTP download's worker: one thread per transfer reads the whole body into memory
// with WinINet and reports back by posting WM_DOWNLOAD_DONE to the engine's window.
//
// The transfer record is shared between the engine's task and the worker, so a task that the
// engine drops (cancel, Uninit) never leaves the worker with a freed object. Ownership of the
// fields: `url`, `maxBytes`, `id` and `window` are set before the thread starts and never
// change; `bytes` belongs to the worker until it posts its message and to the engine's thread
// afterwards; `abandoned` may be set by the engine at any time to make the worker stop early;
// `received` and `announced` are written by the worker and may be read from any thread while it
// runs (the engine does not look at them; a watcher that reports progress does).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace qorvin::fetchor {

constexpr UINT WM_DOWNLOAD_DONE = WM_USER + 100;  // wParam 0 opened / -1 not; lParam = id

struct HttpTransfer {
  uint32_t id = 0;
  std::wstring url;
  uint64_t maxBytes = 0;  // a larger body makes the transfer fail
  HWND window = nullptr;
  std::atomic<bool> abandoned{false};
  std::string bytes;
  std::atomic<uint64_t> received{0};  // body bytes read so far
  std::atomic<int64_t> announced{-1};  // the Content-Length; -1 when none (or a chunked body)
};

// Starts the worker thread (its handle is closed at once). The thread keeps the DLL loaded
// until it ends. False when no thread could be started.
bool StartHttpTransfer(const std::shared_ptr<HttpTransfer>& transfer);

// The transfer itself, on the calling thread: true when the URL could be opened and its whole
// body was read; false when it could not be opened three times, the body broke off (a read
// error, or fewer bytes than its Content-Length), exceeds the cap, or the transfer was abandoned.
bool RunHttpTransfer(HttpTransfer& transfer);

}  // namespace qorvin::fetchor
