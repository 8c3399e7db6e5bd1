// One download of the stand-in library: an HTTP GET into a partial file beside the target
// ("<target>.dlpart", with what the server said about the file in "<target>.dlmeta"), resumed
// with a Range request. A resumed answer is used only when it is a 206 whose Content-Range
// starts where the partial file ends and whose total size and validators (ETag, Last-Modified)
// match the ones stored; anything else starts the file over, so wrong bytes are never appended.
// When the body is complete the partial file is moved onto the target.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "rate_limiter.h"

namespace download_interface {

enum TaskState : int32_t {
  kStateCreated = 0,
  kStateRunning = 1,
  kStateStopped = 2,
  kStateFinished = 11,
  kStateFailed = 12,
};

struct DownloadJob {
  std::wstring url;
  std::wstring target;  // full path of the finished file
  std::atomic<bool> stop{false};
  std::atomic<int32_t> state{kStateCreated};
  std::atomic<int64_t> total{0};      // size of the file, 0 while unknown
  std::atomic<int64_t> completed{0};  // bytes in the partial file
  std::atomic<int64_t> received{0};   // bytes this job received from the network
};

std::wstring PartialPath(const std::wstring& target);
std::wstring MetaPath(const std::wstring& target);
// Removes the partial and meta files of `target`.
void DiscardPartial(const std::wstring& target);

// Runs the download to its end on the calling thread; leaves job.state at kStateFinished,
// kStateFailed or (when job.stop was set) kStateStopped.
void RunDownload(DownloadJob& job, RateLimiter& download, RateLimiter& upload);

}  // namespace download_interface
