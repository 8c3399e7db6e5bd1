// One resumable HTTP download of the stand-in library (see range_download.h).
#include "range_download.h"

#include <wininet.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "text_convert.h"
#include "unique_handle.h"

namespace download_interface {
namespace {

using qorvin::FromUtf8;
using qorvin::ToUtf8;
using qorvin::unique_file;
using qorvin::unique_hinternet;

// Restart outcomes always count toward this limit, but a Retry counts only when that attempt added
// no bytes to the partial file. For example, five attempts in a row that end in Retry without data
// mark the job failed.
constexpr int kAttempts = 5;                 // requests without progress before giving up
constexpr DWORD kTimeoutMs = 10000;          // a silent server ends a request after this
// A synchronous WinINet read returns only when its buffer is full (or the body ends), so the
// read size follows the transfer rate: large on a fast link (few calls), small on a slow one,
// so that a stop request is noticed within a fraction of a second.
constexpr size_t kMinRead = 4 * 1024;
// Reads start at 16 KB. Each read that fills its buffer in under 50 ms doubles the size, and six
// doublings reach the 1 MB cap (16, 32, 64, 128, 256, 512, 1024 KB). Each read that takes over 200
// ms halves the size, down to 4 KB.
constexpr size_t kFirstRead = 16 * 1024;
constexpr size_t kMaxRead = 1024 * 1024;
constexpr uint64_t kFastReadMs = 50;
constexpr uint64_t kSlowReadMs = 200;

// What the server said about the file when the partial download began.
struct Meta {
  int64_t total = 0;  // 0: unknown
  // Empty when the server sent no ETag. Both validators become the If-Range value and are compared
  // with the resumed response's headers.
  std::wstring etag;
  std::wstring lastModified;
};

// Accepts only 1 to 18 plain decimal digits, with no sign or spaces, so v * 10 cannot overflow
// int64. On failure *value is left untouched, which is why callers preset a default (-1 or 0)
// before calling.
bool ParseInt64(const std::wstring& text, int64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (wchar_t ch : text) {
    if (ch < L'0' || ch > L'9') return false;
    v = v * 10 + (ch - L'0');
  }
  *value = v;
  return true;
}

// Reads the key=value lines that WriteMeta writes, taking at most 4096 bytes in one read. Unknown
// keys and lines without '=' are skipped. A value keeps everything after the first '='. A readable
// file with no known keys still returns true and leaves the defaults.
bool ReadMeta(const std::wstring& target, Meta* meta) {
  unique_file file(CreateFileW(MetaPath(target).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  char buffer[4096];
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr)) return false;
  const std::wstring text = FromUtf8(std::string(buffer, read));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const size_t eq = line.find(L'=');
    if (eq != std::wstring::npos) {
      const std::wstring key = line.substr(0, eq);
      const std::wstring value = line.substr(eq + 1);
      if (key == L"total") ParseInt64(value, &meta->total);
      if (key == L"etag") meta->etag = value;
      if (key == L"lastmod") meta->lastModified = value;
    }
    start = end + 1;
  }
  return true;
}

// CREATE_ALWAYS replaces any earlier metadata. Success requires that the whole text was written.
bool WriteMeta(const std::wstring& target, const Meta& meta) {
  unique_file file(CreateFileW(MetaPath(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const std::string text = "total=" + std::to_string(meta.total) + "\netag=" + ToUtf8(meta.etag) +
                           "\nlastmod=" + ToUtf8(meta.lastModified) + "\n";
  DWORD written = 0;
  return WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

// Returns -1 for a missing path or a directory, which Attempt treats like having no partial file.
int64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// On ERROR_INSUFFICIENT_BUFFER, HttpQueryInfoW stores the needed byte count in size, so the buffer
// grows to that many characters plus one and the query repeats, up to four times and never past 64
// KB. An absent header or any other error yields an empty string. On success size counts bytes
// without the terminator.
std::wstring HeaderText(HINTERNET request, DWORD query) {
  std::vector<wchar_t> buffer(256);
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    if (HttpQueryInfoW(request, query, buffer.data(), &size, nullptr)) {
      return std::wstring(buffer.data(), size / sizeof(wchar_t));
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size > 64 * 1024) break;
    buffer.resize(size / sizeof(wchar_t) + 1);
  }
  return std::wstring();
}

// A header WinINet has no query number for.
std::wstring CustomHeader(HINTERNET request, const wchar_t* name) {
  // HTTP_QUERY_CUSTOM takes the header name in the buffer and overwrites it with the value. There
  // is no grow-and-retry here, so a value longer than the buffer makes the query fail and returns
  // an empty string.
  std::vector<wchar_t> buffer(512, L'\0');
  wcsncpy(buffer.data(), name, buffer.size() - 1);
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (!HttpQueryInfoW(request, HTTP_QUERY_CUSTOM, buffer.data(), &size, nullptr)) {
    return std::wstring();
  }
  return std::wstring(buffer.data(), size / sizeof(wchar_t));
}

// "bytes 100-199/1000" (or ".../*"): first byte and total (-1 when "*").
bool ParseContentRange(const std::wstring& text, int64_t* first, int64_t* last, int64_t* total) {
  // Trace of "bytes 100-199/1000": the dash is at index 9 and the slash at 13, which gives first
  // 100, last 199 and total 1000. A ranged response needs last >= first.
  if (text.compare(0, 6, L"bytes ") != 0) return false;
  const size_t dash = text.find(L'-', 6);
  const size_t slash = text.find(L'/', 6);
  if (dash == std::wstring::npos || slash == std::wstring::npos || dash > slash) return false;
  if (!ParseInt64(text.substr(6, dash - 6), first)) return false;
  if (!ParseInt64(text.substr(dash + 1, slash - dash - 1), last)) return false;
  const std::wstring totalText = text.substr(slash + 1);
  if (totalText == L"*") {
    *total = -1;
  } else if (!ParseInt64(totalText, total)) {
    return false;
  }
  return *last >= *first;
}

struct UrlParts {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// Lengths of 1 with null pointers make InternetCrackUrlW return pointers into url plus lengths, so
// the parts are assigned by pointer and length. The extra info (the query) is appended to the
// path. Only http and https with a non-empty host pass.
bool CrackUrl(const std::wstring& url, UrlParts* parts) {
  URL_COMPONENTSW components = {};
  components.dwStructSize = sizeof(components);
  components.dwHostNameLength = 1;
  components.dwUrlPathLength = 1;
  components.dwExtraInfoLength = 1;
  if (!InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &components)) {
    return false;
  }
  if (components.nScheme != INTERNET_SCHEME_HTTP && components.nScheme != INTERNET_SCHEME_HTTPS) {
    return false;
  }
  parts->secure = components.nScheme == INTERNET_SCHEME_HTTPS;
  parts->host.assign(components.lpszHostName, components.dwHostNameLength);
  parts->port = components.nPort;
  parts->path.assign(components.lpszUrlPath, components.dwUrlPathLength);
  if (components.lpszExtraInfo) {
    parts->path.append(components.lpszExtraInfo, components.dwExtraInfoLength);
  }
  if (parts->path.empty()) parts->path = L"/";
  return !parts->host.empty();
}

// Finished, Stopped and Fail end Run. Retry asks again from the current partial file. Restart
// deletes the partial and metadata files, then asks for the whole file.
enum class Outcome { Finished, Stopped, Retry, Restart, Fail };

class Download {
 public:
  Download(DownloadJob& job, RateLimiter& download, RateLimiter& upload)
      : job_(job), download_(download), upload_(upload) {}

  void Run() {
    UrlParts url;
    if (!CrackUrl(job_.url, &url)) {
      job_.state = kStateFailed;
      return;
    }
    // The session and connection live across all attempts, so a retry can reuse the open
    // connection, since requests carry INTERNET_FLAG_KEEP_CONNECTION.
    unique_hinternet session(InternetOpenW(L"download_interface", INTERNET_OPEN_TYPE_PRECONFIG,
                                           nullptr, nullptr, 0));
    if (!session) {
      job_.state = kStateFailed;
      return;
    }
    // Ten seconds on connect, send and receive, so a silent server fails the call and the attempt
    // ends as Retry instead of blocking the worker.
    DWORD timeout = kTimeoutMs;
    InternetSetOptionW(session.get(), INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionW(session.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionW(session.get(), INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
    unique_hinternet connection(InternetConnectW(session.get(), url.host.c_str(), url.port,
                                                 nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
      job_.state = kStateFailed;
      return;
    }
    int failures = 0;
    bool fresh = false;  // the next request asks for the whole file
    while (failures < kAttempts) {
      // Checked before each attempt, so a stop set during the Sleep between attempts is honoured
      // without sending another request.
      if (job_.stop.load()) {
        job_.state = kStateStopped;
        return;
      }
      const int64_t before = job_.completed.load();
      const Outcome outcome = Attempt(connection.get(), url, fresh);
      fresh = false;
      switch (outcome) {
        case Outcome::Finished:
          job_.state = kStateFinished;
          return;
        case Outcome::Stopped:
          job_.state = kStateStopped;
          return;
        case Outcome::Fail:
          job_.state = kStateFailed;
          return;
        case Outcome::Restart:
          // completed is zeroed because the partial file is gone. fresh makes the next attempt
          // treat the partial as empty even if a delete failed.
          DiscardPartial(job_.target);
          job_.completed = 0;
          fresh = true;
          ++failures;
          break;
        case Outcome::Retry:
          // A request that moved the file on does not count against the attempts.
          if (job_.completed.load() <= before) ++failures;
          Sleep(100);
          break;
      }
    }
    job_.state = kStateFailed;
  }

 private:
  // Resumes from the partial file's size when its metadata can be read. A partial without readable
  // metadata is rewritten from byte zero.
  Outcome Attempt(HINTERNET connection, const UrlParts& url, bool fresh) {
    const std::wstring partial = PartialPath(job_.target);
    Meta meta;
    int64_t have = fresh ? -1 : FileSize(partial);
    if (have > 0 && !ReadMeta(job_.target, &meta)) have = -1;  // cannot check it: start over
    if (have < 0) have = 0;

    // The reload and no-cache flags keep WinINet's cache out of the exchange, so ranged requests
    // reach the server and the body is not stored a second time.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE |
                  INTERNET_FLAG_NO_UI | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (url.secure) flags |= INTERNET_FLAG_SECURE;
    unique_hinternet request(HttpOpenRequestW(connection, L"GET", url.path.c_str(), nullptr,
                                              nullptr, nullptr, flags, 0));
    if (!request) return Outcome::Retry;
    std::wstring headers;
    if (have > 0) {
      // "bytes=N-" asks from byte N to the end. If-Range carries the ETag, or Last-Modified when
      // there is none, so a changed file comes back whole with 200 instead of as a mismatched
      // range.
      headers = L"Range: bytes=" + std::to_wstring(have) + L"-\r\n";
      const std::wstring& validator = !meta.etag.empty() ? meta.etag : meta.lastModified;
      if (!validator.empty()) headers += L"If-Range: " + validator + L"\r\n";
    }
    // The request head is what this library uploads; it passes the upload limit.
    const int64_t head = static_cast<int64_t>(url.path.size() + url.host.size() + headers.size() + 64);
    if (!upload_.Acquire(head, job_.stop)) return Outcome::Stopped;
    if (!HttpSendRequestW(request.get(), headers.empty() ? nullptr : headers.c_str(),
                          static_cast<DWORD>(headers.size()), nullptr, 0)) {
      return job_.stop.load() ? Outcome::Stopped : Outcome::Retry;
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!HttpQueryInfoW(request.get(), HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                        &size, nullptr)) {
      return Outcome::Retry;
    }
    int64_t length = -1;
    ParseInt64(HeaderText(request.get(), HTTP_QUERY_CONTENT_LENGTH), &length);
    const std::wstring etag = HeaderText(request.get(), HTTP_QUERY_ETAG);
    const std::wstring lastModified = HeaderText(request.get(), HTTP_QUERY_LAST_MODIFIED);

    bool append = false;
    // A 206 may extend the partial only when Content-Range parses, starts exactly at have, and the
    // file looks the same. Each check passes when either side is unknown. Example: have 600 with
    // meta.total 1000 accepts "bytes 600-999/1000" and a Content-Length of 400.
    if (status == 206 && have > 0) {
      int64_t first = 0, last = 0, total = 0;
      const bool parsed = ParseContentRange(CustomHeader(request.get(), L"Content-Range"), &first,
                                            &last, &total);
      const bool sameFile = (meta.total == 0 || total < 0 || total == meta.total) &&
                            (meta.etag.empty() || etag.empty() || etag == meta.etag) &&
                            (meta.lastModified.empty() || lastModified.empty() ||
                             lastModified == meta.lastModified);
      // Only exactly what was asked for, of the same file, may extend the partial file.
      if (!parsed || first != have || !sameFile) return Outcome::Restart;
      if (length >= 0 && length != last - first + 1) return Outcome::Restart;
      // A total first learned from Content-Range is saved so later resumes can compare against it.
      if (meta.total == 0 && total > 0) {
        meta.total = total;
        WriteMeta(job_.target, meta);
      }
      append = true;
    } else if (status == 200 || (status == 206 && have == 0)) {
      // A whole file (the server ignored the range, or the file changed): start it over.
      if (status == 206) return Outcome::Restart;
      meta = Meta();
      meta.total = length > 0 ? length : 0;
      meta.etag = etag;
      meta.lastModified = lastModified;
      // The metadata is written before any body byte, so a partial file on disk always has
      // metadata describing the response it came from.
      if (!WriteMeta(job_.target, meta)) return Outcome::Fail;
    } else if (status == 416) {
      return Outcome::Restart;
    } else {
      // Any other status, such as 404 or 503, ends the job as failed without further attempts.
      return Outcome::Fail;  // the server refuses the file
    }

    job_.total = meta.total;
    unique_file file(CreateFileW(partial.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Outcome::Fail;
    LARGE_INTEGER position;
    position.QuadPart = append ? have : 0;
    // SetEndOfFile cuts the file at the write position. A whole-file response therefore truncates
    // the partial to zero, and a resume drops anything beyond have.
    if (!SetFilePointerEx(file.get(), position, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
      return Outcome::Fail;
    }
    job_.completed = position.QuadPart;

    std::vector<char> buffer(kMaxRead);
    size_t want = kFirstRead;
    int64_t body = 0;
    for (;;) {
      // Acquire charges the limiter for the full chunk before reading. Refund returns the part not
      // read, or the whole chunk when the read fails. For example, a 16384-byte chunk that yields
      // 5000 bytes refunds 11384.
      const size_t chunk = download_.ChunkSize(want);
      if (!download_.Acquire(static_cast<int64_t>(chunk), job_.stop)) return Outcome::Stopped;
      DWORD read = 0;
      const uint64_t started = GetTickCount64();
      const BOOL ok = InternetReadFile(request.get(), buffer.data(), static_cast<DWORD>(chunk), &read);
      const uint64_t took = GetTickCount64() - started;
      download_.Refund(static_cast<int64_t>(chunk) - (ok ? read : 0));
      if (read == chunk && took < kFastReadMs) want = std::min(want * 2, kMaxRead);
      if (took > kSlowReadMs) want = std::max(want / 2, kMinRead);
      if (!ok) return job_.stop.load() ? Outcome::Stopped : Outcome::Retry;
      // A successful read of zero bytes marks the end of the body.
      if (read == 0) break;
      DWORD written = 0;
      if (!WriteFile(file.get(), buffer.data(), read, &written, nullptr) || written != read) {
        return Outcome::Fail;
      }
      body += read;
      job_.received += read;
      job_.completed += read;
      // Checked after every write, so a stop is noticed within one read.
      if (job_.stop.load()) return Outcome::Stopped;
    }
    // For example, a Content-Length of 1000 with only 600 bytes received is retried, and the next
    // attempt asks from the larger partial size.
    if (length >= 0 && body < length) return Outcome::Retry;  // the connection dropped
    // Falling short of the recorded total means retry. Going past it means the bytes on disk
    // cannot belong to one file, so the download restarts.
    if (meta.total > 0 && job_.completed.load() != meta.total) {
      return job_.completed.load() < meta.total ? Outcome::Retry : Outcome::Restart;
    }
    // The partial file is closed first, because its write handle would prevent the move.
    file.reset();
    if (!MoveFileExW(partial.c_str(), job_.target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
      return Outcome::Fail;
    }
    DeleteFileW(MetaPath(job_.target).c_str());
    // For a download of unknown size, this reports the real size once it is finished.
    job_.total = job_.completed.load();
    return Outcome::Finished;
  }

  // Held by reference: RunDownload builds and runs the Download inside one call. The limiters are
  // the library-wide ones shared by every worker.
  DownloadJob& job_;
  RateLimiter& download_;
  RateLimiter& upload_;
};

}  // namespace

std::wstring PartialPath(const std::wstring& target) { return target + L".dlpart"; }
std::wstring MetaPath(const std::wstring& target) { return target + L".dlmeta"; }

// Failures are ignored, so calling this when either file is missing is harmless.
void DiscardPartial(const std::wstring& target) {
  DeleteFileW(PartialPath(target).c_str());
  DeleteFileW(MetaPath(target).c_str());
}

void RunDownload(DownloadJob& job, RateLimiter& download, RateLimiter& upload) {
  // Any exception, for example from allocating the 1 MB read buffer, leaves the job failed rather
  // than escaping the worker thread.
  try {
    Download(job, download, upload).Run();
  } catch (...) {
    job.state = kStateFailed;
  }
}

}  // namespace download_interface
