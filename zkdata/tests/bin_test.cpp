// BIN, the schema-driven packed format: exact bytes in both byte orders, integer widths, hex
// strings, struct sizes with forward and backward compatibility, and the limits on hostile
// lengths and counts.
#include <gtest/gtest.h>

#include "tree_builders.h"

namespace {

using namespace zk_test;

// A UI16 field a=1 and a STR field b="xy", with optional root flags; it serves both as a tree to
// encode and as a template to decode into.
zk_handle StructAB(uint32_t root_flags = 0) {
  return Map({{"a", Int(1, ZKDATA_UI16)}, {"b", Str("xy")}}, root_flags);
}

// Little endian: 08 00 00 00 is the struct size, 8 = 2 bytes of a + 4 bytes of string length + 2
// bytes "xy"; then 01 00 is a, 02 00 00 00 is the length and 78 79 the text. Big endian reverses
// each multi-byte number but leaves the string bytes alone.
TEST(Bin, EncodesAStructInBothByteOrders) {
  Encoded e = Encode(*StructAB(), ZKDATA_FORMAT_BIN);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.bytes, Bytes("08 00 00 00 01 00 02 00 00 00 78 79"));
  e = Encode(*StructAB(ZKDATA_BIN_BIG_ENDIAN), ZKDATA_FORMAT_BIN);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.bytes, Bytes("00 00 00 08 00 01 00 00 00 02 78 79"));
}

// The width is 1, 2, 4 or 8 bytes by sub type; SINT and UINT take 4 bytes, and values wider than
// the width are cut to their low bytes.
TEST(Bin, IntegersTakeTheWidthOfTheirSubType) {
  const struct {
    uint32_t sub;
    int64_t value;
    const char* little;
    const char* big;
  } cases[] = {
      {ZKDATA_SI8, -2, "fe", "fe"},
      {ZKDATA_UI8, 0x1ff, "ff", "ff"},  // only the low 8 bits travel
      {ZKDATA_SI16, -2, "fe ff", "ff fe"},
      {ZKDATA_UI16, 0x1234, "34 12", "12 34"},
      {ZKDATA_SI32, -2, "fe ff ff ff", "ff ff ff fe"},
      {ZKDATA_UI32, 0x12345678, "78 56 34 12", "12 34 56 78"},
      {ZKDATA_SINT, 1, "01 00 00 00", "00 00 00 01"},
      {ZKDATA_UINT, 2, "02 00 00 00", "00 00 00 02"},
      {ZKDATA_SI64, -2, "fe ff ff ff ff ff ff ff", "ff ff ff ff ff ff ff fe"},
      {ZKDATA_UI64, 0x0102030405060708, "08 07 06 05 04 03 02 01", "01 02 03 04 05 06 07 08"},
  };
  for (const auto& c : cases) {
    zk_handle node = Int(c.value, c.sub);
    EXPECT_EQ(Encode(*node, ZKDATA_FORMAT_BIN).bytes, Bytes(c.little)) << c.sub;
    // The byte order flag is read from the node being encoded, so setting it on a lone integer is
    // enough.
    node->set_flags(ZKDATA_BIN_BIG_ENDIAN);
    EXPECT_EQ(Encode(*node, ZKDATA_FORMAT_BIN).bytes, Bytes(c.big)) << c.sub;
  }
}

// Signed widths are sign-extended and unsigned ones zero-extended, so the same ff byte reads -1 as
// SI8 and 255 as UI8. SINT and UINT are stored afterwards as SI32 and UI32, and UI64 all-ones
// reads -1 because int_value is signed.
TEST(Bin, DecodingSignExtendsAndNormalisesSubTypes) {
  const struct {
    uint32_t sub;
    const char* bytes;
    int64_t value;
    uint32_t stored_sub;
  } cases[] = {
      {ZKDATA_SI8, "ff", -1, ZKDATA_SI8},
      {ZKDATA_UI8, "ff", 255, ZKDATA_UI8},
      {ZKDATA_SI16, "00 80", -32768, ZKDATA_SI16},
      {ZKDATA_UI16, "00 80", 32768, ZKDATA_UI16},
      {ZKDATA_SI32, "ff ff ff ff", -1, ZKDATA_SI32},
      {ZKDATA_SINT, "ff ff ff ff", -1, ZKDATA_SI32},
      {ZKDATA_UINT, "ff ff ff ff", 4294967295, ZKDATA_UI32},
      {ZKDATA_UI64, "ff ff ff ff ff ff ff ff", -1, ZKDATA_UI64},
  };
  for (const auto& c : cases) {
    zk_handle node = Int(0, c.sub);
    const Decoded d = Decode(*node, ZKDATA_FORMAT_BIN, Bytes(c.bytes));
    ASSERT_EQ(d.code, 0u) << c.sub;
    // A lone integer consumes exactly its width, with no size prefix.
    EXPECT_EQ(d.used, int_width(c.sub));
    EXPECT_EQ(node->int_value(), c.value) << c.sub;
    EXPECT_EQ(node->sub_type(), c.stored_sub);
  }
}

// An INT without a sub type, an empty map, a NONE root and an INT of sub type 11 (outside 1 to 10)
// all lack a layout; an empty map gets its own code kEmptyStruct.
TEST(Bin, EncodingRefusesWhatHasNoLayout) {
  zk_handle empty_map = new_node();
  empty_map->convert(ZKDATA_MAP);
  EXPECT_EQ(Encode(*Int(1, ZKDATA_SUB_NONE), ZKDATA_FORMAT_BIN).code, code::kBadNode);
  EXPECT_EQ(Encode(*empty_map, ZKDATA_FORMAT_BIN).code, code::kEmptyStruct);
  EXPECT_EQ(Encode(zk_data(), ZKDATA_FORMAT_BIN).code, code::kBadNode);
  EXPECT_EQ(Encode(*List({Int(1, ZKDATA_UI8), Int(1, 11)}), ZKDATA_FORMAT_BIN).code, code::kBadNode);
}

// "0aFf" packs into two raw bytes 0a ff after a length of 2; either letter case is accepted on the
// way in.
TEST(Bin, HexStringsTravelAsRawBytes) {
  zk_handle node = Str("0aFf");
  node->set_flags(ZKDATA_BIN_HEX_STRING);
  Encoded e = Encode(*node, ZKDATA_FORMAT_BIN);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.bytes, Bytes("02 00 00 00 0a ff"));

  zk_handle back = Str("");
  back->set_flags(ZKDATA_BIN_HEX_STRING);
  ASSERT_EQ(Decode(*back, ZKDATA_FORMAT_BIN, e.bytes).code, 0u);
  EXPECT_EQ(back->str(), "0AFF");  // read back as uppercase text
  EXPECT_EQ(back->sub_type(), uint32_t{ZKDATA_TEXT});

  // An odd digit count, a non-hex digit and a "0x" prefix are all refused with kBadHexString.
  for (const char* bad : {"abc", "0g", "0x12"}) {
    node->set_str(bad, ZKDATA_TEXT);
    EXPECT_EQ(Encode(*node, ZKDATA_FORMAT_BIN).code, code::kBadHexString) << bad;
  }
  // An empty hex string writes only its zero length.
  node->set_str("", ZKDATA_TEXT);
  EXPECT_EQ(Encode(*node, ZKDATA_FORMAT_BIN).bytes, Bytes("00 00 00 00"));
}

// inner has no size prefix, so outer's size 7 = 1 (n) + 1 (x) + 4 (list count 1) + 1 (the list
// item 02).
TEST(Bin, StructWithoutSizeAndNestedStructs) {
  zk_handle inner = Map({{"x", Int(7, ZKDATA_UI8)}}, ZKDATA_BIN_NO_STRUCT_SIZE);
  zk_handle outer = Map({{"n", Int(1, ZKDATA_UI8)}, {"in", inner}, {"l", List({Int(2, ZKDATA_UI8)})}});
  const Encoded e = Encode(*outer, ZKDATA_FORMAT_BIN);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.bytes, Bytes("07 00 00 00 01 07 01 00 00 00 02"));

  // The clone keeps the layout; zeroing n and clearing the list makes equality with outer depend
  // on the decoded bytes.
  zk_handle tmpl = clone_node(*outer);
  (*tmpl->map().find("n"))->set_int(0, ZKDATA_UI8);
  (*tmpl->map().find("l"))->list().items.clear();
  const Decoded d = Decode(*tmpl, ZKDATA_FORMAT_BIN, e.bytes);
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, e.bytes.size());
  EXPECT_TRUE(deep_equal(*tmpl, *outer));
}

// The size 2 covers only a, so b keeps its "xy" default; 6 bytes used = 4 of size + 2 of a.
TEST(Bin, OlderSendersMissingTrailingFieldsKeepTheDefaults) {
  zk_handle tmpl = StructAB();
  (*tmpl->map().find("a"))->set_int(0, ZKDATA_UI16);
  const Decoded d = Decode(*tmpl, ZKDATA_FORMAT_BIN, Bytes("02 00 00 00 05 00"));
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, 6u);
  EXPECT_EQ((*tmpl->map().find("a"))->int_value(), 5);
  EXPECT_EQ((*tmpl->map().find("b"))->str(), "xy");

  // Without struct sizes the stream's end plays the same part.
  zk_handle flat = StructAB();
  flat->set_flags(ZKDATA_BIN_NO_STRUCT_SIZE);
  ASSERT_EQ(Decode(*flat, ZKDATA_FORMAT_BIN, Bytes("09 00")).code, 0u);
  EXPECT_EQ((*flat->map().find("a"))->int_value(), 9);
  EXPECT_EQ((*flat->map().find("b"))->str(), "xy");
}

// Size 0x0a = 10 covers a's 2 bytes plus 8 unknown ones, which are skipped; used 14 = 4 + 10, so
// the byte aa after the struct stays unread.
TEST(Bin, NewerSendersExtraTrailingFieldsAreSkipped) {
  zk_handle small = Map({{"a", Int(0, ZKDATA_UI16)}});
  const std::string bytes = Bytes("0a 00 00 00 03 00 02 00 00 00 78 79 ff ff") + Bytes("aa");
  const Decoded d = Decode(*small, ZKDATA_FORMAT_BIN, bytes);
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, 14u);  // the whole struct, not the trailing byte after it
  EXPECT_EQ((*small->map().find("a"))->int_value(), 3);
}

// Count 2; element 0 is id 07, tag length 1 and "A"; element 1 is id 08 and then input ends, so
// its tag keeps the template's "default". New elements are copies of item_type, which is left
// unchanged.
TEST(Bin, ListsGrowFromTheirItemTemplateAndShrink) {
  zk_handle list = new_node();
  list->convert(ZKDATA_LIST);
  list->list().item_type = Map({{"id", Int(0, ZKDATA_UI8)}, {"tag", Str("default")}}, ZKDATA_BIN_NO_STRUCT_SIZE);
  ASSERT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, Bytes("02 00 00 00 07 01 00 00 00 41 08")).code, 0u);
  ASSERT_EQ(list->list().items.size(), 2u);
  EXPECT_EQ((*list->list().items[0]->map().find("tag"))->str(), "A");
  EXPECT_EQ((*list->list().items[1]->map().find("id"))->int_value(), 8);
  EXPECT_EQ((*list->list().items[1]->map().find("tag"))->str(), "default");
  EXPECT_EQ((*list->list().item_type->map().find("id"))->int_value(), 0);  // template untouched

  // Count 1 drops element 1 and refills element 0 in place: id is read as 09, and since input then
  // ends its tag keeps "A" from the last decode.
  ASSERT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, Bytes("01 00 00 00 09")).code, 0u);
  ASSERT_EQ(list->list().items.size(), 1u);
  EXPECT_EQ((*list->list().items[0]->map().find("tag"))->str(), "A");  // existing element kept

  ASSERT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, Bytes("00 00 00 00")).code, 0u);
  EXPECT_TRUE(list->list().items.empty());
}

// Lengths are little endian: 0x00A00001 is refused before any bytes are read, while 0x00A00000
// passes the check and fails only for lack of data. For list counts 0x00100001 is over the limit,
// and 0x00100000 passes and then fails on its missing first element.
TEST(Bin, MalformedInputGivesItsCode) {
  const auto string_node = [] { return Str(""); };
  const auto list_node = [] {
    zk_handle l = new_node();
    l->convert(ZKDATA_LIST);
    l->list().item_type->set_int(0, ZKDATA_UI16);
    return l;
  };
  const auto struct_node = [] { return StructAB(); };
  const struct {
    const char* what;
    zk_handle (*make)();
    std::string input;
    uint32_t code;
  } cases[] = {
      {"string length over the limit", +string_node, Bytes("01 00 a0 00"), code::kOverLimit},
      {"string length at the limit, short", +string_node, Bytes("00 00 a0 00 41"), code::kStreamFailure},
      {"string shorter than its length", +string_node, Bytes("03 00 00 00 41 42"), code::kStreamFailure},
      {"no byte for a string", +string_node, "", code::kNoField},
      {"partial length", +string_node, Bytes("03 00"), code::kStreamFailure},
      {"list count over the limit", +list_node, Bytes("01 00 10 00"), code::kOverLimit},
      {"list element missing", +list_node, Bytes("02 00 00 00 01 00"), code::kListElement},
      {"huge list count without elements", +list_node, Bytes("00 00 10 00"), code::kListElement},
      {"struct size 0", +struct_node, Bytes("00 00 00 00"), code::kEmptyStruct},
      {"struct without its first field", +struct_node, Bytes("01 00 00 00 05"), code::kStreamFailure},
      {"struct larger than the input", +struct_node, Bytes("08 00 00 00 01 00"), code::kStreamFailure},
      {"struct size over the limit", +struct_node, Bytes("01 00 a0 00"), code::kOverLimit},
      {"struct field broken", +struct_node, Bytes("06 00 00 00 01 00 05 00 00 00"), code::kStreamFailure},
  };
  for (const auto& c : cases) {
    zk_handle node = c.make();
    const Decoded d = Decode(*node, ZKDATA_FORMAT_BIN, c.input);
    EXPECT_EQ(d.code, c.code) << c.what;
    // Every failure, wherever it stops, reports 0 bytes used.
    EXPECT_EQ(d.used, 0u) << c.what;
  }
  // A struct without a size whose first field finds no byte at all.
  zk_handle flat = StructAB(ZKDATA_BIN_NO_STRUCT_SIZE);
  // Without a size prefix an empty input is reported as an empty struct, not as kNoField as for a
  // lone string.
  EXPECT_EQ(Decode(*flat, ZKDATA_FORMAT_BIN, "").code, code::kEmptyStruct);
  // Templates without a layout.
  zk_data none;
  EXPECT_EQ(Decode(none, ZKDATA_FORMAT_BIN, Bytes("01")).code, code::kBadNode);
  zk_handle empty = new_node();
  empty->convert(ZKDATA_MAP);
  EXPECT_EQ(Decode(*empty, ZKDATA_FORMAT_BIN, Bytes("01 00 00 00 01")).code, code::kEmptyStruct);
  // A map with no fields, a NONE node and an INT without a sub type cannot drive the decode,
  // whatever the bytes.
  EXPECT_EQ(Decode(*Int(0, ZKDATA_SUB_NONE), ZKDATA_FORMAT_BIN, Bytes("01")).code, code::kBadNode);
}

}  // namespace

namespace {

using namespace zk_test;

// The loop builds kMaxNestingDepth+2 maps without struct sizes around one UI8; both directions
// stop with kOverLimit rather than recursing through every level.
TEST(Bin, TemplatesNestedBeyondTheBoundFailInsteadOfRecursingOn) {
  zk_handle top = new_node();
  zk_data* cur = top.get();
  for (int i = 0; i <= kMaxNestingDepth + 1; ++i) {
    cur->convert(ZKDATA_MAP);
    cur->set_flags(ZKDATA_BIN_NO_STRUCT_SIZE);
    // append returns the new child's handle, so cur moves one level down on each pass.
    cur = cur->map().append("f", new_node()).get();
  }
  cur->set_int(1, ZKDATA_UI8);
  EXPECT_EQ(Encode(*top, ZKDATA_FORMAT_BIN).code, code::kOverLimit);
  EXPECT_EQ(Decode(*top, ZKDATA_FORMAT_BIN, Bytes("01")).code, code::kOverLimit);
}

}  // namespace
