// libFuzzer target for the skin package reader: the input is the package, read from memory.
// Whatever the archive claims, the entries read must stay within the reader's limits, and a
// failed read must leave nothing behind.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "memory_zip_io.h"
#include "skin_package_reader.h"

namespace {

// Byte by byte, as code page 437 would map them one to one; UTF-8 names the same way.
std::wstring DecodeName(const std::string& raw, bool) {
  return std::wstring(raw.begin(), raw.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qorvin::velum;
  qorvin::fuzz::MemoryZip archive{data, size, 0};
  unzFile zip = qorvin::fuzz::OpenMemoryZip(&archive);
  if (zip == nullptr) return 0;
  SkinEntries entries;
  const wchar_t* error = nullptr;
  const SkinReadResult result = ReadSkinEntries(zip, DecodeName, &entries, &error);
  unzClose(zip);
  if (result != SkinReadResult::kOk) {
    if (!entries.empty() || error == nullptr) std::abort();
    return 0;
  }
  size_t total = 0;
  if (entries.size() > kSkinMaxEntries) std::abort();
  for (const auto& entry : entries) {
    if (entry.first.empty() || entry.second.size() > kSkinMaxEntryBytes) std::abort();
    total += entry.second.size();
  }
  if (total > kSkinMaxTotalBytes) std::abort();
  return 0;
}
