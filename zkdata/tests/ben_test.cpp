// BEN, the bencode dialect of inter-process messages: exact bytes, tolerant reading of white
// space, and the codes for malformed and hostile input.
#include <gtest/gtest.h>

#include "tree_builders.h"

namespace {

using namespace zk_test;

// Map keeps insertion order, so CmdID comes before name. The expected bytes are d, then 5:CmdID
// and i5e, then 4:name and 2:ab, then e: strings are their byte length, a colon and the bytes,
// integers sit between i and e, and e closes the map.
TEST(Ben, EncodesAMessageMapInInsertionOrder) {
  zk_handle msg = Map({{"CmdID", Int(5, ZKDATA_SI32)}, {"name", Str("ab")}});
  const Encoded e = Encode(*msg, ZKDATA_FORMAT_BEN);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.bytes, "d5:CmdIDi5e4:name2:abe");
}

TEST(Ben, EncodesEachKindOfValue) {
  // convert on a fresh node gives an empty container of that type, which BEN writes as le or de.
  zk_handle empty_list = new_node();
  empty_list->convert(ZKDATA_LIST);
  zk_handle empty_map = new_node();
  empty_map->convert(ZKDATA_MAP);
  // Each row pairs a tree with its exact bytes. A DATA string may hold NUL and 0xFF because the
  // length prefix, not a terminator, bounds it.
  const struct {
    zk_handle node;
    std::string bytes;
  } cases[] = {
      {Str("abc"), "3:abc"},
      {Str(std::string_view("\0\xFF", 2), ZKDATA_DATA), std::string("2:\0\xFF", 4)},
      {Str(""), "0:"},
      {Int(-12), "i-12e"},
      {Int(-1, ZKDATA_UI64), "i-1e"},  // 2^64-1 prints as its signed value
      {Int(INT64_MIN), "i-9223372036854775808e"},
      {empty_list, "le"},
      {empty_map, "de"},
      {List({Int(1), Str("x"), List({})}), "li1e1:xlee"},
      {Map({{"b", Int(1)}, {"a", Int(2)}}), "d1:bi1e1:ai2ee"},  // keys not sorted
  };
  for (const auto& c : cases) {
    const Encoded e = Encode(*c.node, ZKDATA_FORMAT_BEN);
    EXPECT_EQ(e.code, 0u) << c.bytes;
    EXPECT_EQ(e.bytes, c.bytes);
  }
}

// A NONE node has no BEN form at the root or at any depth, so the whole encode fails with kBadNode
// instead of skipping the node.
TEST(Ben, RefusesNoneNodesAnywhere) {
  EXPECT_EQ(Encode(zk_data(), ZKDATA_FORMAT_BEN).code, code::kBadNode);
  EXPECT_EQ(Encode(*Map({{"a", new_node()}}), ZKDATA_FORMAT_BEN).code, code::kBadNode);
  EXPECT_EQ(Encode(*List({Int(1), new_node()}), ZKDATA_FORMAT_BEN).code, code::kBadNode);
}

// BEN decoding needs no template: integers come back as SI64 and strings as DATA whatever was
// sent, so an SI32 CmdID returns as SI64. The 22 bytes used are the whole message.
TEST(Ben, DecodesAMessageAsDataStringsAndSi64Integers) {
  zk_data root;
  const Decoded d = Decode(root, ZKDATA_FORMAT_BEN, "d5:CmdIDi5e4:name2:abe");
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, 22u);
  ASSERT_EQ(root.type(), ZKDATA_MAP);
  ASSERT_EQ(root.map().size(), 2u);
  EXPECT_EQ(root.map().key_at(0), "CmdID");
  EXPECT_EQ(root.map().key_at(1), "name");
  const zk_data& id = *root.map().value_at(0);
  EXPECT_EQ(id.type(), ZKDATA_INT);
  EXPECT_EQ(id.sub_type(), uint32_t{ZKDATA_SI64});
  EXPECT_EQ(id.int_value(), 5);
  const zk_data& name = *root.map().value_at(1);
  EXPECT_EQ(name.sub_type(), uint32_t{ZKDATA_DATA});
  EXPECT_EQ(name.str(), "ab");
  EXPECT_EQ(root.format(), ZKDATA_FORMAT_BEN);  // flags and format survive decoding
}

// White space (space, tab, CR, LF, VT, FF) is skipped before tokens and around length digits and
// the colon. After the colon the next length bytes are taken as they stand, so "2 : x" yields the
// string " x".
TEST(Ben, ToleratesWhiteSpaceBetweenTokensButNotInsideStrings) {
  zk_data root;
  Decoded d = Decode(root, ZKDATA_FORMAT_BEN, " d 1 :a\ti -3 e\r\n1:b l 2 : x e\v\fe");
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ((*root.map().find("a"))->int_value(), -3);
  EXPECT_EQ((*root.map().find("b"))->list().items.at(0)->str(), " x");

  d = Decode(root, ZKDATA_FORMAT_BEN, "i- 3e");  // no space between sign and digits
  EXPECT_EQ(d.code, code::kStreamFailure);
}

// Decoding stops at the end of the first complete value: "i42e" is 4 bytes, and the rest is left
// for the caller to read.
TEST(Ben, ReportsBytesConsumedAndLeavesTheRest) {
  zk_data root;
  const Decoded d = Decode(root, ZKDATA_FORMAT_BEN, "i42etrailing");
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, 4u);
  EXPECT_EQ(root.int_value(), 42);
}

// The second "a" overwrites the value in place: the map still has 2 keys, and "a" stays at index 0
// holding 3.
TEST(Ben, RepeatedKeyKeepsItsFirstPositionAndTakesTheLastValue) {
  zk_data root;
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_BEN, "d1:ai1e1:bi2e1:ai3ee").code, 0u);
  ASSERT_EQ(root.map().size(), 2u);
  EXPECT_EQ(root.map().key_at(0), "a");
  EXPECT_EQ(root.map().value_at(0)->int_value(), 3);
}

TEST(Ben, MalformedInputGivesItsCode) {
  const struct {
    std::string input;
    uint32_t code;
  } cases[] = {
      {"x", code::kUnexpectedChar},
      {"3:ab", code::kStreamFailure},           // shorter than its length
      {"", code::kStreamFailure},
      {"   ", code::kStreamFailure},
      {"3ab", code::kUnexpectedChar},           // no colon
      {"i12", code::kStreamFailure},            // ends before "e"
      {"i12x", code::kUnexpectedChar},
      {"ie", code::kStreamFailure},             // no digits
      {"i9223372036854775808e", code::kStreamFailure},  // does not fit
      {"l", code::kStreamFailure},
      {"li1e", code::kStreamFailure},
      {"lx", code::kUnexpectedChar},
      {"d1:a", code::kStreamFailure},
      {"di1ei2ee", code::kStreamFailure},       // a key must be a string
      {"d-1:ai1ee", code::kUnexpectedChar},     // negative key length
      {"d1xai1ee", code::kUnexpectedChar},
      {"4294967296:x", code::kStreamFailure},   // length beyond the input
      {"99999999999999999999999:x", code::kStreamFailure},
      {"d9999999999:a", code::kStreamFailure},
  };
  // Every row must also report 0 bytes used, however far the reader got before failing.
  for (const auto& c : cases) {
    zk_data root;
    const Decoded d = Decode(root, ZKDATA_FORMAT_BEN, c.input);
    EXPECT_EQ(d.code, c.code) << '"' << c.input << '"';
    EXPECT_EQ(d.used, 0u);
  }
}

// The pair a=1 was complete before the reader hit "x", so the map stays behind with that one pair.
TEST(Ben, FailedDecodeKeepsWhatItFilled) {
  zk_data root;
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_BEN, "d1:ai1e1:bi2x").code, code::kUnexpectedChar);
  ASSERT_EQ(root.type(), ZKDATA_MAP);
  EXPECT_EQ(root.map().size(), 1u);
}

// kMaxNestingDepth lists deep decode; one more level gives kOverLimit. A megabyte of 'l' fails the
// same way long before the input ends.
TEST(Ben, NestingIsBoundedInBothDirections) {
  const int limit = kMaxNestingDepth;
  zk_data root;
  std::string ok = std::string(limit, 'l') + "i1e" + std::string(limit, 'e');
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_BEN, ok).code, 0u);
  std::string deep = std::string(limit + 1, 'l') + "i1e" + std::string(limit + 1, 'e');
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_BEN, deep).code, code::kOverLimit);
  std::string hostile(1 << 20, 'l');  // would exhaust the stack without the bound
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_BEN, hostile).code, code::kOverLimit);

  // Encoding a tree deeper than the bound fails with the same code instead of recursing on.
  zk_handle top = new_node();
  zk_data* cur = top.get();
  // i runs from 0 to limit+1, so limit+2 lists are nested, one level more than the failing decode
  // above.
  for (int i = 0; i <= limit + 1; ++i) {
    cur->convert(ZKDATA_LIST);
    cur->list().items.push_back(new_node());
    cur = cur->list().items[0].get();
  }
  cur->set_int(1, ZKDATA_SI64);
  EXPECT_EQ(Encode(*top, ZKDATA_FORMAT_BEN).code, code::kOverLimit);
}

// Decode resets the type and the children but keeps the root's flags (0x1000 here) and format.
TEST(Ben, DecodeEmptiesTheTargetFirst) {
  zk_handle root = Map({{"old", Int(1)}});
  root->set_flags(0x1000);
  // kept holds its own handle to the old child, so replacing the map's contents does not free it.
  zk_handle kept = *root->map().find("old");
  ASSERT_EQ(Decode(*root, ZKDATA_FORMAT_BEN, "li2ee").code, 0u);
  EXPECT_EQ(root->type(), ZKDATA_LIST);
  EXPECT_EQ(root->flags(), 0x1000u);
  EXPECT_EQ(kept->int_value(), 1);  // a detached child lives on for whoever holds it
}

}  // namespace
