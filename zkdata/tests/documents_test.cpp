// The text formats on documents like the ones the components read (a hall list, a game library
// of 1000 games, an update answer, a hot list of 150 games), round trips of seeded random trees
// for every text format that can hold them, and random and mutated bytes through every text
// decoder (under the sanitizers natively).
#include <gtest/gtest.h>

#include <set>

#include "random_trees.h"

namespace {

using namespace zk_test;

// Looks `key` up in a map node and returns its value. A non-map node or a missing key records a
// test failure without stopping the test and returns an empty node, so chained lookups such as
// At(At(x, "a"), "b") keep running and report each missing key.
const zk_data& At(const zk_data& map, const char* key) {
  const zk_handle* h = map.type() == ZKDATA_MAP ? map.map().find(key) : nullptr;
  if (!h) {
    ADD_FAILURE() << "no key " << key;
    // Static, so the returned reference stays valid after the function returns.
    static zk_data none;
    return none;
  }
  return **h;
}

// Random trees whose strings and keys are drawn from an alphabet that a format carries as it is.
class TextTrees {
 public:
  TextTrees(uint32_t seed, std::string alphabet) : gen_(seed), alphabet_(std::move(alphabet)) {}

  // Length is min_len plus a draw bounded by max_len - min_len + 1, so Text(6, 1) gives 1 to 6
  // characters when Next(n) stays below n. Requires max_len >= min_len, since the unsigned
  // difference would otherwise wrap, and a non-empty alphabet.
  std::string Text(size_t max_len, size_t min_len = 0) {
    std::string s(min_len + gen_.Next(static_cast<uint32_t>(max_len - min_len) + 1), ' ');
    for (char& c : s) c = alphabet_[gen_.Next(static_cast<uint32_t>(alphabet_.size()))];
    return s;
  }

  // STR (DATA or TEXT from the alphabet, or any bytes when binary is allowed), INT, LIST, MAP.
  zk_handle Tree(int depth, bool binary) {
    // From depth 4 only cases 0 and 1 are drawn, which are leaves. Lists and maps therefore appear
    // only at depths 0 to 3, and every tree ends.
    switch (depth >= 4 ? gen_.Next(2) : gen_.Next(4)) {
      case 0:
        // Raw bytes are drawn only when the caller allows binary; otherwise strings come from the
        // alphabet.
        if (binary && gen_.Next(2)) return Str(gen_.Bytes(12), ZKDATA_DATA);
        return Str(Text(12), ZKDATA_DATA);
      case 1:
        return Int(gen_.Int64(), ZKDATA_SI64);
      case 2: {
        zk_handle l = List({});
        // Zero to four children, so empty lists are generated too.
        for (uint32_t n = gen_.Next(5); n > 0; --n) l->list().items.push_back(Tree(depth + 1, binary));
        return l;
      }
      default: {
        zk_handle m = Map({});
        for (uint32_t n = gen_.Next(5); n > 0; --n) {
          const std::string key = Text(6, 1);
          // A repeated key is skipped rather than appended, so each map holds distinct keys and
          // may end up with fewer than n entries.
          if (!m->map().find(key)) m->map().append(key, Tree(depth + 1, binary));
        }
        return m;
      }
    }
  }

  // Exposes the generator so tests draw counts and bytes from the same seeded stream as the text.
  RandomTrees& gen() { return gen_; }

 private:
  RandomTrees gen_;
  std::string alphabet_;
};

// ASCII 32 through 126, from space to tilde: 95 characters, no control bytes.
std::string Printable() {
  std::string s;
  for (int c = 32; c < 127; ++c) s.push_back(static_cast<char>(c));
  return s;
}

// Decode, re-encode and decode again: the second tree must equal the first.
void ExpectStableRoundTrip(zk_data& first, uint8_t format, uint32_t flags) {
  // The same flags go on both trees, so encoding and the second decode run with the same options.
  first.set_flags(flags);
  const Encoded e = Encode(first, format);
  ASSERT_EQ(e.code, 0u);
  zk_data second;
  second.set_flags(flags);
  ASSERT_EQ(Decode(second, format, e.bytes).code, 0u);
  // The check compares trees, not bytes, so the text layout of the input document need not be
  // reproduced.
  EXPECT_TRUE(deep_equal(first, second));
}

// ---- real-looking documents ---------------------------------------------------------------

TEST(Documents, HallListReadsIntoAListOfHalls) {
  // Uses CRLF line ends and tab indentation, the same layout the encoder's output shows in the
  // game library test.
  std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<halllist>\r\n";
  const char* names[] = {"PC games", "Flash games", "Emulator games"};
  for (int i = 0; i < 3; ++i) {
    doc += "\t<hall id=\"" + std::to_string(1000001 + i) + "\">\r\n\t\t<desc>" + names[i] + "</desc>\r\n";
    doc += "\t\t<hallname>" + std::string(names[i]) + "</hallname>\r\n\t\t<downurl>http://127.0.0.1/hall" +
           std::to_string(i) + ".exe</downurl>\r\n\t\t<path>Hall\\hall" + std::to_string(i) +
           ".dll</path>\r\n\t\t<limit>1</limit>\r\n\t\t<refresh>0</refresh>\r\n\t\t<autoadd>1</autoadd>\r\n"
           "\t\t<minversion>1.0.0.0</minversion>\r\n\t\t<maxversion></maxversion>\r\n\t</hall>\r\n";
  }
  doc += "</halllist>\r\n";
  zk_data root;
  // In element mode, element names become map keys and "name@" keys hold an element's attributes.
  root.set_flags(ZKDATA_XML_ELEMENTS);
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_XML, doc).code, 0u);
  const zk_data& halls = At(root, "halllist");
  // Three sibling hall elements turn "halllist" into a list of one-key maps; index 1 is the second
  // hall.
  ASSERT_EQ(halls.type(), ZKDATA_LIST);
  ASSERT_EQ(halls.list().items.size(), 3u);
  const zk_data& flash = *halls.list().items[1];
  EXPECT_EQ(At(At(flash, "hall@"), "id").str(), "1000002");
  EXPECT_EQ(At(At(flash, "hall"), "path").str(), "Hall\\hall1.dll");
  EXPECT_EQ(At(At(flash, "hall"), "limit").str(), "1");
  // An empty element reads back as an empty string.
  EXPECT_EQ(At(At(flash, "hall"), "maxversion").str(), "");
  ExpectStableRoundTrip(root, ZKDATA_FORMAT_XML, ZKDATA_XML_ELEMENTS);

  // A single hall leaves the hall map itself under "halllist".
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_XML, "<halllist><hall id=\"7\"><limit>2</limit></hall></halllist>").code, 0u);
  EXPECT_EQ(At(At(At(root, "halllist"), "hall"), "limit").str(), "2");
}

TEST(Documents, GameLibraryOfAThousandGamesRoundTrips) {
  zk_handle games = List({});
  for (int i = 0; i < 1000; ++i) {
    // The name mixes non-ASCII UTF-8 bytes with &, < and >, which the encoder must escape and the
    // decoder restore.
    zk_handle info = Map({{"id", Str(std::to_string(100000 + i))},
                          {"name", Str("Game \xE6\xB8\xB8\xE6\x88\x8F #" + std::to_string(i) + " & <friends>")},
                          {"icon", Str("")},
                          {"hallid", Int(1000001 + i % 3, ZKDATA_SI32)},
                          {"order", Int(i, ZKDATA_SI32)}});
    games->list().items.push_back(Map({{"Game", info}}));
  }
  // The "Games@" entry becomes the attributes of the Games element, as the expected head below
  // shows with desc="gamelist".
  zk_handle library = Map({{"Games@", Map({{"desc", Str("gamelist")}})}, {"Games", games}}, ZKDATA_XML_ELEMENTS);
  const Encoded e = Encode(*library, ZKDATA_FORMAT_XML);
  ASSERT_EQ(e.code, 0u);
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Games desc=\"gamelist\">\r\n\t<Game>\r\n\t\t<id>100000</id>";
  // Only the prefix is compared: declaration, CRLF line ends, tab indentation and the first field
  // of the first game.
  EXPECT_EQ(e.bytes.substr(0, head.size()), head);

  zk_data back;
  back.set_flags(ZKDATA_XML_ELEMENTS);
  const Decoded d = Decode(back, ZKDATA_FORMAT_XML, e.bytes);
  ASSERT_EQ(d.code, 0u);
  // The whole output, trailing CRLF included, is consumed.
  EXPECT_EQ(d.used, e.bytes.size());
  EXPECT_EQ(At(At(back, "Games@"), "desc").str(), "gamelist");
  const zk_data& list = At(back, "Games");
  ASSERT_EQ(list.list().items.size(), 1000u);
  const zk_data& g = At(*list.list().items[999], "Game");
  EXPECT_EQ(At(g, "id").str(), "100999");
  EXPECT_EQ(At(g, "name").str(), "Game \xE6\xB8\xB8\xE6\x88\x8F #999 & <friends>");
  EXPECT_EQ(At(g, "icon").str(), "");
  // order was written as an SI32 but reads back as text, so it is parsed.
  EXPECT_EQ(parse_leading_int(At(g, "order").str()), 999);
  // Integers come back as text; everything else reads back exactly as written.
  back.set_flags(ZKDATA_XML_ELEMENTS);
  // Re-encoding the decoded tree gives the same bytes, so integers read back as text encode
  // exactly as the original integers did.
  EXPECT_EQ(Encode(back, ZKDATA_FORMAT_XML).bytes, e.bytes);
}

TEST(Documents, UpdateAnswerWithAFileList) {
  const std::string doc =
      "<?xml version=\"1.0\" encoding=\"gbk\"?>\n"
      "<update_info><mode>1</mode><reboot>0</reboot><baseurl>http://127.0.0.1:8080/update/</baseurl>"
      "<dltype>1</dltype><filelist>"
      "<file><path>Program\\Lumora.dll</path><checktype>1</checktype><checksum>0123456789ABCDEF0123456789ABCDEF01234567</checksum></file>"
      "<file><path>Skin\\\xD6\xD0.fsp</path><checktype>2</checktype><checksum>FEDCBA9876543210FEDCBA9876543210FEDCBA98</checksum></file>"
      "</filelist></update_info>";
  zk_data root;
  root.set_flags(ZKDATA_XML_ELEMENTS);
  ASSERT_EQ(Decode(root, ZKDATA_FORMAT_XML, doc).code, 0u);
  const zk_data& info = At(root, "update_info");
  EXPECT_EQ(parse_leading_int(At(info, "mode").str()), 1);
  EXPECT_EQ(At(info, "baseurl").str(), "http://127.0.0.1:8080/update/");
  const zk_data& files = At(info, "filelist");
  ASSERT_EQ(files.type(), ZKDATA_LIST);
  ASSERT_EQ(files.list().items.size(), 2u);
  EXPECT_EQ(At(At(*files.list().items[1], "file"), "path").str(), "Skin\\\xE4\xB8\xAD.fsp");
  // The round trip adds the GBK flag so encode and decode use the encoding this document declares.
  ExpectStableRoundTrip(root, ZKDATA_FORMAT_XML, ZKDATA_XML_ELEMENTS | ZKDATA_XML_GBK);
}

TEST(Documents, HotListOfHundredFiftyGames) {
  // Items are separated by ",\r\n" and the head contains a bare newline, so whitespace handling is
  // exercised too.
  std::string doc = "{\"ret\":0, \"cls\":3,\n \"games\":[";
  for (int i = 0; i < 150; ++i) {
    if (i) doc += ",\r\n";
    doc += "{\"gameid\":\"" + std::to_string(200000 + i) + "\",\"name\":\"Hot game " + std::to_string(i) +
           "\",\"icon\":\"http://127.0.0.1/icon/" + std::to_string(i) + ".png\",\"hallid\":1000002,\"new\":" +
           (i % 2 ? "true" : "false") + ",\"score\":" + std::to_string(i * 7 - 50) + "}";
  }
  doc += "]}";
  zk_data root;
  const Decoded d = Decode(root, ZKDATA_FORMAT_JSON, doc);
  ASSERT_EQ(d.code, 0u);
  EXPECT_EQ(d.used, doc.size());
  const zk_data& games = At(root, "games");
  ASSERT_EQ(games.list().items.size(), 150u);
  const zk_data& last = *games.list().items[149];
  EXPECT_EQ(At(last, "gameid").str(), "200149");
  // Unquoted numbers become integers, while the quoted gameid stays a string. true reads back as
  // the integer 1.
  EXPECT_EQ(At(last, "hallid").int_value(), 1000002);
  EXPECT_EQ(At(last, "new").int_value(), 1);
  EXPECT_EQ(At(*games.list().items[0], "score").int_value(), -50);
  ExpectStableRoundTrip(root, ZKDATA_FORMAT_JSON, 0);
}

// ---- random round trips -------------------------------------------------------------------

TEST(RandomTextTrees, JsonRoundTripsTreesWithoutQuotes) {
  std::string alphabet = Printable();
  // Every printable character except the double quote may appear in keys and strings.
  alphabet.erase(alphabet.find('"'), 1);
  TextTrees gen(31, alphabet);
  for (int i = 0; i < 300; ++i) {
    zk_handle tree = gen.Tree(0, false);
    const Encoded e = Encode(*tree, ZKDATA_FORMAT_JSON);
    ASSERT_EQ(e.code, 0u);
    zk_data back;
    // On failure the encoded text is printed to show which tree broke.
    ASSERT_EQ(Decode(back, ZKDATA_FORMAT_JSON, e.bytes).code, 0u) << e.bytes;
    ASSERT_TRUE(deep_equal(back, *tree)) << e.bytes;
  }
}

// Typed XML, without the element flag, must carry arbitrary bytes in DATA strings.
TEST(RandomTextTrees, TypedXmlRoundTripsAnyBytesInDataStrings) {
  TextTrees gen(32, Printable());
  for (int i = 0; i < 300; ++i) {
    zk_handle tree = gen.Tree(0, true);
    // Odd iterations encode with ZKDATA_XML_TRIM. The round trip must hold with and without it,
    // 150 trees each.
    tree->set_flags(i % 2 ? uint32_t{ZKDATA_XML_TRIM} : 0u);
    const Encoded e = Encode(*tree, ZKDATA_FORMAT_XML);
    ASSERT_EQ(e.code, 0u);
    zk_data back;
    ASSERT_EQ(Decode(back, ZKDATA_FORMAT_XML, e.bytes).code, 0u) << e.bytes;
    ASSERT_TRUE(deep_equal(back, *tree)) << e.bytes;
  }
}

TEST(RandomTextTrees, IniRoundTripsSectionsOfStrings) {
  // The alphabet includes space, quotes, backslash and punctuation but no '=', '[' or ']'.
  TextTrees gen(33, "abcXYZ019 _-.,;:!?/\\()'\"");
  for (int i = 0; i < 200; ++i) {
    zk_handle ini = Map({});
    // 1 + Next(4) gives at least one section per document; sections may still be empty of keys.
    for (uint32_t s = 1 + gen.gen().Next(4); s > 0; --s) {
      zk_handle section = Map({});
      for (uint32_t k = gen.gen().Next(5); k > 0; --k) {
        const std::string key = gen.Text(8, 1);
        // Values may be empty strings, since Text(20) has no minimum.
        if (!section->map().find(key)) section->map().append(key, Str(gen.Text(20), ZKDATA_DATA));
      }
      const std::string name = gen.Text(8, 1);
      if (!ini->map().find(name)) ini->map().append(name, section);
    }
    const Encoded e = Encode(*ini, ZKDATA_FORMAT_INI);
    ASSERT_EQ(e.code, 0u);
    zk_data back;
    ASSERT_EQ(Decode(back, ZKDATA_FORMAT_INI, e.bytes).code, 0u) << e.bytes;
    ASSERT_TRUE(deep_equal(back, *ini)) << e.bytes;
  }
}

TEST(RandomTextTrees, HttpRoundTripsHeadsAndBodies) {
  TextTrees gen(34, "abcXYZ019-_./?=&%");
  for (int i = 0; i < 200; ++i) {
    zk_handle headers = Map({});
    for (uint32_t k = gen.gen().Next(6); k > 0; --k) {
      // The "X-" prefix keeps random names from ever equalling "Content-Length", which is appended
      // afterwards.
      const std::string name = "X-" + gen.Text(8, 1);
      if (!headers->map().find(name)) headers->map().append(name, Str(gen.Text(30, 1), ZKDATA_DATA));
    }
    // The body is random bytes, possibly empty, and Content-Length records its size as decimal
    // text.
    const std::string body = gen.gen().Bytes(40);
    headers->map().append("Content-Length", Str(std::to_string(body.size()), ZKDATA_DATA));
    // Odd iterations build a request, even ones a response, so both start lines are covered.
    zk_handle message =
        i % 2 ? Map({{"Request-Line", Map({{"Method", Str("POST")}, {"Request-URI", Str("/" + gen.Text(20))}, {"HTTP-Version", Str("HTTP/1.1")}})}})
              : Map({{"Status-Line", Map({{"HTTP-Version", Str("HTTP/1.0")}, {"Status-Code", Str("206")}, {"Reason-Phrase", Str("Partial Content")}})}});
    message->map().append("Header", headers);
    // An empty body adds no Body key, and the decoded tree is expected to have none either.
    if (!body.empty()) message->map().append("Body", Str(body, ZKDATA_DATA));
    const Encoded e = Encode(*message, ZKDATA_FORMAT_HTTP);
    ASSERT_EQ(e.code, 0u);
    zk_data back;
    const Decoded d = Decode(back, ZKDATA_FORMAT_HTTP, e.bytes);
    ASSERT_EQ(d.code, 0u) << e.bytes;
    // The decoder must consume exactly the head plus the Content-Length bytes of body.
    EXPECT_EQ(d.used, e.bytes.size());
    ASSERT_TRUE(deep_equal(back, *message)) << e.bytes;
  }
}

// ---- hostile bytes ------------------------------------------------------------------------

TEST(RandomTextInput, DecodersSurviveRandomAndMutatedDocuments) {
  // A decode may succeed or fail with one of these codes. Any other code, a crash under the
  // sanitizers, or a used count past the input fails the test.
  const std::set<uint32_t> codes = {0,
                                    code::kBadNode,
                                    code::kOverLimit,
                                    code::kStreamFailure,
                                    code::kJsonChar,
                                    code::kXmlParse,
                                    code::kXmlEncoding,
                                    code::kXmlItemOutsideMap,
                                    code::kXmlItemWithoutKey,
                                    code::kXmlUnknownElement,
                                    code::kMalformed};
  TextTrees gen(35, Printable());
  // XML is fuzzed in both typed and element mode.
  const struct {
    uint8_t format;
    uint32_t flags;
  } formats[] = {{ZKDATA_FORMAT_JSON, 0},
                 {ZKDATA_FORMAT_XML, 0},
                 {ZKDATA_FORMAT_XML, ZKDATA_XML_ELEMENTS},
                 {ZKDATA_FORMAT_HTTP, 0},
                 {ZKDATA_FORMAT_INI, 0}};
  for (const auto& f : formats) {
    for (int i = 0; i < 1500; ++i) {
      std::string input;
      // Every fourth input is pure random bytes. The rest start as valid encodings so mutations
      // reach deeper into each parser.
      if (i % 4 == 0) {
        input = gen.gen().Bytes(64);
      } else {
        // INI and HTTP get fixed small trees of the shapes those formats hold. JSON and XML get
        // random trees, with binary strings allowed only for XML.
        zk_handle tree = f.format == ZKDATA_FORMAT_INI ? Map({{"s", Map({{"k", Str(gen.Text(10))}})}})
                         : f.format == ZKDATA_FORMAT_HTTP
                             ? Map({{"Header", Map({{"Content-Length", Int(4)}})}, {"Body", Str("abcd")}})
                             : gen.Tree(0, f.format == ZKDATA_FORMAT_XML);
        // Element mode wraps the tree under a root element "doc" beside a text field "a".
        if (f.flags & ZKDATA_XML_ELEMENTS) tree = Map({{"doc", Map({{"a", Str(gen.Text(8))}, {"b", tree}})}});
        const Encoded e = Encode(*tree, f.format);
        input = e.bytes;
        // Overwrites one to three random positions with random bytes; the loop stops early if the
        // input is empty.
        for (uint32_t n = 1 + gen.gen().Next(3); n > 0 && !input.empty(); --n)
          input[gen.gen().Next(static_cast<uint32_t>(input.size()))] = static_cast<char>(gen.gen().Next(256));
        // Half the time the input is also cut to a random length from 0 to its full size.
        if (gen.gen().Next(2)) input.resize(gen.gen().Next(static_cast<uint32_t>(input.size()) + 1));
      }
      zk_data root;
      root.set_flags(f.flags);
      const Decoded d = Decode(root, f.format, input);
      ASSERT_TRUE(codes.count(d.code)) << d.code << " format " << int{f.format};
      // A decoder never reports more bytes used than it was given.
      ASSERT_LE(d.used, input.size());
    }
  }
}

}  // namespace
