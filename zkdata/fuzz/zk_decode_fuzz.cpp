// libFuzzer target for the decoders of the variant data library. One source serves every
// format: FUZZ_FORMAT and FUZZ_FLAGS (compile definitions) pick the decoder and the root's
// flags. A decoded tree is encoded again in its own format and as LOG, and where a format
// round-trips exactly (BEN, JSON) the second decode must give an equal tree. The BIN target
// first builds its template from the input's leading bytes (see build_template). The LOG
// target reads BEN and writes LOG, since LOG text is never read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zk_codec.h"

namespace {

using namespace zk::encoding;

// BIN decodes into a template of the expected shape. The input's first bytes describe one, in
// prefix order, so the fuzzer explores shapes and data together:
//   's' STR, 'h' STR with ZKDATA_BIN_HEX_STRING, '1'..'9' and ':' INT of sub type 1 to 10,
//   'l' LIST followed by its item template, 'm' MAP followed by a count byte and that many
//   values, 'M' the same without struct size; anything else (or the end) ends the shape.
// Returns the number of bytes the description took.
size_t build_template(zk_data& node, const uint8_t* p, size_t n, int depth) {
  if (n == 0 || depth > 16) {
    node.set_int(0, ZKDATA_UI8);
    return 0;
  }
  const uint8_t c = p[0];
  size_t used = 1;
  if (c == 's' || c == 'h') {
    node.set_str("", ZKDATA_DATA);
    if (c == 'h') node.set_flags(ZKDATA_BIN_HEX_STRING);
  } else if (c >= '1' && c <= ':') {
    node.set_int(0, static_cast<uint32_t>(c - '0'));
  } else if (c == 'l') {
    node.convert(ZKDATA_LIST);
    used += build_template(*node.list().item_type, p + used, n - used, depth + 1);
  } else if ((c == 'm' || c == 'M') && n > 1) {
    node.convert(ZKDATA_MAP);
    if (c == 'M') node.set_flags(ZKDATA_BIN_NO_STRUCT_SIZE);
    const unsigned fields = p[used++] % 32 + 1;
    for (unsigned i = 0; i < fields; ++i) {
      zk_handle& field = node.map().find_or_append("f" + std::to_string(i));
      used += build_template(*field, p + used, n - used, depth + 1);
    }
  } else {
    node.set_int(0, ZKDATA_UI8);
  }
  return used;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zk_data root;
  root.set_flags(FUZZ_FLAGS);
#if FUZZ_FORMAT == 255  // LOG
  root.set_format(ZKDATA_FORMAT_BEN);
#else
  root.set_format(FUZZ_FORMAT);
#endif
  if (FUZZ_FORMAT == ZKDATA_FORMAT_BIN) {
    // The template's description ends at the first 0 byte (or after 512 bytes).
    size_t end = 0;
    while (end < size && end < 512 && data[end] != 0) ++end;
    build_template(root, data, end, 0);
    if (size > 0 && data[0] == 'B') root.set_flags(root.flags() | ZKDATA_BIN_BIG_ENDIAN);
    const size_t skip = end < size ? end + 1 : end;
    data += skip;
    size -= skip;
  }
  size_t used = 0;
  if (decode(root, data, size, &used) != 0) return 0;
  if (used > size) std::abort();

  std::string text;
  if (encode(root, text) == 0 && (FUZZ_FORMAT == ZKDATA_FORMAT_BEN || FUZZ_FORMAT == ZKDATA_FORMAT_JSON)) {
    // What was read and written must read back the same.
    zk_data again;
    again.set_format(root.format());
    size_t used_again = 0;
    if (decode(again, text.data(), text.size(), &used_again) != 0 || used_again != text.size() ||
        !deep_equal(root, again)) {
      std::abort();
    }
  }
  root.set_format(ZKDATA_FORMAT_LOG);
  root.set_flags(root.flags() | (size > 0 && (data[0] & 1) ? ZKDATA_LOG_IPV4 | ZKDATA_LOG_KEEP_TEXT : 0));
  (void)encode(root, text);
  return 0;
}
