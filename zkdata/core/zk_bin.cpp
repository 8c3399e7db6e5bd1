// BIN, the schema-driven packed format: no type tags; the receiver decodes into a template
// tree of the expected shape. Lengths, counts and integers are two's complement in one byte
// order for the whole tree (big-endian when the root has ZKDATA_BIN_BIG_ENDIAN). Maps are
// structs: the values in insertion order, behind a 4-byte size unless the map has
// ZKDATA_BIN_NO_STRUCT_SIZE, so that trailing fields can be added or dropped between versions.
#include "zk_codec.h"

namespace zk::encoding {

namespace {

constexpr uint32_t kMaxStringLength = 10485760;  // also the limit of a struct size
constexpr uint32_t kMaxListCount = 1048576;

// ---- encoding -----------------------------------------------------------------------------

class bin_writer {
 public:
  bin_writer(std::string& out, bool big_endian) : out_(out), big_endian_(big_endian) {}

  void put_uint(uint64_t v, unsigned width) {
    char b[8];
    for (unsigned i = 0; i < width; ++i) {
      const unsigned shift = 8 * (big_endian_ ? width - 1 - i : i);
      b[i] = static_cast<char>((v >> shift) & 0xFF);
    }
    out_.append(b, width);
  }

  // Overwrites the 4 bytes at pos (written earlier as a placeholder).
  void patch_uint32(size_t pos, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) {
      const unsigned shift = 8 * (big_endian_ ? 3 - i : i);
      out_[pos + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  }

  uint32_t encode(const zk_data& node, int depth) {
    if (depth > kMaxNestingDepth) return code::kOverLimit;
    switch (node.type()) {
      case ZKDATA_STR:
        return encode_string(node);
      case ZKDATA_INT: {
        const unsigned width = int_width(node.sub_type());
        if (!width) return code::kBadNode;
        put_uint(static_cast<uint64_t>(node.int_value()), width);
        return code::kOk;
      }
      case ZKDATA_LIST: {
        const auto& items = node.list().items;
        if (items.size() > UINT32_MAX) return code::kOverLimit;
        put_uint(items.size(), 4);
        for (const zk_handle& item : items)
          if (uint32_t r = encode(*item, depth + 1)) return r;
        return code::kOk;
      }
      case ZKDATA_MAP: {
        const zk_map& map = node.map();
        if (map.empty()) return code::kEmptyStruct;
        const bool sized = !(node.flags() & ZKDATA_BIN_NO_STRUCT_SIZE);
        const size_t size_pos = out_.size();
        if (sized) put_uint(0, 4);
        for (size_t i = 0; i < map.size(); ++i)
          if (uint32_t r = encode(*map.value_at(i), depth + 1)) return r;
        if (sized) {
          const size_t size = out_.size() - size_pos - 4;
          if (size > UINT32_MAX) return code::kOverLimit;
          patch_uint32(size_pos, static_cast<uint32_t>(size));
        }
        return code::kOk;
      }
      default:
        return code::kBadNode;
    }
  }

 private:
  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  uint32_t encode_string(const zk_data& node) {
    const std::string& s = node.str();
    if (!(node.flags() & ZKDATA_BIN_HEX_STRING)) {
      if (s.size() > UINT32_MAX) return code::kOverLimit;
      put_uint(s.size(), 4);
      out_.append(s);
      return code::kOk;
    }
    // Hexadecimal text travels as the bytes it spells.
    if (s.size() % 2) return code::kBadHexString;
    const size_t n = s.size() / 2;
    if (n > UINT32_MAX) return code::kOverLimit;
    for (char c : s)
      if (hex_value(c) < 0) return code::kBadHexString;
    put_uint(n, 4);
    for (size_t i = 0; i < n; ++i)
      out_.push_back(static_cast<char>(hex_value(s[2 * i]) * 16 + hex_value(s[2 * i + 1])));
    return code::kOk;
  }

  std::string& out_;
  const bool big_endian_;
};

// ---- decoding -----------------------------------------------------------------------------

// Nodes that one decode may copy from list item templates: two per input byte (what complete
// data of one-byte fields builds) plus a fixed allowance for small inputs. A decode therefore
// builds memory in proportion to its input, whatever the templates hold.
constexpr size_t kTemplateNodesPerByte = 2;
constexpr size_t kTemplateNodeAllowance = 65536;

// Nodes that a copy of node makes (see zk_data::copy_from), counted up to limit.
size_t count_nodes(const zk_data& node, size_t limit) {
  size_t n = 1;
  if (node.type() == ZKDATA_LIST) {
    const zk_list& list = node.list();
    for (const zk_handle& item : list.items) {
      if (n > limit) return n;
      n += count_nodes(*item, limit - n);
    }
    if (n <= limit) n += count_nodes(list.items.empty() ? *list.item_type : *list.items.front(), limit - n);
  } else if (node.type() == ZKDATA_MAP) {
    const zk_map& map = node.map();
    for (size_t i = 0; i < map.size() && n <= limit; ++i) n += count_nodes(*map.value_at(i), limit - n);
  }
  return n;
}

class bin_decoder {
 public:
  bin_decoder(bool big_endian, size_t input_size)
      : big_endian_(big_endian),
        budget_(input_size > (SIZE_MAX - kTemplateNodeAllowance) / kTemplateNodesPerByte
                    ? SIZE_MAX
                    : input_size * kTemplateNodesPerByte + kTemplateNodeAllowance) {}

  // A fixed-size field: no byte at all is kNoField, some but not all kStreamFailure.
  uint32_t read_uint(byte_reader& in, unsigned width, uint64_t* value) const {
    if (in.at_end()) return code::kNoField;
    if (in.remaining() < width) {
      in.skip(in.remaining());
      return code::kStreamFailure;
    }
    const uint8_t* p = in.current();
    uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[big_endian_ ? i : width - 1 - i];
    in.skip(width);
    *value = v;
    return code::kOk;
  }

  uint32_t decode(zk_data& node, byte_reader& in, int depth) {
    if (depth > kMaxNestingDepth) return code::kOverLimit;
    switch (node.type()) {
      case ZKDATA_STR:
        return decode_string(node, in);
      case ZKDATA_INT:
        return decode_int(node, in);
      case ZKDATA_LIST:
        return decode_list(node, in, depth);
      case ZKDATA_MAP:
        return decode_map(node, in, depth);
      default:
        return code::kBadNode;
    }
  }

 private:
  uint32_t decode_string(zk_data& node, byte_reader& in) {
    uint64_t len = 0;
    if (uint32_t r = read_uint(in, 4, &len)) return r;
    if (len > kMaxStringLength) return code::kOverLimit;
    if (len > in.remaining()) {
      in.skip(in.remaining());
      return code::kStreamFailure;
    }
    const uint8_t* p = in.current();
    in.skip(static_cast<size_t>(len));
    std::string& s = node.str();
    if (node.flags() & ZKDATA_BIN_HEX_STRING) {
      static const char kDigits[] = "0123456789ABCDEF";
      s.resize(static_cast<size_t>(len) * 2);
      for (size_t i = 0; i < len; ++i) {
        s[2 * i] = kDigits[p[i] >> 4];
        s[2 * i + 1] = kDigits[p[i] & 0xF];
      }
    } else {
      s.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
    }
    return code::kOk;
  }

  uint32_t decode_int(zk_data& node, byte_reader& in) {
    uint32_t sub = node.sub_type();
    const unsigned width = int_width(sub);
    if (!width) return code::kBadNode;
    uint64_t raw = 0;
    if (uint32_t r = read_uint(in, width, &raw)) return r;
    int64_t v = static_cast<int64_t>(raw);
    switch (sub) {
      case ZKDATA_SI8:
        v = static_cast<int8_t>(raw);
        break;
      case ZKDATA_SI16:
        v = static_cast<int16_t>(raw);
        break;
      case ZKDATA_SI32:
      case ZKDATA_SINT:
        v = static_cast<int32_t>(raw);
        break;
      default:
        break;
    }
    if (sub == ZKDATA_SINT) sub = ZKDATA_SI32;
    if (sub == ZKDATA_UINT) sub = ZKDATA_UI32;
    node.set_int(v, sub);
    return code::kOk;
  }

  uint32_t decode_list(zk_data& node, byte_reader& in, int depth) {
    uint64_t count = 0;
    if (uint32_t r = read_uint(in, 4, &count)) return r;
    if (count > kMaxListCount) return code::kOverLimit;
    zk_list& list = node.list();
    if (list.items.size() > count) list.items.resize(static_cast<size_t>(count));
    // Every element that decodes takes at least one byte, so a count beyond what is left fails
    // at some element anyway; refusing it here builds nothing for it.
    if (count > in.remaining()) return code::kListElement;
    // New elements are copies of the item template, made as decoding reaches them. A copy can
    // be far larger than the bytes its element takes (a struct whose older sender sent only
    // its first field keeps every other field of the template), so each copy is charged to
    // the budget of the whole decode.
    size_t cost = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i == list.items.size()) {
        if (cost == 0) cost = count_nodes(*list.item_type, budget_ + 1);
        if (cost > budget_) return code::kOverLimit;
        budget_ -= cost;
        list.items.push_back(clone_node(*list.item_type));
      }
      if (decode(*list.items[i], in, depth + 1)) return code::kListElement;
    }
    return code::kOk;
  }

  uint32_t decode_map(zk_data& node, byte_reader& in, int depth) {
    zk_map& map = node.map();
    if (map.empty()) return code::kEmptyStruct;
    if (node.flags() & ZKDATA_BIN_NO_STRUCT_SIZE) return decode_fields(map, in, depth);
    uint64_t size = 0;
    if (uint32_t r = read_uint(in, 4, &size)) return r;
    if (size > kMaxStringLength) return code::kOverLimit;
    if (size == 0) return code::kEmptyStruct;
    if (size > in.remaining()) {
      in.skip(in.remaining());
      return code::kStreamFailure;
    }
    // The fields come from the struct's own bytes: what a newer sender added after the last
    // field this receiver knows is skipped.
    byte_reader fields = in.take(static_cast<size_t>(size));
    return decode_fields(map, fields, depth);
  }

  uint32_t decode_fields(zk_map& map, byte_reader& in, int depth) {
    for (size_t i = 0; i < map.size(); ++i) {
      const uint32_t r = decode(*map.value_at(i), in, depth + 1);
      if (r == code::kNoField) return i == 0 ? code::kEmptyStruct : code::kOk;  // older sender
      if (r) return r;
    }
    return code::kOk;
  }

  const bool big_endian_;
  size_t budget_;  // nodes that template copies may still make
};

}  // namespace

uint32_t bin_encode(const zk_data& root, std::string& out) {
  bin_writer writer(out, (root.flags() & ZKDATA_BIN_BIG_ENDIAN) != 0);
  return writer.encode(root, 0);
}

uint32_t bin_decode(zk_data& root, byte_reader& in) {
  bin_decoder decoder((root.flags() & ZKDATA_BIN_BIG_ENDIAN) != 0, in.remaining());
  return decoder.decode(root, in, 0);
}

}  // namespace zk::encoding
