// The value tree: conversions between types, the map's two orders, deep copy and deep
// equality, integer parsing and the text conversions.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tree_builders.h"
#include "zk_text.h"

namespace {

using namespace zk_test;

TEST(ValueTree, NewNodeIsNoneWithXmlFormat) {
  zk_data node;
  EXPECT_EQ(node.type(), ZKDATA_NONE);
  EXPECT_EQ(node.sub_type(), 0u);
  EXPECT_EQ(node.flags(), 0u);
  EXPECT_EQ(node.format(), ZKDATA_FORMAT_XML);
}

TEST(ValueTree, ConvertingDiscardsTheValueButKeepsFlagsAndFormat) {
  zk_handle node = Str("abc");
  node->set_flags(0x1002);
  node->set_format(ZKDATA_FORMAT_BEN);
  node->convert(ZKDATA_MAP);
  EXPECT_EQ(node->type(), ZKDATA_MAP);
  EXPECT_EQ(node->sub_type(), 0u);
  EXPECT_TRUE(node->map().empty());
  EXPECT_EQ(node->flags(), 0x1002u);
  EXPECT_EQ(node->format(), ZKDATA_FORMAT_BEN);

  node->map().find_or_append("k");
  node->convert(ZKDATA_MAP);  // same type: nothing changes
  EXPECT_EQ(node->map().size(), 1u);

  // Converting to INT starts from 0 with sub type 0, not the SI64 that Int() would give.
  node->convert(ZKDATA_INT);
  EXPECT_EQ(node->int_value(), 0);
  EXPECT_EQ(node->sub_type(), 0u);
}

TEST(ValueTree, ClearKeepsTypeSubTypeAndListTemplate) {
  zk_handle s = Str("abc", ZKDATA_DATA);
  s->clear_value();
  EXPECT_EQ(s->type(), ZKDATA_STR);
  EXPECT_EQ(s->sub_type(), uint32_t{ZKDATA_DATA});
  EXPECT_EQ(s->str(), "");

  zk_handle i = Int(-7, ZKDATA_SI16);
  i->clear_value();
  EXPECT_EQ(i->int_value(), 0);
  EXPECT_EQ(i->sub_type(), uint32_t{ZKDATA_SI16});

  zk_handle l = List({Int(1), Int(2)});
  // The list template gets a value of its own, so the test can see that clearing keeps it.
  l->list().item_type->set_int(9, ZKDATA_UI8);
  l->clear_value();
  EXPECT_TRUE(l->list().items.empty());
  EXPECT_EQ(l->list().item_type->int_value(), 9);
}

TEST(ValueTree, MapKeepsInsertionOrderBesideTheSortedIndex) {
  zk_handle m = Map({{"zeta", Int(1)}, {"alpha", Int(2)}});
  zk_map& map = m->map();
  // Inserting at 1 gives zeta, mid, alpha; inserting at 3, the current count, gives zeta, mid,
  // alpha, end, the order checked below.
  ASSERT_NE(map.insert_at(1, "mid"), nullptr);
  ASSERT_NE(map.insert_at(3, "end"), nullptr);  // index equal to the count appends
  EXPECT_EQ(map.insert_at(5, "far"), nullptr);  // past the end
  EXPECT_EQ(map.insert_at(0, "zeta"), nullptr);  // present already
  std::vector<std::string> order;
  for (size_t i = 0; i < map.size(); ++i) order.push_back(map.key_at(i));
  EXPECT_EQ(order, (std::vector<std::string>{"zeta", "mid", "alpha", "end"}));
  // The sorted index orders keys by name, so alpha comes first whatever the insertion order.
  EXPECT_EQ(map.sorted().front()->key, "alpha");

  EXPECT_TRUE(map.erase("mid"));
  EXPECT_FALSE(map.erase("mid"));
  EXPECT_EQ(map.size(), 3u);
  // Erasing closes the gap: alpha moves from index 2 to 1.
  EXPECT_EQ(map.key_at(1), "alpha");

  zk_handle& fresh = map.find_or_append("new");
  EXPECT_EQ(fresh->type(), ZKDATA_NONE);
  EXPECT_EQ(map.key_at(3), "new");
  // For an existing key, find_or_append returns the same slot that find points to and adds
  // nothing.
  EXPECT_EQ(&map.find_or_append("zeta"), map.find("zeta"));
}

TEST(ValueTree, DeepCopySharesNoNodeAndCopiesFlagsAndFormat) {
  zk_handle src = Map({{"a", Str("x")}, {"b", List({Int(1, ZKDATA_UI8), Int(2, ZKDATA_UI8)})}}, 0x4);
  src->set_format(ZKDATA_FORMAT_BIN);
  src->map().find("a")->get()->set_flags(0x2);
  zk_handle dst = Int(5);
  // The target's INT value, flags and format are all replaced by those of the source map.
  dst->copy_from(*src);
  EXPECT_TRUE(deep_equal(*dst, *src));
  EXPECT_EQ(dst->flags(), 0x4u);
  EXPECT_EQ(dst->format(), ZKDATA_FORMAT_BIN);
  EXPECT_EQ((*dst->map().find("a"))->flags(), 0x2u);
  // Distinct node addresses show the child was copied, not shared.
  EXPECT_NE(dst->map().find("a")->get(), src->map().find("a")->get());
  // The copy's list template follows the source's first element.
  const zk_data& tmpl = *(*dst->map().find("b"))->list().item_type;
  EXPECT_EQ(tmpl.sub_type(), uint32_t{ZKDATA_UI8});
  EXPECT_EQ(tmpl.int_value(), 1);

  src->map().find("a")->get()->set_str("changed", ZKDATA_TEXT);
  EXPECT_EQ((*dst->map().find("a"))->str(), "x");
}

TEST(ValueTree, DeepCopyOfNoneKeepsTheTargetsFlagsAndFormat) {
  zk_handle dst = Str("x");
  dst->set_flags(8);
  dst->set_format(ZKDATA_FORMAT_BEN);
  zk_data none;
  // Copying a NONE source sets the type but, unlike copying a map, leaves the target's flags and
  // format as they were.
  dst->copy_from(none);
  EXPECT_EQ(dst->type(), ZKDATA_NONE);
  EXPECT_EQ(dst->flags(), 8u);
  EXPECT_EQ(dst->format(), ZKDATA_FORMAT_BEN);
}

TEST(ValueTree, CopyingAnAncestorIntoItsDescendantTerminates) {
  zk_handle root = Map({{"child", Int(1)}});
  zk_handle child = *root->map().find("child");
  // The copy holds one level only: its own child is the old Int(1), and the root still points at
  // this same node, which is now a map.
  child->copy_from(*root);  // the child now holds the root as it was
  ASSERT_EQ(child->type(), ZKDATA_MAP);
  EXPECT_EQ((*child->map().find("child"))->int_value(), 1);
  EXPECT_EQ(root->map().find("child")->get(), child.get());
  root->copy_from(*root);  // onto itself: nothing happens
  EXPECT_EQ(root->map().size(), 1u);
  // And a descendant into its ancestor: the root takes the child's value {child: 1}.
  root->copy_from(*child);
  ASSERT_EQ(root->map().size(), 1u);
  EXPECT_EQ((*root->map().find("child"))->int_value(), 1);
  // The root no longer points at child, yet the child handle keeps that node alive and unchanged.
  EXPECT_EQ(child->type(), ZKDATA_MAP);  // detached, still held here
}

TEST(ValueTree, DeepEqualityIgnoresSubTypesAndMapOrder) {
  EXPECT_TRUE(deep_equal(*Int(5, ZKDATA_UI8), *Int(5, ZKDATA_SI64)));
  EXPECT_TRUE(deep_equal(*Str("ab", ZKDATA_DATA), *Str("ab", ZKDATA_TEXT)));
  EXPECT_FALSE(deep_equal(*Str("5"), *Int(5)));
  EXPECT_TRUE(deep_equal(*Map({{"a", Int(1)}, {"b", Int(2)}}), *Map({{"b", Int(2)}, {"a", Int(1)}})));
  EXPECT_FALSE(deep_equal(*Map({{"a", Int(1)}, {"b", Int(2)}}), *Map({{"a", Int(1)}, {"c", Int(2)}})));
  EXPECT_FALSE(deep_equal(*List({Int(1), Int(2)}), *List({Int(2), Int(1)})));
  zk_data none1, none2;
  // NONE nodes equal only themselves: two distinct ones differ, and so do lists that hold them.
  EXPECT_FALSE(deep_equal(none1, none2));
  EXPECT_TRUE(deep_equal(none1, none1));
  EXPECT_FALSE(deep_equal(*List({new_node()}), *List({new_node()})));
}

TEST(ValueTree, ParsesLeadingSignedDecimal) {
  const struct {
    const char* text;
    int64_t value;
  } cases[] = {
      {"123abc", 123},
      {"  -42", -42},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
  };
  // Leading spaces and one sign are accepted, reading stops at the first non-digit, no digits give
  // 0, and values past the 64-bit range clamp to INT64_MAX or INT64_MIN.
  for (const auto& c : cases) EXPECT_EQ(parse_leading_int(c.text), c.value) << c.text;
}

TEST(ValueTree, SeparateTreesLiveOnSeveralThreadsAtOnce) {
  // Each tree stays on its thread; the node memory they recycle is shared by all of them.
  const auto work = [](int seed, bool* ok) {
    for (int round = 0; round < 200; ++round) {
      zk_handle list = List({});
      // Values seed*1000+i differ between threads, so a node that ended up holding another
      // thread's value would fail the check on item 99.
      for (int i = 0; i < 100; ++i) list->list().items.push_back(Int(seed * 1000 + i));
      zk_handle copy = clone_node(*list);
      *ok = *ok && deep_equal(*copy, *list) && copy->list().items[99]->int_value() == seed * 1000 + 99;
    }
  };
  bool ok[4] = {true, true, true, true};
  std::vector<std::thread> threads;
  // Each thread writes only its own ok slot, so no two threads share a written variable.
  for (int t = 0; t < 4; ++t) threads.emplace_back(work, t, &ok[t]);
  for (auto& t : threads) t.join();
  // ok is read only after every join, so these reads follow all the writes.
  for (bool b : ok) EXPECT_TRUE(b);
}

TEST(TextConversion, Utf16AndUtf8RoundTrip) {
  // 0xD83D and 0xDE00 form one surrogate pair, so together they become a single four-byte UTF-8
  // sequence.
  const wide_char text[] = {'a', 0x4E2D, 0xD83D, 0xDE00, 0};  // a, 中, U+1F600
  const std::string utf8 = utf16_to_utf8(text);
  EXPECT_EQ(utf8, "a\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8_to_utf16(utf8), wide_string(text));
}

TEST(TextConversion, MalformedInputBecomesReplacementCharacters) {
  const wide_char lone[] = {'x', 0xD800, 'y', 0};
  // A lone high surrogate followed by y becomes one U+FFFD, written EF BF BD.
  EXPECT_EQ(utf16_to_utf8(lone), "x\xEF\xBF\xBDy");
  // The overlong pair C0 AF yields one U+FFFD per byte, and the cut-off E4 B8 at the end yields a
  // single one.
  const wide_string back = utf8_to_utf16(std::string_view("\xC0\xAF" "a" "\xE4\xB8", 5));
  EXPECT_EQ(back, (wide_string{0xFFFD, 0xFFFD, 'a', 0xFFFD}));
}

TEST(TextConversion, MapKeysTravelAsGbk) {
  const wide_char key[] = {'k', 0x4E2D, 0x6587, 0};  // k中文
  // key_from_wide writes GBK bytes with ASCII unchanged, and key_to_wide reads them back to the
  // same UTF-16.
  const std::string gbk = key_from_wide(key);
  EXPECT_EQ(gbk, "k\xD6\xD0\xCE\xC4");
  EXPECT_EQ(key_to_wide(gbk), wide_string(key));
}

}  // namespace
