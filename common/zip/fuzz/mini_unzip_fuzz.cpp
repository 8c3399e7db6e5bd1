// libFuzzer target for the zip unpacking of mini_unzip: the input is the archive, read from
// memory, and the entries are "written" into a counting target that checks what the unpacking
// loop promises: only checked names reach it, one file is open at a time, and no entry gets
// more bytes than the limits allow.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_zip_io.h"
#include "unzip_entries.h"

namespace {

class CountingTarget final : public qorvin::UnzipTarget {
 public:
  explicit CountingTarget(uint64_t limit) : limit_(limit) {}
  std::wstring DecodeName(const char* raw, size_t length, bool) override {
    // Byte by byte, as a single-byte code page would; a NUL byte stays and must be refused.
    return std::wstring(raw, raw + length);
  }
  bool EnsureFolder(const std::wstring& folder) override {
    if (folder.compare(0, 4, L"base") != 0) std::abort();
    return true;
  }
  bool OpenFile(const std::wstring& path) override {
    if (open_ || !qorvin::IsSafeRelativePath(path.substr(5))) std::abort();
    open_ = true;
    return true;
  }
  bool Write(const char*, size_t size) override {
    if (!open_) std::abort();
    total_ += size;
    if (total_ > limit_) std::abort();
    return true;
  }
  void CloseFile(bool) override {
    if (!open_) std::abort();
    open_ = false;
  }
  bool open() const { return open_; }

 private:
  uint64_t limit_;
  uint64_t total_ = 0;
  bool open_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorvin::fuzz::MemoryZip archive{data, size, 0};
  unzFile zip = qorvin::fuzz::OpenMemoryZip(&archive);
  if (zip == nullptr) return 0;
  qorvin::MiniUnzipLimits limits;
  limits.maxTotalBytes = 8u << 20;  // keeps the fuzzer's memory bounded
  limits.maxEntries = 1024;
  CountingTarget target(limits.maxTotalBytes);
  const int result = qorvin::UnzipEntries(zip, L"base", limits, target);
  if (target.open() || result > 0 || result < qorvin::kUnzipCorrupt) std::abort();
  unzClose(zip);
  return 0;
}
