// Round trips of seeded random trees, and bounded runs of random and mutated bytes through the
// decoders: every run must end with one of the codecs' codes, never a crash or a hang (the
// native build runs this under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <set>

#include "random_trees.h"

namespace {

using namespace zk_test;

// Every decode run must end with one of these codes, 0 being success; a decoder that returns any
// other code fails the assertion, so a new decode code has to be added here as well.
const std::set<uint32_t> kDecodeCodes = {
    0,
    code::kBadNode,
    code::kEmptyStruct,
    code::kOverLimit,
    code::kStreamFailure,
    code::kNoField,
    code::kListElement,
    code::kUnexpectedChar,
};

// The fixed seed draws the same 500 trees on every run, so a failing index printed by the
// assertions repeats. Besides equality, encoding the decoded tree again must give exactly the same
// bytes.
TEST(RandomTrees, BenRoundTripsAnyTree) {
  RandomTrees gen(20240611);
  for (int i = 0; i < 500; ++i) {
    zk_handle tree = gen.AnyTree(0);
    const Encoded e = Encode(*tree, ZKDATA_FORMAT_BEN);
    ASSERT_EQ(e.code, 0u);
    zk_data back;
    const Decoded d = Decode(back, ZKDATA_FORMAT_BEN, e.bytes);
    ASSERT_EQ(d.code, 0u) << i;
    EXPECT_EQ(d.used, e.bytes.size());
    ASSERT_TRUE(deep_equal(back, *tree)) << i;
    EXPECT_EQ(Encode(back, ZKDATA_FORMAT_BEN).bytes, e.bytes);
  }
}

// Trees skipped for kEmptyStruct do not count, and the final check needs more than 400 of the 500
// to round-trip, so the skip cannot quietly hide a broken encoder.
TEST(RandomTrees, BinRoundTripsIntoATemplateOfTheSameShape) {
  RandomTrees gen(77);
  int round_trips = 0;
  for (int i = 0; i < 500; ++i) {
    zk_handle shape = gen.Shape(0);
    // Half the shapes get ZKDATA_BIN_BIG_ENDIAN; OR-ing keeps any flag Shape already put on the
    // root, such as ZKDATA_BIN_NO_STRUCT_SIZE or ZKDATA_BIN_HEX_STRING.
    const uint32_t order = gen.Next(2) ? uint32_t{ZKDATA_BIN_BIG_ENDIAN} : 0u;
    shape->set_flags(shape->flags() | order);
    zk_handle tree = gen.Fill(*shape);
    const Encoded e = Encode(*tree, ZKDATA_FORMAT_BIN);
    if (e.code == code::kEmptyStruct) continue;  // a map-free root with no fields is not encodable
    ASSERT_EQ(e.code, 0u) << i;
    // BIN decodes into a template, so a clone of the shape, still holding its zero values,
    // receives the bytes.
    zk_handle back = clone_node(*shape);
    const Decoded d = Decode(*back, ZKDATA_FORMAT_BIN, e.bytes);
    ASSERT_EQ(d.code, 0u) << i;
    EXPECT_EQ(d.used, e.bytes.size()) << i;
    ASSERT_TRUE(deep_equal(*back, *tree)) << i;
    ++round_trips;
  }
  EXPECT_GT(round_trips, 400);
}

TEST(RandomInput, BenDecoderSurvivesRandomAndMutatedBytes) {
  RandomTrees gen(4242);
  const std::string alphabet = "ilde:0123456789-+ \n";
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    // i % 3 rotates three inputs: up to 64 uniform bytes, up to 63 characters drawn from the
    // alphabet, or a valid encoding with one to three bytes overwritten and, half the time, cut
    // short.
    switch (i % 3) {
      case 0:
        input = gen.Bytes(64);
        break;
      case 1:
        for (uint32_t n = gen.Next(64); n > 0; --n) input.push_back(alphabet[gen.Next(static_cast<uint32_t>(alphabet.size()))]);
        break;
      default: {
        input = Encode(*gen.AnyTree(0), ZKDATA_FORMAT_BEN).bytes;
        // The empty check keeps the index drawn by Next(size) inside the string.
        for (uint32_t n = 1 + gen.Next(3); n > 0 && !input.empty(); --n)
          input[gen.Next(static_cast<uint32_t>(input.size()))] = static_cast<char>(gen.Next(256));
        // Next(size + 1) returns 0 to size, so the resize only shrinks or keeps the encoding; for
        // example, 10 bytes become anything from 0 to 10.
        if (gen.Next(2)) input.resize(gen.Next(static_cast<uint32_t>(input.size()) + 1));
      }
    }
    zk_data root;
    const Decoded d = Decode(root, ZKDATA_FORMAT_BEN, input);
    ASSERT_TRUE(kDecodeCodes.count(d.code)) << d.code;
    // Even a failing decode must not claim more bytes than it was given.
    ASSERT_LE(d.used, input.size());
    if (d.code == 0) {
      // Whatever decoded must encode again.
      EXPECT_EQ(Encode(root, ZKDATA_FORMAT_BEN).code, 0u);
    }
  }
}

TEST(RandomInput, BinDecoderSurvivesRandomAndMutatedBytes) {
  RandomTrees gen(99);
  for (int i = 0; i < 20000; ++i) {
    zk_handle shape = gen.Shape(0);
    std::string input;
    if (i % 2) {
      input = gen.Bytes(48);
    } else {
      input = Encode(*gen.Fill(*shape), ZKDATA_FORMAT_BIN).bytes;
      for (uint32_t n = 1 + gen.Next(3); n > 0 && !input.empty(); --n)
        input[gen.Next(static_cast<uint32_t>(input.size()))] = static_cast<char>(gen.Next(256));
      if (gen.Next(2)) input.resize(gen.Next(static_cast<uint32_t>(input.size()) + 1));
    }
    // Decoding writes into the shape itself, which is harmless because the tree was already filled
    // from it and each iteration draws a new shape.
    const Decoded d = Decode(*shape, ZKDATA_FORMAT_BIN, input);
    ASSERT_TRUE(kDecodeCodes.count(d.code)) << d.code;
    ASSERT_LE(d.used, input.size());
  }
}

}  // namespace
