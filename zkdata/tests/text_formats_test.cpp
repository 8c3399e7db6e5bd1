// JSON, HTTP, INI and LOG: the exact text written, the quirks of reading (no escapes, white
// space rules, comments), and the codes for malformed and hostile input.
#include <gtest/gtest.h>

#include "tree_builders.h"

namespace {

using namespace zk_test;

// Looks a key up in a map; a missing key records a non-fatal failure and returns one shared empty
// node, so the test goes on instead of dereferencing null.
const zk_data& At(const zk_data& map, const char* key) {
  const zk_handle* h = map.map().find(key);
  if (!h) {
    ADD_FAILURE() << "no key " << key;
    static zk_data none;
    return none;
  }
  return **h;
}

// ---- JSON ---------------------------------------------------------------------------------

TEST(Json, WritesCompactTextInInsertionOrder) {
  // Each case pairs a tree with the exact JSON expected; the UI64 case shows that a negative value
  // is written signed whatever its sub type, and the map keeps z before a.
  const struct {
    zk_handle node;
    std::string text;
  } cases[] = {
      {Map({{"a", Int(1)}, {"b", List({Str("x")})}}), R"({"a":1,"b":["x"]})"},
      {Map({{"z", Int(-5, ZKDATA_UI64)}, {"a", Map({})}}), R"({"z":-5,"a":{}})"},
      {List({}), "[]"},
      {List({Int(1), Int(2), List({})}), "[1,2,[]]"},
      {Str("back\\slash", ZKDATA_DATA), "\"back\\slash\""},  // no escaping
  };
  for (const auto& c : cases) {
    const Encoded e = Encode(*c.node, ZKDATA_FORMAT_JSON);
    EXPECT_EQ(e.code, 0u) << c.text;
    EXPECT_EQ(e.bytes, c.text);
  }
}

TEST(Json, RefusesWhatItCannotWrite) {
  // Nothing is escaped, so a quote in a string or a key cannot be written and yields kJsonChar,
  // while a NONE node from new_node() yields kBadNode.
  EXPECT_EQ(Encode(*Str("a\"b"), ZKDATA_FORMAT_JSON).code, code::kJsonChar);
  EXPECT_EQ(Encode(*Map({{"k\"", Int(1)}}), ZKDATA_FORMAT_JSON).code, code::kJsonChar);
  EXPECT_EQ(Encode(*List({Int(1), new_node()}), ZKDATA_FORMAT_JSON).code, code::kBadNode);
}

TEST(Json, ReadsValuesWithTheirQuirks) {
  zk_data root;
  // Spaces before a comma and before the closing bracket are allowed, and each number decodes as
  // SI64.
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_JSON, "[1 , 2 ]").code, 0u);
  ASSERT_EQ(root.list().items.size(), 2u);
  EXPECT_EQ(root.list().items[1]->int_value(), 2);
  EXPECT_EQ(root.list().items[1]->sub_type(), uint32_t{ZKDATA_SI64});

  // true and false become SINT integers 1 and 0, and the mixed-case fALSE is accepted too.
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_JSON, "{\"k\":true,\"f\" : fALSE}").code, 0u);
  EXPECT_EQ(At(root, "k").sub_type(), uint32_t{ZKDATA_SINT});
  EXPECT_EQ(At(root, "k").int_value(), 1);
  EXPECT_EQ(At(root, "f").int_value(), 0);

  // The leading space is skipped, the backslash stays a plain byte, and INT64_MIN still parses
  // before the second n replaces it.
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_JSON, R"( {"path":"a\b","n":-9223372036854775808,"n":3})").code, 0u);
  EXPECT_EQ(At(root, "path").str(), "a\\b");
  EXPECT_EQ(At(root, "path").sub_type(), uint32_t{ZKDATA_DATA});
  EXPECT_EQ(root.map().size(), 2u);  // a repeated key keeps its place and takes the last value
  EXPECT_EQ(At(root, "n").int_value(), 3);

  // A fraction is not part of the number: it stays in the input.
  const Decoded d = Decode(root, ZKDATA_FORMAT_JSON, "12.5");
  EXPECT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, 2u);
  EXPECT_EQ(root.int_value(), 12);
}

// The codes fall into three groups: kMalformed for bad tokens, values and keys, kJsonChar for a
// missing separator, and kStreamFailure when the input ends inside a value.
TEST(Json, ReportsMalformedInput) {
  const struct {
    const char* text;
    uint32_t code;
  } cases[] = {
      {"[ ]", code::kMalformed},  // no white space right after "["
      {"{\"k\":null}", code::kMalformed},
      {"nul", code::kMalformed},
      {"trux", code::kMalformed},
      {"-", code::kMalformed},
      {"9223372036854775808", code::kMalformed},  // does not fit 64 bits
      {"-9223372036854775809", code::kMalformed},
      {"{\"\":1}", code::kMalformed},             // empty key
      {"{1:1}", code::kMalformed},                // key not a string
      {"[1 2]", code::kJsonChar},
      {"{\"a\" 1}", code::kJsonChar},
      {"\"open", code::kStreamFailure},
      {"", code::kStreamFailure},
      {"[1,", code::kStreamFailure},
      {"{\"a\":1", code::kStreamFailure},
  };
  for (const auto& c : cases) {
    zk_data root;
    const Decoded d = Decode(root, ZKDATA_FORMAT_JSON, c.text);
    EXPECT_EQ(d.code, c.code) << c.text;
    // A failed decode reports no bytes used, whatever point it reached.
    EXPECT_EQ(d.used, 0u);
  }
}

TEST(Json, BoundsNesting) {
  zk_data root;
  // 100000 open brackets end in kOverLimit rather than a crash, while 200 levels decode, so the
  // nesting limit lies between the two.
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_JSON, std::string(100000, '[')).code, code::kOverLimit);
  std::string ok = std::string(200, '[') + std::string(200, ']');
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_JSON, ok).code, 0u);
}

// ---- HTTP ---------------------------------------------------------------------------------

TEST(Http, WritesStartLineHeadersAndBody) {
  // From the cases: a missing start line is written as GET / HTTP/1.1, an empty header value is
  // left out, ZKDATA_HTTP_NO_BODY drops the Body, missing status fields become 200 OK,
  // string-valued lines are copied as they stand, and a string root is written raw.
  const struct {
    zk_handle node;
    uint32_t flags;
    std::string text;
  } cases[] = {
      {Map({{"Body", Str("xyz")}}), 0, "GET / HTTP/1.1\r\n\r\nxyz"},
      {Map({{"Request-Line", Map({{"Method", Str("POST")}, {"Request-URI", Str("/a?b=1")}})},
            {"Header", Map({{"Host", Str("h")}, {"Content-Length", Int(3)}, {"Skip", Str("")}})},
            {"Body", Str("abc")}}),
       0, "POST /a?b=1 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"},
      {Map({{"Status-Line", Map({{"Status-Code", Int(404)}, {"Reason-Phrase", Str("Not Found")}})}, {"Body", Str("b")}}),
       ZKDATA_HTTP_NO_BODY, "HTTP/1.1 404 Not Found\r\n\r\n"},
      {Map({{"Status-Line", Map({{"HTTP-Version", Str("")}})}}), 0, "HTTP/1.1 200 OK\r\n\r\n"},
      {Map({{"Request-Line", Str("GET /x HTTP/1.0\r\n")}, {"Header", Str("A: b\r\n")}}), 0, "GET /x HTTP/1.0\r\nA: b\r\n\r\n"},
      {Str("raw bytes"), 0, "raw bytes"},
  };
  for (const auto& c : cases) {
    c.node->set_flags(c.flags);
    const Encoded e = Encode(*c.node, ZKDATA_FORMAT_HTTP);
    EXPECT_EQ(e.code, 0u) << c.text;
    EXPECT_EQ(e.bytes, c.text);
  }
}

// A field of the wrong type gives kBadArgument; a root that is neither a map nor a string, here a
// list, gives kBadNode.
TEST(Http, RefusesFieldsOfTheWrongType) {
  const zk_handle cases[] = {
      Map({{"Request-Line", Map({{"Method", Int(1)}})}}),
      Map({{"Request-Line", Int(1)}}),
      Map({{"Header", Map({{"A", List({})}})}}),
      Map({{"Body", Int(1)}}),
  };
  for (const auto& c : cases) EXPECT_EQ(Encode(*c, ZKDATA_FORMAT_HTTP).code, code::kBadArgument);
  EXPECT_EQ(Encode(*List({}), ZKDATA_FORMAT_HTTP).code, code::kBadNode);
}

TEST(Http, ReadsARequestAndAResponse) {
  zk_data root;
  // The start line is split at its first two spaces, so the URI is /up and the version takes the
  // rest, load HTTP/1.1; header values lose their leading spaces.
  std::string text = "POST /up load HTTP/1.1\r\nHost:   example\r\nContent-Length: 4\r\n\r\nabcdREST";
  Decoded d = Decode(root, ZKDATA_FORMAT_HTTP, text);
  ASSERT_EQ(d.code, 0u);
  // Content-Length 4 reads abcd, so decoding stops before REST and used is four bytes short of the
  // text.
  EXPECT_EQ(d.used, text.size() - 4);
  EXPECT_EQ(At(At(root, "Request-Line"), "Request-URI").str(), "/up");
  EXPECT_EQ(At(At(root, "Request-Line"), "HTTP-Version").str(), "load HTTP/1.1");
  EXPECT_EQ(At(At(root, "Header"), "Host").str(), "example");
  EXPECT_EQ(At(root, "Body").str(), "abcd");
  EXPECT_EQ(At(root, "Body").sub_type(), uint32_t{ZKDATA_DATA});

  // The reason phrase is everything after the status code, spaces included; with no
  // Content-Length, no Body key is made.
  text = "HTTP/1.0 302 Moved Away\r\nLocation: /x\r\n\r\n";
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_HTTP, text).code, 0u);
  EXPECT_EQ(At(At(root, "Status-Line"), "Reason-Phrase").str(), "Moved Away");
  EXPECT_EQ(At(At(root, "Header"), "Location").str(), "/x");
  EXPECT_FALSE(root.map().find("Body"));

  // Without a body the head is all that is read.
  root.set_flags(ZKDATA_HTTP_NO_BODY);
  // Decode sets only the format, so the flag set just before stays in force and the Content-Length
  // of 10 is ignored.
  d = Decode(root, ZKDATA_FORMAT_HTTP, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n");
  EXPECT_EQ(d.code, 0u);
  EXPECT_FALSE(root.map().find("Body"));
}

// Only a head that never ends in a blank line, or no input at all, gives kStreamFailure; a short
// body, an oversized length, a bare LF, a bad start or header line, and a line over the cap all
// give kMalformed.
TEST(Http, ReportsMalformedHeads) {
  const struct {
    std::string text;
    uint32_t code;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nabc", code::kMalformed},  // short body
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nabc", code::kMalformed},
      {"GET / HTTP/1.1\n\r\n", code::kMalformed},          // line without CR
      {"\r\n", code::kMalformed},                           // empty first line
      {"GET /\r\n\r\n", code::kMalformed},                  // one blank only
      {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", code::kMalformed},
      {"GET / HTTP/1.1\r\nTrailing:\r\n\r\n", code::kMalformed},
      {"GET / HTTP/1.1\r\nA: b\r\n", code::kStreamFailure},  // head never ends
      {"", code::kStreamFailure},
      {"GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n", code::kMalformed},  // over 1023 bytes
  };
  for (const auto& c : cases) {
    zk_data root;
    EXPECT_EQ(Decode(root, ZKDATA_FORMAT_HTTP, c.text).code, c.code) << c.text.substr(0, 60);
  }
  // A short body keeps what was there.
  zk_data root;
  Decode(root, ZKDATA_FORMAT_HTTP, cases[0].text);
  EXPECT_EQ(At(root, "Body").str(), "abc");
}

// ---- INI ----------------------------------------------------------------------------------

TEST(Ini, WritesSectionsKeysAndABlankLineAfterEach) {
  // Each section ends with a blank line and every line ends with CRLF; the Empty section still
  // gets its header and its blank line.
  zk_handle ini = Map({{"Main", Map({{"Name", Str("box")}, {"Count", Int(3)}})}, {"Empty", Map({})}});
  const Encoded e = Encode(*ini, ZKDATA_FORMAT_INI);
  ASSERT_EQ(e.code, 0u);
  EXPECT_EQ(e.bytes, "[Main]\r\nName=box\r\nCount=3\r\n\r\n[Empty]\r\n\r\n");
  // An empty root writes nothing; a non-map section value, a list as a key's value, or a non-map
  // root each give kBadNode.
  EXPECT_EQ(Encode(*Map({}), ZKDATA_FORMAT_INI).bytes, "");
  EXPECT_EQ(Encode(*Map({{"s", Str("x")}}), ZKDATA_FORMAT_INI).code, code::kBadNode);
  EXPECT_EQ(Encode(*Map({{"s", Map({{"k", List({})}})}}), ZKDATA_FORMAT_INI).code, code::kBadNode);
  EXPECT_EQ(Encode(*Str("x"), ZKDATA_FORMAT_INI).code, code::kBadNode);
}

TEST(Ini, ReadsCommentsCutsAndFailsOnAKeylessLine) {
  zk_data root;
  // The #c tail is cut from the value and the #x line is skipped; the =z line has no key, so
  // decoding stops with kMalformed after k was stored.
  Decoded d = Decode(root, ZKDATA_FORMAT_INI, "[s]\nk=v#c\n#x\n=z\n");
  EXPECT_EQ(d.code, code::kMalformed);
  EXPECT_EQ(At(At(root, "s"), "k").str(), "v");  // filled up to the failure

  // The line without = is ignored, the url value is cut at its last #, x= gives an empty string,
  // and the second [a] reopens the first and overwrites its k, so only two sections remain.
  d = Decode(root, ZKDATA_FORMAT_INI, "[a]\r\n k = 1 \r\nplain line\r\nurl=http://x/#a#b\r\n[b]\r\nx=\r\n[a]\r\nk=2");
  ASSERT_EQ(d.code, 0u);
  ASSERT_EQ(root.map().size(), 2u);
  EXPECT_EQ(At(At(root, "a"), " k ").str(), " 1 ");  // nothing trimmed
  EXPECT_EQ(At(At(root, "a"), "url").str(), "http://x/#a");
  EXPECT_EQ(At(At(root, "a"), "k").str(), "2");
  EXPECT_EQ(At(At(root, "b"), "x").str(), "");

  // Empty input succeeds and resets the root, which the decode above left as a map, to NONE.
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_INI, "").code, 0u);
  EXPECT_EQ(root.type(), ZKDATA_NONE);
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_INI, "k=v\n").code, code::kMalformed);  // before any section
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_INI, "[]\n").code, code::kMalformed);
  EXPECT_EQ(Decode(root, ZKDATA_FORMAT_INI, "[open\n").code, code::kMalformed);
}

// ---- LOG ----------------------------------------------------------------------------------

TEST(Log, DumpsTreesIndentedWithTheirSizes) {
  // The IPv4 form prints the low byte first: 0xC0, 0xA8, 0x00 and 0x01 give 192.168.0.1.
  zk_handle ip = Int(0x0100A8C0, ZKDATA_UI32);
  ip->set_flags(ZKDATA_LOG_IPV4);
  EXPECT_EQ(Encode(*Map({{"ip", ip}}), ZKDATA_FORMAT_LOG).bytes, "map size(1):\r\nip:192.168.0.1\r\n");

  // Children are indented four spaces per level, list items are keyed by their index, DATA with
  // unprintable bytes is shown after [hex] in uppercase digits, and the 1025-byte string is
  // replaced by its size.
  zk_handle tree = Map({{"n", Int(-4)},
                        {"l", List({Str("a"), Map({{"k", Str(std::string("\x01\xAB", 2), ZKDATA_DATA)}})})},
                        {"big", Str(std::string(1025, 'x'))}});
  EXPECT_EQ(Encode(*tree, ZKDATA_FORMAT_LOG).bytes,
            "map size(3):\r\n"
            "n:-4\r\n"
            "l:list size(2):\r\n"
            "    0:a\r\n"
            "    1:map size(1):\r\n"
            "        k:[hex]01AB\r\n"
            "big:...[size=1025]\r\n");

  zk_handle kept = Str("a\tb", ZKDATA_DATA);
  // With ZKDATA_LOG_KEEP_TEXT the DATA string, tab included, is written byte for byte.
  kept->set_flags(ZKDATA_LOG_KEEP_TEXT);
  EXPECT_EQ(Encode(*kept, ZKDATA_FORMAT_LOG).bytes, "a\tb\r\n");
  zk_handle wide = Int(0x0100A8C0, ZKDATA_SI64);  // IPv4 form only for 32-bit sub types
  wide->set_flags(ZKDATA_LOG_IPV4);
  // 0x0100A8C0 is 16820416 in decimal, printed plainly.
  EXPECT_EQ(Encode(*wide, ZKDATA_FORMAT_LOG).bytes, "16820416\r\n");
  // A NONE map value fails with kBadNode.
  EXPECT_EQ(Encode(*Map({{"a", new_node()}}), ZKDATA_FORMAT_LOG).code, code::kBadNode);
}

TEST(Log, WritesNonAsciiTextInGbk) {
  // U+4E2D in UTF-8 is E4 B8 AD; in GBK D6 D0.
  const Encoded e = Encode(*Str("\xE4\xB8\xAD"), ZKDATA_FORMAT_LOG);
  ASSERT_EQ(e.code, 0u);
  // The line still ends in CRLF after the two GBK bytes.
  EXPECT_EQ(e.bytes, "\xD6\xD0\r\n");
}

}  // namespace
