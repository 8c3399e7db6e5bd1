// Input built to hurt the decoders: map keys aimed at one hash slot, XML entities that expand
// into huge documents, BIN lists whose elements copy large templates, and the conformance
// details where a decoder once read more leniently than the format allows. Each case checks
// what the decode builds (nodes, keys, codes), never how long it takes.
#include <gtest/gtest.h>

#include <set>

#include "flood_keys.h"
#include "tree_builders.h"

namespace {

using namespace zk_test;

size_t CountNodes(const zk_data& node) {
  size_t n = 1;
  if (node.type() == ZKDATA_LIST)
    for (const zk_handle& item : node.list().items) n += CountNodes(*item);
  if (node.type() == ZKDATA_MAP)
    for (size_t i = 0; i < node.map().size(); ++i) n += CountNodes(*node.map().value_at(i));
  return n;
}

// ---- map keys -----------------------------------------------------------------------------

TEST(HostileKeys, KeysSharingAPlainHashAreSpreadByTheMapHash) {
  const std::vector<std::string> keys = FnvCollidingKeys(10);
  ASSERT_EQ(keys.size(), 1024u);
  std::set<uint32_t> plain, keyed;
  for (const std::string& key : keys) {
    plain.insert(Fnv1a(2166136261u, key));
    keyed.insert(zk_map::hash_of(key));
  }
  ASSERT_EQ(plain.size(), 1u);     // the keys really do collide without a key
  EXPECT_GT(keyed.size(), 1000u);  // and the map's hash does not care
}

TEST(HostileKeys, CollidingKeysDecodeCompletelyInInsertionOrder) {
  const std::vector<std::string> keys = FnvCollidingKeys(9);
  std::string json = "{", ben = "d", xml = "<r>";
  for (size_t i = 0; i < keys.size(); ++i) {
    json += (i ? ",\"" : "\"") + keys[i] + "\":" + std::to_string(i);
    ben += std::to_string(keys[i].size()) + ":" + keys[i] + "i" + std::to_string(i) + "e";
    xml += "<" + keys[i] + ">" + std::to_string(i) + "</" + keys[i] + ">";
  }
  json += "}";
  ben += "e";
  xml += "</r>";
  const struct {
    uint8_t format;
    uint32_t flags;
    const std::string* text;
  } cases[] = {{ZKDATA_FORMAT_JSON, 0, &json}, {ZKDATA_FORMAT_BEN, 0, &ben}, {ZKDATA_FORMAT_XML, ZKDATA_XML_ELEMENTS, &xml}};
  for (const auto& c : cases) {
    zk_data root;
    root.set_flags(c.flags);
    ASSERT_EQ(Decode(root, c.format, *c.text).code, 0u) << int{c.format};
    const zk_data& map = c.format == ZKDATA_FORMAT_XML ? **root.map().find("r") : root;
    ASSERT_EQ(map.map().size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
      ASSERT_EQ(map.map().key_at(i), keys[i]);
      ASSERT_TRUE(map.map().find(keys[i]));
    }
  }
}

// ---- XML entities ---------------------------------------------------------------------------

// A document whose entity `top` expands to 10^levels copies of `base`.
std::string EntityBomb(const std::string& base, int levels, const std::string& body_open, const std::string& body_close) {
  std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n<!ENTITY e0 \"" + base + "\">\n";
  for (int i = 1; i <= levels; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "\">\n";
  }
  return doc + "]>\n" + body_open + "&e" + std::to_string(levels) + ";" + body_close;
}

TEST(HostileXml, EntityExpansionIsRefusedEarly) {
  const struct {
    const char* what;
    uint32_t flags;
    std::string doc;
  } cases[] = {
      {"elements", ZKDATA_XML_ELEMENTS, EntityBomb("<x/>", 5, "<r>", "</r>")},
      {"elements with attributes", ZKDATA_XML_ELEMENTS, EntityBomb("<x a='1' b='2'/>", 4, "<r>", "</r>")},
      {"typed list elements", 0,
       EntityBomb("<zk_data type='int'>1</zk_data>", 4, "<zk_data type='list'>", "</zk_data>")},
      {"text", ZKDATA_XML_ELEMENTS, EntityBomb("aaaaa", 6, "<r>", "</r>")},
      {"text in typed strings", 0, EntityBomb("aaaaa", 6, "<zk_data type='str'>", "</zk_data>")},
  };
  for (const auto& c : cases) {
    ASSERT_LT(c.doc.size(), 1000u) << c.what;
    zk_data root;
    root.set_flags(c.flags);
    EXPECT_EQ(Decode(root, ZKDATA_FORMAT_XML, c.doc).code, code::kXmlParse) << c.what;
    // What was built before the refusal stays small.
    EXPECT_LT(CountNodes(root), 10000u) << c.what;
  }
}

TEST(HostileXml, OrdinaryEntitiesStillExpand) {
  const std::string doc =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY name \"Qorvin\"><!ENTITY two \"<b>&name;</b><b>2</b>\">]>"
      "<r><a>&name; &amp; co</a>&two;</r>";
  zk_data root;
  root.set_flags(ZKDATA_XML_ELEMENTS);
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_XML, doc).code, 0u);
  const zk_data& r = **root.map().find("r");
  ASSERT_EQ(r.type(), ZKDATA_LIST);  // the repeated b made r a list of maps
  EXPECT_EQ((*r.list().items[0]->map().find("a"))->str(), "Qorvin & co");
  EXPECT_EQ((*r.list().items[0]->map().find("b"))->str(), "Qorvin");
  EXPECT_EQ((*r.list().items[1]->map().find("b"))->str(), "2");
}

// ---- BIN templates --------------------------------------------------------------------------

// A list whose item template is a struct of `fields` one-byte fields.
zk_handle ListOfWideStructs(int fields) {
  zk_handle item = new_node();
  item->convert(ZKDATA_MAP);
  for (int i = 0; i < fields; ++i) item->map().append("f" + std::to_string(i), Int(7, ZKDATA_UI8));
  zk_handle list = new_node();
  list->convert(ZKDATA_LIST);
  list->list().item_type = item;
  return list;
}

std::string LittleEndian32(uint32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return b;
}

TEST(HostileBin, ElementsCopyingLargeTemplatesAreBoundedByTheInput) {
  // 2000 elements of five bytes (struct size 1, the first field) against a 200-field template:
  // 10 KB of input asking for 400,000 nodes.
  zk_handle list = ListOfWideStructs(200);
  std::string bytes = LittleEndian32(2000);
  for (int i = 0; i < 2000; ++i) bytes += LittleEndian32(1) + std::string(1, '\x01');
  EXPECT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, bytes).code, code::kOverLimit);
  EXPECT_LT(CountNodes(*list), 2 * bytes.size() + 65536 + 1000);

  // The same elements with every field present are what the input pays for: they decode.
  list = ListOfWideStructs(200);
  bytes = LittleEndian32(300);
  for (int i = 0; i < 300; ++i) bytes += LittleEndian32(200) + std::string(200, '\x02');
  ASSERT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, bytes).code, 0u);
  EXPECT_EQ(list->list().items.size(), 300u);

  // So do many small structs without sizes, two nodes per byte.
  list = new_node();
  list->convert(ZKDATA_LIST);
  list->list().item_type = Map({{"v", Int(0, ZKDATA_UI8)}}, ZKDATA_BIN_NO_STRUCT_SIZE);
  bytes = LittleEndian32(1000000) + std::string(1000000, '\x03');
  ASSERT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, bytes).code, 0u);
  EXPECT_EQ(list->list().items.size(), 1000000u);
}

TEST(HostileBin, ACountTheInputCannotHoldBuildsNothing) {
  zk_handle list = ListOfWideStructs(50);
  const std::string bytes = LittleEndian32(1000000) + LittleEndian32(1) + "\x01";
  EXPECT_EQ(Decode(*list, ZKDATA_FORMAT_BIN, bytes).code, code::kListElement);
  EXPECT_TRUE(list->list().items.empty());
}

// ---- conformance --------------------------------------------------------------------------

TEST(Conformance, XmlWithoutDeclarationKeepsTheGbkFlag) {
  const struct {
    const char* doc;
    bool gbk_after;
  } cases[] = {
      {"<t>x</t>", true},
      {"<?xml version=\"1.0\"?><t>x</t>", false},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><t>x</t>", false},
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><t>x</t>", true},
  };
  for (const auto& c : cases) {
    zk_data root;
    root.set_flags(ZKDATA_XML_ELEMENTS | ZKDATA_XML_GBK);
    ASSERT_EQ(Decode(root, ZKDATA_FORMAT_XML, c.doc).code, 0u) << c.doc;
    EXPECT_EQ((root.flags() & ZKDATA_XML_GBK) != 0, c.gbk_after) << c.doc;
  }
}

TEST(Conformance, HttpLastLineMayEndWithoutLineFeed) {
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r", 0},
      {"GET / HTTP/1.1\r\n\r", 0},
      {"HTTP/1.1 200 OK\r\nA: b", code::kStreamFailure},      // header line cut short
      {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nxyz", 0},
      {"HTTP/1.1 200 O", code::kStreamFailure},               // start line cut short
      {"GET / HTTP/1.1\r", code::kStreamFailure},             // the head never ends
      {"GET / HTTP/1.1\r\nA: b\r\nC", code::kStreamFailure},
  };
  for (const auto& c : cases) {
    zk_data root;
    const Decoded d = Decode(root, ZKDATA_FORMAT_HTTP, c.text);
    EXPECT_EQ(d.code, c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(d.used, c.text.size() - (c.text.find("xyz") == std::string::npos ? 0 : 3));
    }
  }
  zk_data root;
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_HTTP, "HTTP/1.1 200 OK\r\nA: b\r\n\r").code, 0u);
  EXPECT_EQ((*(*root.map().find("Header"))->map().find("A"))->str(), "b");
}

TEST(Conformance, JsonLiteralsStartWithALowerCaseLetter) {
  const struct {
    const char* text;
    uint32_t code;
    int64_t value;
  } cases[] = {
      {"true", 0, 1},   {"false", 0, 0},  {"tRUE", 0, 1}, {"fALSE", 0, 0},
      {"True", code::kMalformed, 0},     {"FALSE", code::kMalformed, 0},
      {"TRUE", code::kMalformed, 0},     {"False", code::kMalformed, 0},
  };
  for (const auto& c : cases) {
    zk_data root;
    EXPECT_EQ(Decode(root, ZKDATA_FORMAT_JSON, c.text).code, c.code) << c.text;
    if (c.code == 0) {
      EXPECT_EQ(root.int_value(), c.value) << c.text;
    }
  }
}

}  // namespace
