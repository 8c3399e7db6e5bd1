// XML in both dialects: the exact text written, escaping and Base64, attributes, repeated
// elements and CDATA, the declared encodings (GBK included), and the codes for malformed and
// hostile documents.
#include <gtest/gtest.h>

#include "tree_builders.h"

namespace {

using namespace zk_test;

// The declaration written before every UTF-8 document; a GBK document declares gbk instead, as the
// last test shows.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

const zk_data& At(const zk_data& map, const char* key) {
  // Checking the type first lets a lookup on a list or string node record a failure instead of
  // calling map() on it.
  const zk_handle* h = map.type() == ZKDATA_MAP ? map.map().find(key) : nullptr;
  if (!h) {
    ADD_FAILURE() << "no key " << key;
    static zk_data none;
    return none;
  }
  return **h;
}

Encoded EncodeXml(zk_handle node, uint32_t flags) {
  // set_flags replaces the node's flags, and these choose the dialect (ZKDATA_XML_ELEMENTS),
  // trimming and GBK.
  node->set_flags(flags);
  return Encode(*node, ZKDATA_FORMAT_XML);
}

Decoded DecodeXml(zk_data& root, uint32_t flags, const std::string& text) {
  // Flags are set before decoding because they select the dialect; the decoder can change them,
  // since it sets or clears ZKDATA_XML_GBK.
  root.set_flags(flags);
  return Decode(root, ZKDATA_FORMAT_XML, text);
}

// ---- typed dialect ------------------------------------------------------------------------

TEST(XmlTyped, WritesOneElementPerLineIndentedByTabs) {
  const Encoded e = EncodeXml(Map({{"a", Int(5)}}), 0);
  ASSERT_EQ(e.code, 0u);
  // Without ZKDATA_XML_TRIM, each element starts on a new CRLF line with one tab per depth, and no
  // line break follows the last closing tag.
  EXPECT_EQ(e.bytes, kDecl +
                         "\r\n<zk_data type=\"map\">"
                         "\r\n\t<item key=\"a\">"
                         "\r\n\t\t<zk_data type=\"int\">5</zk_data>"
                         "\r\n\t</item>"
                         "\r\n</zk_data>");

  const Encoded trimmed = EncodeXml(List({Str("<&'\">"), List({})}), ZKDATA_XML_TRIM);
  // Trimmed output has no line breaks; all five markup characters are escaped, and an empty list
  // is written as an open and close pair rather than a self-closing tag.
  EXPECT_EQ(trimmed.bytes, kDecl +
                               "<zk_data type=\"list\"><zk_data type=\"str\">&lt;&amp;&apos;&quot;&gt;</zk_data>"
                               "<zk_data type=\"list\"></zk_data></zk_data>");
  // A NONE value cannot be written and gives kBadNode.
  EXPECT_EQ(EncodeXml(Map({{"a", new_node()}}), 0).code, code::kBadNode);
}

TEST(XmlTyped, WritesBinaryDataAsBase64AndTextAsItIs) {
  const std::string bytes("\x01\xFFxyz\0", 6);
  const Encoded data = EncodeXml(Str(bytes, ZKDATA_DATA), ZKDATA_XML_TRIM);
  // DATA with unprintable bytes is written as Base64: the 6 bytes become 8 characters, and
  // decoding restores both the bytes, the zero included, and the DATA sub type.
  EXPECT_EQ(data.bytes, kDecl + "<zk_data type=\"str\" encoding=\"base64\">Af94eXoA</zk_data>");
  zk_data back;
  ASSERT_EQ(DecodeXml(back, 0, data.bytes).code, 0u);
  EXPECT_EQ(back.str(), bytes);
  EXPECT_EQ(back.sub_type(), uint32_t{ZKDATA_DATA});

  // The same kind of byte in a TEXT string is written as it is.
  const Encoded text = EncodeXml(Str("a\x01"), ZKDATA_XML_TRIM);
  EXPECT_EQ(text.bytes, kDecl + "<zk_data type=\"str\">a\x01</zk_data>");
  // Printable DATA is written as text and comes back as TEXT.
  ASSERT_EQ(DecodeXml(back, 0, EncodeXml(Str("plain", ZKDATA_DATA), 0).bytes).code, 0u);
  EXPECT_EQ(back.str(), "plain");
  EXPECT_EQ(back.sub_type(), uint32_t{ZKDATA_TEXT});
}

TEST(XmlTyped, ReadsTreesBackWithTheirTypes) {
  // The tree mixes an SI32 integer, a key with markup characters, non-ASCII text with quotes, and
  // empty map, list and string values.
  zk_handle tree = Map({{"neg", Int(-5, ZKDATA_SI32)},
                        {"k<&>", Str("\xE4\xB8\xAD \"q\"")},
                        {"l", List({Int(1), Map({}), List({}), Str("")})}});
  const Encoded e = EncodeXml(tree, 0);
  ASSERT_EQ(e.code, 0u);
  zk_data back;
  const Decoded d = DecodeXml(back, 0, e.bytes + "\r\ntrailing bytes");
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, e.bytes.size());  // nothing after the document element is read
  EXPECT_TRUE(deep_equal(back, *tree));
  EXPECT_EQ(back.map().key_at(1), "k<&>");
  // Only type="int" is written, so the SI32 comes back as UI64 with its value -5 intact, a
  // difference deep_equal ignores.
  EXPECT_EQ(At(back, "neg").sub_type(), uint32_t{ZKDATA_UI64});
  EXPECT_EQ(At(back, "neg").int_value(), -5);
}

// This dialect reads only UTF-8, so gbk and the other declared encodings give kXmlEncoding; every
// failure, including 2000 bare < characters, reports no bytes used.
TEST(XmlTyped, ReportsBadDocuments) {
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"gbk\"?><zk_data type=\"int\">1</zk_data>", code::kXmlEncoding},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><zk_data type=\"int\">1</zk_data>", code::kXmlEncoding},
      {"<?xml version=\"1.0\" encoding=\"koi8-r\"?><zk_data type=\"int\">1</zk_data>", code::kXmlEncoding},
      {"<zk_data type=\"list\"><item key=\"a\"/></zk_data>", code::kXmlItemOutsideMap},
      {"<zk_data type=\"map\"><item/></zk_data>", code::kXmlItemWithoutKey},
      {"<zk_data type=\"map\"><other/></zk_data>", code::kXmlUnknownElement},
      {"<zk_data type=\"float\">1</zk_data>", code::kBadNode},
      {"<zk_data type=\"str\" encoding=\"base64\">!!</zk_data>", code::kXmlParse},
      {"<zk_data type=\"int\">1</zk_dat>", code::kXmlParse},
      {"<zk_data type=\"int\">1", code::kXmlParse},
      {"", code::kXmlParse},
      {std::string(2000, '<'), code::kXmlParse},
  };
  for (const auto& c : cases) {
    zk_data root;
    const Decoded d = DecodeXml(root, 0, c.text);
    EXPECT_EQ(d.code, c.code) << c.text.substr(0, 80);
    EXPECT_EQ(d.used, 0u);
  }
}

TEST(XmlTyped, BoundsNestingAndEntityExpansion) {
  std::string deep;
  for (int i = 0; i < 2000; ++i) deep += "<zk_data type=\"list\">";
  zk_data root;
  // The depth limit stops 2000 nested list elements with kOverLimit before any closing tag is
  // needed.
  EXPECT_EQ(DecodeXml(root, 0, deep).code, code::kOverLimit);

  // A billion laughs: expat's amplification guard stops it long before memory runs out.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a0 \"aaaaaaaaaa\">";
  // Each entity from a1 to a9 repeats the one before it ten times, so a9 would expand to 10^10
  // characters: a0 has 10, a1 has 100, and so on.
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><zk_data type=\"str\">&a9;</zk_data>";
  // The refused expansion surfaces as kXmlParse, not kOverLimit.
  EXPECT_EQ(DecodeXml(root, 0, bomb).code, code::kXmlParse);
}

// ---- element dialect ----------------------------------------------------------------------

TEST(XmlElements, ReadsAttributesAndRepeatedElements) {
  zk_data root;
  const std::string doc = "<?xml version=\"1.0\"?>\n<a x=\"1\">\n  <b>t</b>\n  <b>u</b>\n</a>";
  // The attributes of a go to a sibling key a@ placed before a, with DATA values, while element
  // text is TEXT; the two b children turn the value of a into a list of two maps.
  ASSERT_EQ(DecodeXml(root, ZKDATA_XML_ELEMENTS, doc).code, 0u);
  ASSERT_EQ(root.map().size(), 2u);
  EXPECT_EQ(root.map().key_at(0), "a@");
  EXPECT_EQ(root.map().key_at(1), "a");
  EXPECT_EQ(At(At(root, "a@"), "x").str(), "1");
  EXPECT_EQ(At(At(root, "a@"), "x").sub_type(), uint32_t{ZKDATA_DATA});
  const zk_data& a = At(root, "a");
  ASSERT_EQ(a.type(), ZKDATA_LIST);
  ASSERT_EQ(a.list().items.size(), 2u);
  EXPECT_EQ(At(*a.list().items[0], "b").str(), "t");
  EXPECT_EQ(At(*a.list().items[0], "b").sub_type(), uint32_t{ZKDATA_TEXT});
  EXPECT_EQ(At(*a.list().items[1], "b").str(), "u");
}

TEST(XmlElements, RepeatedElementsKeepTheirAttributesAndOrder) {
  zk_data root;
  const std::string doc =
      "<r><b k=\"1\"/><c>x</c><b k=\"2\">y</b><d><![CDATA[<raw>]]>ignored</d><e/><f>a<g/>b</f></r>";
  ASSERT_EQ(DecodeXml(root, ZKDATA_XML_ELEMENTS, doc).code, 0u);
  const zk_data& r = At(root, "r");
  ASSERT_EQ(r.type(), ZKDATA_LIST);
  ASSERT_EQ(r.list().items.size(), 5u);
  const zk_data& first = *r.list().items[0];
  // Children gather in one map until a name repeats: the second b starts the list, so the first
  // map holds both b@ and b along with c.
  ASSERT_EQ(first.map().size(), 3u);  // b@, b, c
  EXPECT_EQ(At(At(first, "b@"), "k").str(), "1");
  EXPECT_EQ(At(first, "b").str(), "");
  EXPECT_EQ(At(first, "c").str(), "x");
  const zk_data& second = *r.list().items[1];
  EXPECT_EQ(At(At(second, "b@"), "k").str(), "2");
  EXPECT_EQ(At(second, "b").str(), "y");
  // Once the parent is a list, every later element gets a map of its own.
  EXPECT_EQ(At(*r.list().items[2], "d").str(), "<raw>");
  EXPECT_EQ(At(*r.list().items[2], "d").sub_type(), uint32_t{ZKDATA_DATA});
  // A self-closing element gives an empty string.
  EXPECT_EQ(At(*r.list().items[3], "e").str(), "");
  EXPECT_EQ(At(*r.list().items[4], "f").type(), ZKDATA_MAP);  // mixed content keeps only the children

  // Written back (trimmed) the document keeps its element order.
  root.set_flags(ZKDATA_XML_ELEMENTS | ZKDATA_XML_TRIM);
  const Encoded e = Encode(root, ZKDATA_FORMAT_XML);
  ASSERT_EQ(e.code, 0u);
  // DATA goes back inside CDATA, empty elements are written self-closing, and the dropped text of
  // f stays lost.
  EXPECT_EQ(e.bytes, kDecl + "<r><b k=\"1\"/><c>x</c><b k=\"2\">y</b><d><![CDATA[<raw>]]></d><e/><f><g/></f></r>");
}

TEST(XmlElements, WritesElementsWithIndentation) {
  // A key ending in @ holds the attributes of the element named without it; Only@ has no Only
  // element, so that element is written self-closing, and a list of maps writes the children of
  // each map inside the one Items element.
  zk_handle doc = Map({{"List", Map({{"Hall@", Map({{"id", Int(1000002)}, {"name", Str("Flash & co")}})},
                                     {"Hall", Map({{"Path", Str("a<b")}, {"Raw", Str("x]y", ZKDATA_DATA)}})},
                                     {"Only@", Map({{"v", Str("1")}})},
                                     {"Items", List({Map({{"I", Int(1)}}), Map({{"I", Int(2)}})})}})}});
  const Encoded e = EncodeXml(doc, ZKDATA_XML_ELEMENTS);
  ASSERT_EQ(e.code, 0u);
  // Attribute values are escaped like text, the integer attribute is written in decimal, and the
  // DATA value goes inside CDATA.
  EXPECT_EQ(e.bytes, kDecl +
                         "\r\n<List>"
                         "\r\n\t<Hall id=\"1000002\" name=\"Flash &amp; co\">"
                         "\r\n\t\t<Path>a&lt;b</Path>"
                         "\r\n\t\t<Raw><![CDATA[x]y]]></Raw>"
                         "\r\n\t</Hall>"
                         "\r\n\t<Only v=\"1\"/>"
                         "\r\n\t<Items>"
                         "\r\n\t\t<I>1</I>"
                         "\r\n\t\t<I>2</I>"
                         "\r\n\t</Items>"
                         "\r\n</List>");
}

TEST(XmlElements, RefusesWhatIsNoDocument) {
  // One top-level element is required: two keys in the root map, or a list of two maps, give
  // kXmlTwoRoots.
  EXPECT_EQ(EncodeXml(Map({{"a", Str("1")}, {"b", Str("2")}}), ZKDATA_XML_ELEMENTS).code, code::kXmlTwoRoots);
  EXPECT_EQ(EncodeXml(List({Map({{"a", Int(1)}}), Map({{"a", Int(2)}})}), ZKDATA_XML_ELEMENTS).code, code::kXmlTwoRoots);
  // A string root, an attribute key whose value is not a map, or an attribute whose value is a
  // list give kBadNode.
  EXPECT_EQ(EncodeXml(Str("x"), ZKDATA_XML_ELEMENTS).code, code::kBadNode);
  EXPECT_EQ(EncodeXml(Map({{"a@", Str("x")}}), ZKDATA_XML_ELEMENTS).code, code::kBadNode);
  EXPECT_EQ(EncodeXml(Map({{"a@", Map({{"k", List({})}})}}), ZKDATA_XML_ELEMENTS).code, code::kBadNode);
  // Without ZKDATA_XML_ELEMENTS, the GBK flag is refused on writing, matching the typed dialect's
  // refusal to read gbk.
  EXPECT_EQ(EncodeXml(Map({{"a", Str("x")}}), ZKDATA_XML_GBK).code, code::kBadArgument);

  zk_data root;
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<a>";
  // 600 nested elements already exceed this dialect's depth limit.
  EXPECT_EQ(DecodeXml(root, ZKDATA_XML_ELEMENTS, deep).code, code::kOverLimit);
}

TEST(XmlElements, ReadsAndWritesGbkDocuments) {
  // U+4E2D U+6587 in GBK: D6 D0 CE C4; in UTF-8: E4 B8 AD E6 96 87.
  const std::string doc = "<?xml version=\"1.0\" encoding=\"GB2312\"?><t n=\"\xD6\xD0\">\xCE\xC4</t>";
  zk_data root;
  // GB2312 is read as GBK and sets ZKDATA_XML_GBK on the root, while the tree holds the text
  // converted to UTF-8.
  ASSERT_EQ(DecodeXml(root, ZKDATA_XML_ELEMENTS, doc).code, 0u);
  EXPECT_TRUE(root.flags() & ZKDATA_XML_GBK);
  EXPECT_EQ(At(At(root, "t@"), "n").str(), "\xE4\xB8\xAD");
  EXPECT_EQ(At(root, "t").str(), "\xE6\x96\x87");

  root.set_flags(root.flags() | ZKDATA_XML_TRIM);
  const Encoded e = Encode(root, ZKDATA_FORMAT_XML);
  ASSERT_EQ(e.code, 0u);
  // With the flag set, writing converts back to GBK and declares gbk, whatever name the document
  // was read with.
  EXPECT_EQ(e.bytes, "<?xml version=\"1.0\" encoding=\"gbk\"?><t n=\"\xD6\xD0\">\xCE\xC4</t>");

  // A UTF-8 document clears the flag again.
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_XML, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><t>\xE6\x96\x87</t>").code, 0u);
  // Decode kept the flags set above, so that document was still read in the element dialect.
  EXPECT_FALSE(root.flags() & ZKDATA_XML_GBK);
  EXPECT_EQ(At(root, "t").str(), "\xE6\x96\x87");

  // A byte pair that is no GBK character is a parse error, not garbage.
  EXPECT_EQ(DecodeXml(root, ZKDATA_XML_ELEMENTS, "<?xml version=\"1.0\" encoding=\"gbk\"?><t>\xFF\xFF</t>").code,
            code::kXmlParse);
}

}  // namespace
