// minizip file functions over a byte range in memory, for the fuzz targets of the zip readers:
// the archive never touches the disk. The "file name" handed to unzOpen2_64 is a MemoryZip.
#pragma once

#include <minizip/unzip.h>

#include <cstdint>
#include <cstring>

namespace qorvin::fuzz {

struct MemoryZip {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t position = 0;
};

inline void* MemoryOpen(void*, const void* name, int) { return const_cast<void*>(name); }

inline uLong MemoryRead(void*, void* stream, void* buffer, uLong size) {
  auto* zip = static_cast<MemoryZip*>(stream);
  const uint64_t left = zip->position < zip->size ? zip->size - zip->position : 0;
  const uLong n = left < size ? static_cast<uLong>(left) : size;
  if (n > 0) std::memcpy(buffer, zip->data + zip->position, n);
  zip->position += n;
  return n;
}

inline uLong MemoryWrite(void*, void*, const void*, uLong) { return 0; }

inline ZPOS64_T MemoryTell(void*, void* stream) { return static_cast<MemoryZip*>(stream)->position; }

inline long MemorySeek(void*, void* stream, ZPOS64_T offset, int origin) {
  auto* zip = static_cast<MemoryZip*>(stream);
  uint64_t from = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: from = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: from = zip->position; break;
    case ZLIB_FILEFUNC_SEEK_END: from = zip->size; break;
    default: return -1;
  }
  if (offset > zip->size || from + offset > zip->size) return -1;
  zip->position = from + offset;
  return 0;
}

inline int MemoryClose(void*, void*) { return 0; }
inline int MemoryError(void*, void*) { return 0; }

// Opens `zip` with minizip; nullptr when it is not a zip archive.
inline unzFile OpenMemoryZip(MemoryZip* zip) {
  zlib_filefunc64_def io = {};
  io.zopen64_file = MemoryOpen;
  io.zread_file = MemoryRead;
  io.zwrite_file = MemoryWrite;
  io.ztell64_file = MemoryTell;
  io.zseek64_file = MemorySeek;
  io.zclose_file = MemoryClose;
  io.zerror_file = MemoryError;
  return unzOpen2_64(zip, &io);
}

}  // namespace qorvin::fuzz
