// The format dispatch shared by every encoding: the root node's format picks the codec. Codecs
// report the numeric codes of zk_codes.h; 0 is success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zk_data.h"
#include "zk_stream.h"

namespace zk::encoding {

// One format's codec. Either function may be missing (LOG text cannot be read back). A codec
// may throw std::bad_alloc; the dispatch below turns that into kOutOfMemory.
struct format_codec {
  uint32_t (*encode)(const zk_data& root, std::string& out);
  uint32_t (*decode)(zk_data& root, byte_reader& in);
};

// The codec of a format value, or null when the value names no format.
const format_codec* find_codec(uint8_t format) noexcept;

// Encodes root in root.format(), replacing out. On failure out's content is unspecified.
[[nodiscard]] uint32_t encode(const zk_data& root, std::string& out) noexcept;

// Decodes the first size bytes of data into root in root.format(). used receives the bytes
// consumed on success and 0 on failure.
[[nodiscard]] uint32_t decode(zk_data& root, const void* data, size_t size, size_t* used) noexcept;

// The byte-oriented formats.
uint32_t ben_encode(const zk_data& root, std::string& out);
uint32_t ben_decode(zk_data& root, byte_reader& in);
uint32_t bin_encode(const zk_data& root, std::string& out);
uint32_t bin_decode(zk_data& root, byte_reader& in);

// The text formats.
uint32_t xml_encode(const zk_data& root, std::string& out);
uint32_t xml_decode(zk_data& root, byte_reader& in);
uint32_t json_encode(const zk_data& root, std::string& out);
uint32_t json_decode(zk_data& root, byte_reader& in);
uint32_t http_encode(const zk_data& root, std::string& out);
uint32_t http_decode(zk_data& root, byte_reader& in);
uint32_t ini_encode(const zk_data& root, std::string& out);
uint32_t ini_decode(zk_data& root, byte_reader& in);
uint32_t log_encode(const zk_data& root, std::string& out);

}  // namespace zk::encoding
