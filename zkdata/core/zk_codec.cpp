// Format dispatch: one row per format value. A row without a function fails like an unknown
// format (LOG text is never read back).
#include "zk_codec.h"

#include <new>

namespace zk::encoding {

namespace {

struct format_row {
  uint8_t format;
  format_codec codec;
};

const format_row kFormats[] = {
    {ZKDATA_FORMAT_BIN, {bin_encode, bin_decode}},
    {ZKDATA_FORMAT_XML, {xml_encode, xml_decode}},
    {ZKDATA_FORMAT_BEN, {ben_encode, ben_decode}},
    {ZKDATA_FORMAT_JSON, {json_encode, json_decode}},
    {ZKDATA_FORMAT_HTTP, {http_encode, http_decode}},
    {ZKDATA_FORMAT_INI, {ini_encode, ini_decode}},
    {ZKDATA_FORMAT_LOG, {log_encode, nullptr}},  // written only: a LOG text is never decoded
};

}  // namespace

const format_codec* find_codec(uint8_t format) noexcept {
  for (const format_row& row : kFormats)
    if (row.format == format) return &row.codec;
  return nullptr;
}

uint32_t encode(const zk_data& root, std::string& out) noexcept {
  const format_codec* codec = find_codec(root.format());
  if (!codec || !codec->encode) return code::kBadArgument;
  out.clear();
  try {
    return codec->encode(root, out);
  } catch (const std::bad_alloc&) {
    return code::kOutOfMemory;
  }
}

uint32_t decode(zk_data& root, const void* data, size_t size, size_t* used) noexcept {
  if (used) *used = 0;
  const format_codec* codec = find_codec(root.format());
  if (!codec || !codec->decode || (!data && size)) return code::kBadArgument;
  byte_reader in(static_cast<const uint8_t*>(data), size);
  uint32_t result;
  try {
    result = codec->decode(root, in);
  } catch (const std::bad_alloc&) {
    result = code::kOutOfMemory;
  }
  if (result == code::kOk && used) *used = in.position();
  return result;
}

}  // namespace zk::encoding
