// INI text as a value tree: a MAP of section name to a MAP of key to value. Reading keeps the
// bytes as they are (nothing trimmed), drops CR bytes, skips "#" comment lines and lines without
// "=", and cuts a value at its last "#".
#include <charconv>
#include <cstring>

#include "zk_codec.h"

namespace zk::encoding {

// Writes each section as a "[name]" line, then its key=value lines in insertion order, each ended
// with CRLF, and a blank line after every section. It fails with kBadNode on a non-MAP section or
// a value that is neither STR nor INT, and keeps whatever it already appended to out.
uint32_t ini_encode(const zk_data& root, std::string& out) {
  if (root.type() != ZKDATA_MAP) return code::kBadNode;
  const zk_map& sections = root.map();
  for (size_t s = 0; s < sections.size(); ++s) {
    const zk_data& section = *sections.value_at(s);
    if (section.type() != ZKDATA_MAP) return code::kBadNode;
    out.push_back('[');
    out.append(sections.key_at(s)).append("]\r\n");
    const zk_map& keys = section.map();
    for (size_t k = 0; k < keys.size(); ++k) {
      const zk_data& v = *keys.value_at(k);
      out.append(keys.key_at(k)).push_back('=');
      if (v.type() == ZKDATA_STR) {
        out.append(v.str());
      } else if (v.type() == ZKDATA_INT) {
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof(buf), v.int_value());
        out.append(buf, static_cast<size_t>(r.ptr - buf));
      } else {
        return code::kBadNode;
      }
      out.append("\r\n");
    }
    out.append("\r\n");
  }
  return code::kOk;
}

uint32_t ini_decode(zk_data& root, byte_reader& in) {
  root.reset();
  // Empty input leaves a NONE root, not an empty MAP.
  if (in.at_end()) return code::kOk;
  root.convert(ZKDATA_MAP);
  zk_data* section = nullptr;
  std::string line;
  while (!in.at_end()) {
    const auto* start = reinterpret_cast<const char*>(in.current());
    const void* lf = std::memchr(start, '\n', in.remaining());
    const size_t len = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) : in.remaining();
    // Consumes the LF as well, and a last line without LF runs to the end of the input.
    in.skip(lf ? len + 1 : len);
    line.clear();
    for (size_t i = 0; i < len; ++i)
      if (start[i] != '\r') line.push_back(start[i]);

    if (!line.empty() && line[0] == '[') {
      const size_t close = line.find(']', 1);
      // "[]" or a missing "]" is malformed, and any text after "]" is ignored.
      if (close == std::string::npos || close == 1) return code::kMalformed;
      // A repeated header reopens the existing section, because convert leaves a MAP alone, so its
      // keys merge.
      zk_data& s = *root.map().find_or_append(std::string_view(line).substr(1, close - 1));
      s.convert(ZKDATA_MAP);
      section = &s;
      continue;
    }
    if (!line.empty() && line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    // A key before any section, or an empty key, is malformed.
    if (eq == 0 || !section) return code::kMalformed;
    std::string_view value = std::string_view(line).substr(eq + 1);
    // The cut is at the last "#": "a=b#c#d" stores "b#c".
    const size_t hash = value.rfind('#');
    if (hash != std::string_view::npos) value = value.substr(0, hash);
    zk_handle v = new_node();
    v->set_str(value, ZKDATA_DATA);
    // A repeated key keeps its first position and takes the later value.
    section->map().assign(std::string_view(line).substr(0, eq), std::move(v));
  }
  return code::kOk;
}

}  // namespace zk::encoding
