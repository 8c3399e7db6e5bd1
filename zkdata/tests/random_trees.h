// A seeded generator of value trees for round-trip and robustness tests. BIN trees are built
// from a shape (types, widths, flags, keys) so that a list's elements share one layout, as BIN
// requires; the shape with zero values is the decoding template.
#pragma once

#include <random>

#include "tree_builders.h"

namespace zk_test {

class RandomTrees {
 public:
  explicit RandomTrees(uint32_t seed) : rng_(seed) {}

  uint32_t Next(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(rng_); }

  std::string Bytes(size_t max_len) {
    std::string s(Next(static_cast<uint32_t>(max_len) + 1), '\0');
    for (char& c : s) c = static_cast<char>(Next(256));
    return s;
  }

  int64_t Int64() {
    const uint64_t hi = Next(0xFFFFFFFFu), lo = Next(0xFFFFFFFFu);
    return static_cast<int64_t>((hi << 32) | lo) >> Next(64);
  }

  // Any tree the self-describing formats carry: STR, INT, LIST and MAP at any depth.
  zk_handle AnyTree(int depth) {
    const uint32_t kind = depth >= 4 ? Next(2) : Next(4);
    switch (kind) {
      case 0:
        return Str(Bytes(12), ZKDATA_DATA);
      case 1:
        return Int(Int64(), ZKDATA_SI64);
      case 2: {
        zk_handle l = List({});
        for (uint32_t n = Next(5); n > 0; --n) l->list().items.push_back(AnyTree(depth + 1));
        return l;
      }
      default: {
        zk_handle m = Map({});
        for (uint32_t n = Next(5); n > 0; --n) {
          zk_handle v = AnyTree(depth + 1);
          const std::string key = Bytes(6);
          if (!m->map().find(key)) m->map().append(key, v);
        }
        return m;
      }
    }
  }

  // A BIN layout: the shape with zero values (lists empty, their item template the shape of
  // every element).
  zk_handle Shape(int depth) {
    const uint32_t kind = depth >= 3 ? Next(2) : Next(4);
    switch (kind) {
      case 0: {
        zk_handle s = Str("", Next(2) ? ZKDATA_TEXT : ZKDATA_DATA);
        if (Next(4) == 0) s->set_flags(ZKDATA_BIN_HEX_STRING);
        return s;
      }
      case 1:
        return Int(0, 1 + Next(10));
      case 2: {
        zk_handle l = List({});
        l->list().item_type = Shape(depth + 1);
        return l;
      }
      default: {
        zk_handle m = Map({}, Next(3) == 0 ? uint32_t{ZKDATA_BIN_NO_STRUCT_SIZE} : 0u);
        const uint32_t n = 1 + Next(4);
        for (uint32_t i = 0; i < n; ++i) m->map().append("f" + std::to_string(i), Shape(depth + 1));
        return m;
      }
    }
  }

  // A tree of the given shape with random values that BIN carries exactly.
  zk_handle Fill(const zk_data& shape) {
    zk_handle node = clone_node(shape);
    switch (shape.type()) {
      case ZKDATA_STR:
        if (shape.flags() & ZKDATA_BIN_HEX_STRING) {
          static const char kHex[] = "0123456789ABCDEF";
          std::string s(2 * Next(6), '0');
          for (char& c : s) c = kHex[Next(16)];
          node->str() = s;
        } else {
          node->str() = Bytes(10);
        }
        break;
      case ZKDATA_INT: {
        const unsigned bits = 8 * int_width(shape.sub_type());
        const bool is_signed = shape.sub_type() % 2 == 1 && shape.sub_type() != ZKDATA_UINT;
        uint64_t v = static_cast<uint64_t>(Int64());
        if (bits < 64) {
          v &= (uint64_t{1} << bits) - 1;
          if (is_signed && (v >> (bits - 1))) v |= ~uint64_t{0} << bits;
        }
        node->set_int(static_cast<int64_t>(v), shape.sub_type());
        break;
      }
      case ZKDATA_LIST:
        for (uint32_t n = Next(4); n > 0; --n) node->list().items.push_back(Fill(*shape.list().item_type));
        break;
      case ZKDATA_MAP:
        for (size_t i = 0; i < shape.map().size(); ++i) node->map().value_at(i) = Fill(*shape.map().value_at(i));
        break;
      default:
        break;
    }
    return node;
  }

 private:
  std::mt19937 rng_;
};

}  // namespace zk_test
