// Writing zip archives for tests with minizip's zip API: ordinary entries, folder entries, and
// hostile ones whose header states another size or CRC than their data has.
#pragma once


#include <windows.h>

#include <minizip/zip.h>
// After zip.h: it relies on zlib's macros.
#include <minizip/iowin32.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace qorvin::testing {

struct ZipEntry {
  std::string name;   // as stored (bytes)
  std::string data;
  bool folder = false;
  // With `lie`, the entry is written raw: `data` deflated by hand, and the header states
  // `statedSize` and `statedCrc` instead of the truth.
  bool lie = false;
  uint64_t statedSize = 0;
  uint32_t statedCrc = 0;
};

inline std::string RawDeflate(const std::string& data) {
  z_stream z = {};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Writes `entries` into a new archive at `path`; false when minizip reports an error.
inline bool WriteZip(const std::wstring& path, const std::vector<ZipEntry>& entries) {
  zlib_filefunc64_def io;
  fill_win32_filefunc64W(&io);
  zipFile zip = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &io);
  if (!zip) return false;
  bool ok = true;
  for (const ZipEntry& e : entries) {
    zip_fileinfo info = {};
    const std::string name = e.folder && (e.name.empty() || e.name.back() != '/') ? e.name + "/"
                                                                                 : e.name;
    if (e.lie) {
      const std::string packed = RawDeflate(e.data);
      ok = ok && zipOpenNewFileInZip2_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, 0) == ZIP_OK;
      ok = ok && zipWriteInFileInZip(zip, packed.data(), static_cast<unsigned>(packed.size())) ==
                     ZIP_OK;
      ok = ok && zipCloseFileInZipRaw64(zip, e.statedSize, e.statedCrc) == ZIP_OK;
      continue;
    }
    ok = ok && zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                     e.folder ? 0 : Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0) == ZIP_OK;
    if (!e.data.empty()) {
      ok = ok && zipWriteInFileInZip(zip, e.data.data(), static_cast<unsigned>(e.data.size())) ==
                     ZIP_OK;
    }
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

}  // namespace qorvin::testing
