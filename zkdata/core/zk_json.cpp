// JSON, the compact subset that the servers' game information and hot lists use: strings without
// escape sequences (a quote cannot be written, a backslash is read as itself), 64-bit integers,
// true/false as SINT 1/0, lists and maps with keys in insertion order. No null, no fractions.
// Reading bounds the nesting depth and refuses numbers that do not fit 64 bits.
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "zk_codec.h"

namespace zk::encoding {

namespace {

// ---- writing ------------------------------------------------------------------------------

uint32_t put_quoted(std::string& out, const std::string& bytes) {
  if (bytes.find('"') != std::string::npos) return code::kJsonChar;
  out.push_back('"');
  out.append(bytes);
  out.push_back('"');
  return code::kOk;
}

uint32_t write_node(const zk_data& node, std::string& out, int depth) {
  if (depth > kMaxNestingDepth) return code::kOverLimit;
  switch (node.type()) {
    case ZKDATA_STR:
      return put_quoted(out, node.str());
    case ZKDATA_INT: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof(buf), node.int_value());
      out.append(buf, static_cast<size_t>(r.ptr - buf));
      return code::kOk;
    }
    case ZKDATA_LIST: {
      out.push_back('[');
      bool first = true;
      for (const zk_handle& item : node.list().items) {
        if (!first) out.push_back(',');
        first = false;
        if (uint32_t r = write_node(*item, out, depth + 1)) return r;
      }
      out.push_back(']');
      return code::kOk;
    }
    case ZKDATA_MAP: {
      const zk_map& map = node.map();
      out.push_back('{');
      for (size_t i = 0; i < map.size(); ++i) {
        if (i) out.push_back(',');
        if (uint32_t r = put_quoted(out, map.key_at(i))) return r;
        out.push_back(':');
        if (!map.value_at(i)) return code::kMissingKey;
        if (uint32_t r = write_node(*map.value_at(i), out, depth + 1)) return r;
      }
      out.push_back('}');
      return code::kOk;
    }
    default:
      return code::kBadNode;
  }
}

// ---- reading ------------------------------------------------------------------------------

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class json_reader {
 public:
  explicit json_reader(byte_reader& in) : in_(in) {}

  uint32_t read_value(zk_data& node, int depth) {
    node.reset();
    if (depth > kMaxNestingDepth) return code::kOverLimit;
    int c = skip_space_get();
    if (c < 0) return code::kStreamFailure;
    switch (c) {
      case '"': {
        const auto* start = in_.current();
        const void* q = std::memchr(start, '"', in_.remaining());
        if (!q) {
          in_.skip(in_.remaining());
          return code::kStreamFailure;
        }
        const size_t len = static_cast<size_t>(static_cast<const uint8_t*>(q) - start);
        node.set_str(std::string_view(reinterpret_cast<const char*>(start), len), ZKDATA_DATA);
        in_.skip(len + 1);
        return code::kOk;
      }
      case 't':  // only a lower-case first letter starts a literal; the rest ignores case
        return read_word(node, "true", 1);
      case 'f':
        return read_word(node, "false", 0);
      case '[':
        return read_list(node, depth);
      case '{':
        return read_map(node, depth);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          in_.unget();
          return read_number(node);
        }
        return code::kMalformed;
    }
  }

 private:
  int skip_space_get() {
    int c;
    do c = in_.get();
    while (is_space(c));
    return c;
  }

  // The first letter is already read; the rest must spell word in any case.
  uint32_t read_word(zk_data& node, const char* word, int64_t value) {
    for (const char* p = word + 1; *p; ++p) {
      int c = in_.get();
      if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
      if (c != *p) return code::kMalformed;
    }
    node.set_int(value, ZKDATA_SINT);
    return code::kOk;
  }

  // A signed decimal integer; what follows the digits (a fraction, an exponent) stays in the
  // input. A value beyond 64 bits is refused rather than wrapped.
  uint32_t read_number(zk_data& node) {
    int c = in_.get();
    const bool negative = c == '-';
    if (negative) c = in_.get();
    if (c < '0' || c > '9') return code::kMalformed;
    const int64_t min = std::numeric_limits<int64_t>::min();
    int64_t v = 0;  // accumulated negatively so that the most negative value fits
    for (; c >= '0' && c <= '9'; c = in_.get()) {
      const int d = c - '0';
      if (v < (min + d) / 10) return code::kMalformed;
      v = v * 10 - d;
    }
    if (c >= 0) in_.unget();
    if (!negative) {
      if (v == min) return code::kMalformed;
      v = -v;
    }
    node.set_int(v, ZKDATA_SI64);
    return code::kOk;
  }

  // After an entry: white space, then "," (another entry follows) or the closing character,
  // which is put back for the loop to see. kEnd-free: the caller's next read finds it.
  uint32_t after_entry(int close) {
    const int c = skip_space_get();
    if (c < 0) return code::kStreamFailure;
    if (c == ',') return code::kOk;
    if (c == close) {
      in_.unget();
      return code::kOk;
    }
    return code::kJsonChar;
  }

  uint32_t read_list(zk_data& node, int depth) {
    node.convert(ZKDATA_LIST);
    auto& items = node.list().items;
    for (;;) {
      const int c = in_.get();  // no white space is skipped here
      if (c < 0) return code::kStreamFailure;
      if (c == ']') return code::kOk;
      in_.unget();
      items.push_back(new_node());
      if (uint32_t r = read_value(*items.back(), depth + 1)) return r;
      if (uint32_t r = after_entry(']')) return r;
    }
  }

  // Entries are gathered on a stack shared by all open maps and moved into the map at its end,
  // so the map's storage is allocated once at its final size.
  uint32_t read_map(zk_data& node, int depth) {
    node.convert(ZKDATA_MAP);
    const size_t first = pending_.size();
    const uint32_t r = read_entries(depth);
    zk_map& map = node.map();
    map.reserve(pending_.size() - first);
    for (size_t i = first; i < pending_.size(); ++i) map.assign(pending_[i].first, std::move(pending_[i].second));
    pending_.resize(first);
    return r;
  }

  uint32_t read_entries(int depth) {
    zk_data key;
    for (;;) {
      const int c = in_.get();
      if (c < 0) return code::kStreamFailure;
      if (c == '}') return code::kOk;
      in_.unget();
      if (uint32_t r = read_value(key, depth + 1)) return r;
      if (key.type() != ZKDATA_STR || key.str().empty()) return code::kMalformed;
      const int colon = skip_space_get();
      if (colon < 0) return code::kStreamFailure;
      if (colon != ':') return code::kJsonChar;
      zk_handle value = new_node();
      const uint32_t r = read_value(*value, depth + 1);
      // The fresh node is referenced nowhere else, so handing it over equals copying it; a
      // value that failed half-way is kept, as far as it got.
      pending_.emplace_back(std::move(key.str()), std::move(value));
      if (r) return r;
      if (uint32_t e = after_entry('}')) return e;
    }
  }

  std::vector<std::pair<std::string, zk_handle>> pending_;
  byte_reader& in_;
};

}  // namespace

uint32_t json_encode(const zk_data& root, std::string& out) { return write_node(root, out, 0); }

uint32_t json_decode(zk_data& root, byte_reader& in) {
  json_reader reader(in);
  return reader.read_value(root, 0);
}

}  // namespace zk::encoding
