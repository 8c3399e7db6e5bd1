// The plain HTTP download's worker thread (see http_transfer.h).
#include "http_transfer.h"

#include <wininet.h>

#include <cwchar>
#include <new>

#include "unique_handle.h"

namespace qorvin::fetchor {
namespace {

constexpr DWORD kChunk = 1023;
constexpr DWORD kTimeoutMs = 30000;
constexpr int kOpenTries = 3;

// The length the server announces, or -1 when it gives none.
int64_t AnnouncedLength(HINTERNET request) {
  wchar_t text[32] = {};
  DWORD size = sizeof(text);
  if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr)) return -1;
  int64_t value = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p < L'0' || *p > L'9' || value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (*p - L'0');
  }
  return value;
}

// Whether the body comes in chunks: its end is then the last chunk, and a Content-Length beside
// it means nothing (RFC 9112 6.3).
bool IsChunked(HINTERNET request) {
  wchar_t text[64] = {};
  DWORD size = sizeof(text);
  if (!HttpQueryInfoW(request, HTTP_QUERY_TRANSFER_ENCODING, text, &size, nullptr)) return false;
  return wcsstr(_wcslwr(text), L"chunked") != nullptr;
}

enum class ReadResult { Whole, Short, TooLarge, Abandoned };

// Reads the body to its end. A read error or a connection that ends before the announced length
// leaves a piece of the file, never the file: it is reported as a failed download.
ReadResult ReadBody(HINTERNET request, HttpTransfer& transfer) {
  const int64_t announced = IsChunked(request) ? -1 : AnnouncedLength(request);
  if (announced > 0 && static_cast<uint64_t>(announced) > transfer.maxBytes) {
    return ReadResult::TooLarge;
  }
  transfer.announced.store(announced);
  if (announced > 0) transfer.bytes.reserve(static_cast<size_t>(announced));
  char chunk[kChunk];
  for (;;) {
    if (transfer.abandoned.load()) return ReadResult::Abandoned;
    DWORD read = 0;
    if (!InternetReadFile(request, chunk, kChunk, &read)) return ReadResult::Short;
    if (read == 0) break;
    if (transfer.bytes.size() + read > transfer.maxBytes) return ReadResult::TooLarge;
    transfer.bytes.append(chunk, read);
    transfer.received.store(transfer.bytes.size());
  }
  if (announced >= 0 && transfer.bytes.size() < static_cast<uint64_t>(announced)) return ReadResult::Short;
  return ReadResult::Whole;
}

struct ThreadStart {
  std::shared_ptr<HttpTransfer> transfer;
  HMODULE module = nullptr;
};

void RunAndReport(ThreadStart* start) {
  std::shared_ptr<HttpTransfer> transfer = std::move(start->transfer);
  bool ok = false;
  try {
    ok = RunHttpTransfer(*transfer);
  } catch (...) {  // out of memory while growing the body
    ok = false;
  }
  if (!ok) {
    std::string().swap(transfer->bytes);
  }
  PostMessageW(transfer->window, WM_DOWNLOAD_DONE, ok ? 0 : static_cast<WPARAM>(-1),
               static_cast<LPARAM>(transfer->id));
}

DWORD WINAPI TransferThread(void* parameter) {
  auto* start = static_cast<ThreadStart*>(parameter);
  const HMODULE module = start->module;
  RunAndReport(start);
  delete start;
  FreeLibraryAndExitThread(module, 0);
}

}  // namespace

bool RunHttpTransfer(HttpTransfer& transfer) {
  unique_hinternet session(
      InternetOpenW(L"HTTP Downloader", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) {
    session.reset(InternetOpenW(L"HTTP Downloader", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
  }
  if (!session) return false;
  // A server that stops answering must not hold the queue for ever.
  DWORD timeout = kTimeoutMs;
  InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
  InternetSetOptionW(session.get(), INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));

  const DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                      INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_NO_UI;
  for (int attempt = 0; attempt < kOpenTries; ++attempt) {
    if (transfer.abandoned.load()) return false;
    unique_hinternet request(
        InternetOpenUrlW(session.get(), transfer.url.c_str(), nullptr, 0, flags, 0));
    if (!request) continue;
    // The status code is not examined: an error page is a body like any other. A body that
    // breaks off is not tried again: the request was answered.
    return ReadBody(request.get(), transfer) == ReadResult::Whole;
  }
  return false;
}

bool StartHttpTransfer(const std::shared_ptr<HttpTransfer>& transfer) {
  auto* start = new (std::nothrow) ThreadStart;
  if (!start) return false;
  start->transfer = transfer;
  // The thread holds its own reference on this DLL, so a FreeLibrary of the engine while a
  // transfer runs cannot unmap the code under it.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&TransferThread), &start->module)) {
    delete start;
    return false;
  }
  const unique_handle thread(CreateThread(nullptr, 0, &TransferThread, start, 0, nullptr));
  if (!thread) {
    FreeLibrary(start->module);
    delete start;
    return false;
  }
  return true;
}

}  // namespace qorvin::fetchor
