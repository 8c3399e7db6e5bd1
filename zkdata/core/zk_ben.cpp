// BEN, the bencode dialect of inter-process messages: strings as "len:bytes", integers as
// "i<decimal>e", lists "l...e", maps "d...e" with keys in insertion order (not sorted). The
// decoder skips white space before every token, as a formatted stream read does, never
// allocates more than the input can hold, and bounds the nesting depth.
#include <charconv>
#include <limits>

#include "zk_codec.h"

namespace zk::encoding {

namespace {

// ---- encoding -----------------------------------------------------------------------------

void put_decimal(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void put_bytes(std::string& out, const std::string& bytes) {
  put_decimal(out, static_cast<int64_t>(bytes.size()));
  out.push_back(':');
  out.append(bytes);
}

uint32_t encode_node(const zk_data& node, std::string& out, int depth) {
  if (depth > kMaxNestingDepth) return code::kOverLimit;
  switch (node.type()) {
    case ZKDATA_STR:
      put_bytes(out, node.str());
      return code::kOk;
    case ZKDATA_INT:
      out.push_back('i');
      put_decimal(out, node.int_value());
      out.push_back('e');
      return code::kOk;
    case ZKDATA_LIST:
      out.push_back('l');
      for (const zk_handle& item : node.list().items)
        if (uint32_t r = encode_node(*item, out, depth + 1)) return r;
      out.push_back('e');
      return code::kOk;
    case ZKDATA_MAP: {
      const zk_map& map = node.map();
      out.push_back('d');
      for (size_t i = 0; i < map.size(); ++i) {
        put_bytes(out, map.key_at(i));
        if (uint32_t r = encode_node(*map.value_at(i), out, depth + 1)) return r;
      }
      out.push_back('e');
      return code::kOk;
    }
    default:
      return code::kBadNode;
  }
}

// ---- decoding -----------------------------------------------------------------------------

bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

class ben_reader {
 public:
  explicit ben_reader(byte_reader& in) : in_(in) {}

  // One character after white space; -1 at the end.
  int get_char() {
    int c;
    do c = in_.get();
    while (is_space(c));
    return c;
  }
  void unget() { in_.unget(); }

  // A decimal integer after white space, with an optional sign, as a formatted read takes it.
  // Fails (kStreamFailure) without digits or when the value does not fit in 64 bits.
  uint32_t read_int(int64_t* value) {
    int c = get_char();
    bool negative = false;
    if (c == '+' || c == '-') {
      negative = c == '-';
      c = in_.get();
    }
    if (!is_digit(c)) return code::kStreamFailure;
    // Accumulate negatively so that the most negative value fits.
    const int64_t min = std::numeric_limits<int64_t>::min();
    int64_t v = 0;
    for (; is_digit(c); c = in_.get()) {
      const int d = c - '0';
      if (v < (min + d) / 10) return code::kStreamFailure;
      v = v * 10 - d;
    }
    if (c >= 0) in_.unget();
    if (!negative) {
      if (v == min) return code::kStreamFailure;
      v = -v;
    }
    *value = v;
    return code::kOk;
  }

  // "len:" and len raw bytes. A negative length is refused as a malformed token; a length
  // beyond the input is a short read, found before anything is allocated.
  uint32_t read_string(std::string_view* bytes) {
    int64_t len = 0;
    if (uint32_t r = read_int(&len)) return r;
    if (len < 0) return code::kUnexpectedChar;
    const int c = get_char();
    if (c < 0) return code::kStreamFailure;
    if (c != ':') return code::kUnexpectedChar;
    if (static_cast<uint64_t>(len) > in_.remaining()) {
      in_.skip(in_.remaining());
      return code::kStreamFailure;
    }
    *bytes = std::string_view(reinterpret_cast<const char*>(in_.current()), static_cast<size_t>(len));
    in_.skip(static_cast<size_t>(len));
    return code::kOk;
  }

  uint32_t decode(zk_data& node, int depth) {
    node.reset();
    if (depth > kMaxNestingDepth) return code::kOverLimit;
    const int c = get_char();
    if (c < 0) return code::kStreamFailure;
    if (is_digit(c)) {
      unget();
      std::string_view bytes;
      if (uint32_t r = read_string(&bytes)) return r;
      node.set_str(bytes, ZKDATA_DATA);
      return code::kOk;
    }
    switch (c) {
      case 'i': {
        node.set_int(0, ZKDATA_UI64);
        int64_t v = 0;
        if (uint32_t r = read_int(&v)) return r;
        if (uint32_t r = expect_end()) return r;
        node.set_int(v, ZKDATA_SI64);
        return code::kOk;
      }
      case 'l': {
        node.convert(ZKDATA_LIST);
        auto& items = node.list().items;
        for (;;) {
          if (uint32_t r = next_or_end()) return r == kEnd ? code::kOk : r;
          items.push_back(new_node());
          if (uint32_t r = decode(*items.back(), depth + 1)) return r;
        }
      }
      case 'd': {
        node.convert(ZKDATA_MAP);
        zk_map& map = node.map();
        for (;;) {
          if (uint32_t r = next_or_end()) return r == kEnd ? code::kOk : r;
          std::string_view key;
          if (uint32_t r = read_string(&key)) return r;
          zk_handle value = new_node();
          if (uint32_t r = decode(*value, depth + 1)) return r;
          // A repeated key keeps its first position and takes the last value. The fresh node
          // is referenced nowhere else, so handing it over equals copying it.
          map.assign(key, std::move(value));
        }
      }
      default:
        return code::kUnexpectedChar;
    }
  }

 private:
  static constexpr uint32_t kEnd = 1;

  // Before each entry of a list or map: "e" ends it (kEnd), anything else is put back.
  uint32_t next_or_end() {
    const int c = get_char();
    if (c < 0) return code::kStreamFailure;
    if (c == 'e') return kEnd;
    unget();
    return code::kOk;
  }

  uint32_t expect_end() {
    const int c = get_char();
    if (c < 0) return code::kStreamFailure;
    return c == 'e' ? code::kOk : code::kUnexpectedChar;
  }

  byte_reader& in_;
};

}  // namespace

uint32_t ben_encode(const zk_data& root, std::string& out) { return encode_node(root, out, 0); }

uint32_t ben_decode(zk_data& root, byte_reader& in) {
  ben_reader reader(in);
  return reader.decode(root, 0);
}

}  // namespace zk::encoding
