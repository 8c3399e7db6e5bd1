// Small builders for value trees and byte strings used by the core's tests.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <utility>

#include "zk_codec.h"

namespace zk_test {

using namespace zk::encoding;

// Builds a string node set to bytes, with sub type TEXT unless another is given.
inline zk_handle Str(std::string_view bytes, uint32_t sub = ZKDATA_TEXT) {
  zk_handle h = new_node();
  h->set_str(bytes, sub);
  return h;
}

inline zk_handle Int(int64_t v, uint32_t sub = ZKDATA_SI64) {
  zk_handle h = new_node();
  h->set_int(v, sub);
  return h;
}

// The given flags are set on the map node only, after its entries are appended in the order
// listed.
inline zk_handle Map(std::initializer_list<std::pair<const char*, zk_handle>> entries, uint32_t flags = 0) {
  zk_handle h = new_node();
  h->convert(ZKDATA_MAP);
  for (const auto& e : entries) h->map().append(e.first, e.second);
  h->set_flags(flags);
  return h;
}

inline zk_handle List(std::initializer_list<zk_handle> items) {
  zk_handle h = new_node();
  h->convert(ZKDATA_LIST);
  for (const auto& item : items) h->list().items.push_back(item);
  return h;
}

// "08 00 0a" -> the bytes 0x08 0x00 0x0A.
inline std::string Bytes(const char* hex) {
  std::string out;
  char* end = nullptr;
  for (const char* p = hex; *p;) {
    // strtol reads one hex group at a time; parsing stops at the first text it cannot read as a
    // number, and each value is narrowed to a char.
    const long v = std::strtol(p, &end, 16);
    if (end == p) break;
    out.push_back(static_cast<char>(v));
    p = end;
  }
  return out;
}

struct Encoded {
  uint32_t code;
  std::string bytes;
};

inline Encoded Encode(const zk_data& root, uint8_t format) {
  // The format belongs to the root; borrow it for the call.
  zk_data& r = const_cast<zk_data&>(root);
  const uint8_t saved = r.format();
  r.set_format(format);
  Encoded e;
  e.code = encode(r, e.bytes);
  r.set_format(saved);
  return e;
}

struct Decoded {
  uint32_t code;
  size_t used;
};

inline Decoded Decode(zk_data& root, uint8_t format, const std::string& bytes) {
  // Unlike Encode, this leaves the format set on root, and flags are left alone, so dialect flags
  // must be set before the call; d{} starts used at zero.
  root.set_format(format);
  Decoded d{};
  d.code = decode(root, bytes.data(), bytes.size(), &d.used);
  return d;
}

}  // namespace zk_test
