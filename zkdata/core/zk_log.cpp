// LOG, a readable dump of any tree for log files (written only): one value per line, children
// indented by four blanks per level, long strings shortened to their size, non-printable text
// shown in GBK and other bytes in hexadecimal, addresses optionally as dotted quads.
#include <charconv>

#include "zk_codec.h"
#include "zk_text.h"

namespace zk::encoding {

namespace {

// Strings longer than this are logged as their size only, so a 2000-byte string prints as
// "...[size=2000]".
constexpr size_t kLongString = 1024;

// 24 bytes hold any int64_t in decimal, since the longest, INT64_MIN, takes 20 characters with its
// sign.
void put_decimal(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void put_string(const zk_data& node, std::string& out) {
  const std::string& s = node.str();
  if (s.size() > kLongString) {
    out.append("...[size=");
    put_decimal(out, static_cast<int64_t>(s.size()));
    out.push_back(']');
    return;
  }
  bool printable = true;
  // Any byte outside 0x20..0x7E makes the string non-printable, including every byte of a
  // multi-byte UTF-8 character. UTF-8 text with such characters therefore goes to the GBK branch
  // unless ZKDATA_LOG_KEEP_TEXT is set.
  for (unsigned char c : s)
    if (c < 0x20 || c > 0x7E) printable = false;
  if (printable || (node.flags() & ZKDATA_LOG_KEEP_TEXT)) {
    out.append(s);
  } else if (node.sub_type() == ZKDATA_TEXT) {
    std::string gbk;
    // The result of narrow is not checked. When the conversion fails, gbk stays empty and the
    // value prints as nothing.
    platform_code_pages().narrow(kCodePageGbk, utf8_to_utf16(s), &gbk);
    out.append(gbk);
  } else {
    static const char kHex[] = "0123456789ABCDEF";
    out.append("[hex]");
    for (unsigned char c : s) {
      // Each byte becomes two uppercase digits, high nibble first, so 0x0A prints as "0A".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 4, ' '); }

// Returns the first non-zero code from any level. Whatever was written before the failure stays in
// out.
uint32_t write_node(const zk_data& node, std::string& out, int depth) {
  if (depth > kMaxNestingDepth) return code::kOverLimit;
  switch (node.type()) {
    case ZKDATA_STR:
      put_string(node, out);
      break;
    case ZKDATA_INT:
      if ((node.flags() & ZKDATA_LOG_IPV4) && (node.sub_type() == ZKDATA_SI32 || node.sub_type() == ZKDATA_UI32)) {
        const uint64_t v = static_cast<uint64_t>(node.int_value());
        for (int i = 0; i < 4; ++i) {
          if (i) out.push_back('.');
          put_decimal(out, static_cast<int64_t>((v >> (8 * i)) & 0xFF));
        }
      } else {
        put_decimal(out, node.int_value());
      }
      break;
    case ZKDATA_LIST: {
      const auto& items = node.list().items;
      out.append("list size(");
      put_decimal(out, static_cast<int64_t>(items.size()));
      // Each item then goes on its own line as indentation, its index and ':'. The item's value
      // follows on the same line, and its own children are indented one level deeper.
      out.append("):\r\n");
      for (size_t i = 0; i < items.size(); ++i) {
        indent(out, depth);
        put_decimal(out, static_cast<int64_t>(i));
        out.push_back(':');
        if (uint32_t r = write_node(*items[i], out, depth + 1)) return r;
      }
      // Returns here rather than breaking, because every child already ended its own line.
      // Breaking would add an empty line after the list.
      return code::kOk;
    }
    case ZKDATA_MAP: {
      const zk_map& map = node.map();
      out.append("map size(");
      put_decimal(out, static_cast<int64_t>(map.size()));
      out.append("):\r\n");
      for (size_t i = 0; i < map.size(); ++i) {
        indent(out, depth);
        out.append(map.key_at(i)).push_back(':');
        if (uint32_t r = write_node(*map.value_at(i), out, depth + 1)) return r;
      }
      return code::kOk;
    }
    default:
      return code::kBadNode;
  }
  out.append("\r\n");
  return code::kOk;
}

}  // namespace

uint32_t log_encode(const zk_data& root, std::string& out) { return write_node(root, out, 0); }

}  // namespace zk::encoding
