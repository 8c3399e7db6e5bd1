// XML, the default format of a node, in two dialects. The typed dialect writes every value as a
// "zk_data" element with a "type" attribute, so any tree survives a round trip. The element
// dialect maps keys to element names so that ordinary documents (configuration files, server
// answers) read into a tree: attributes go under the element name followed by "@", repeated
// elements turn their parent into a list of maps. Writing is done here; reading goes through
// expat with its entity-amplification protection tightened, a node budget in proportion to the
// document's size, a bounded nesting depth, and a GBK
// ("gbk", "gb2312") decoder over the platform's code page conversion.
// The entity-amplification settings are declared only for builds with DTD support, which both
// expat builds in use have (the host's and the dependency prefix's).
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "zk_codec.h"
#include "zk_text.h"

namespace zk::encoding {

namespace {

// ---- shared helpers -----------------------------------------------------------------------

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64_encode(std::string_view in, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(kBase64[(v >> 6) & 63]);
    out.push_back(kBase64[v & 63]);
  }
  if (i < in.size()) {
    const bool two = i + 1 < in.size();
    const uint32_t v = (uint32_t{p[i]} << 16) | (two ? uint32_t{p[i + 1]} << 8 : 0u);
    out.push_back(kBase64[v >> 18]);
    out.push_back(kBase64[(v >> 12) & 63]);
    out.push_back(two ? kBase64[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
}

// White space inside the text is skipped (a reformatted document may wrap it); anything else
// outside the alphabet, or data after the padding, fails.
bool base64_decode(std::string_view in, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  bool padded = false;
  for (char ch : in) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      padded = true;
      continue;
    }
    if (padded) return false;
    const char* pos = ch ? std::strchr(kBase64, ch) : nullptr;
    if (!pos) return false;
    acc = (acc << 6) | static_cast<uint32_t>(pos - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

bool ieq(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return *a == *b;
}

bool is_gbk_name(const char* name) { return ieq(name, "gbk") || ieq(name, "gb2312"); }

void put_decimal(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// ---- writing ------------------------------------------------------------------------------

class xml_writer {
 public:
  xml_writer(std::string& out, uint32_t root_flags)
      : out_(out), trim_(root_flags & ZKDATA_XML_TRIM), gbk_(root_flags & ZKDATA_XML_GBK) {}

  void declaration() {
    out_.append("<?xml version=\"1.0\" ");
    out_.append(gbk_ ? "encoding=\"gbk\"?>" : "encoding=\"utf-8\"?>");
  }

  uint32_t typed(const zk_data& node, int depth) {
    if (depth > kMaxNestingDepth) return code::kOverLimit;
    switch (node.type()) {
      case ZKDATA_STR: {
        newline(depth);
        const std::string& s = node.str();
        bool binary = false;
        if (node.sub_type() != ZKDATA_TEXT)
          for (unsigned char c : s)
            if (c < 32 || c > 127) binary = true;
        if (binary) {
          out_.append("<zk_data type=\"str\" encoding=\"base64\">");
          base64_encode(s, out_);
        } else {
          out_.append("<zk_data type=\"str\">");
          escape(s);
        }
        out_.append("</zk_data>");
        return code::kOk;
      }
      case ZKDATA_INT:
        newline(depth);
        out_.append("<zk_data type=\"int\">");
        put_decimal(out_, node.int_value());
        out_.append("</zk_data>");
        return code::kOk;
      case ZKDATA_LIST:
        newline(depth);
        out_.append("<zk_data type=\"list\">");
        for (const zk_handle& item : node.list().items)
          if (uint32_t r = typed(*item, depth + 1)) return r;
        newline(depth);
        out_.append("</zk_data>");
        return code::kOk;
      case ZKDATA_MAP: {
        newline(depth);
        out_.append("<zk_data type=\"map\">");
        const zk_map& map = node.map();
        for (size_t i = 0; i < map.size(); ++i) {
          newline(depth + 1);
          out_.append("<item key=\"");
          escape(map.key_at(i));
          out_.append("\">");
          if (uint32_t r = typed(*map.value_at(i), depth + 2)) return r;
          newline(depth + 1);
          out_.append("</item>");
        }
        newline(depth);
        out_.append("</zk_data>");
        return code::kOk;
      }
      default:
        return code::kBadNode;
    }
  }

  // The children of a MAP or LIST as elements. At depth 0 only one element may be written.
  uint32_t elements(const zk_data& node, int depth) {
    if (depth > kMaxNestingDepth) return code::kOverLimit;
    if (node.type() == ZKDATA_LIST) {
      for (const zk_handle& item : node.list().items) {
        if (item->type() != ZKDATA_MAP) return code::kBadNode;
        if (uint32_t r = elements(*item, depth)) return r;
      }
      return code::kOk;
    }
    if (node.type() != ZKDATA_MAP) return code::kBadNode;
    const zk_map& map = node.map();
    std::string attr_key;
    for (size_t i = 0; i < map.size(); ++i) {
      const std::string& key = map.key_at(i);
      const zk_data* attrs = nullptr;
      const zk_data* content = nullptr;
      std::string_view name = key;
      if (!key.empty() && key.back() == '@') {
        name.remove_suffix(1);
        if (map.find(name)) continue;  // written with its element
        attrs = map.value_at(i).get();
      } else {
        attr_key.assign(key).push_back('@');
        if (const zk_handle* a = map.find(attr_key)) attrs = a->get();
        content = map.value_at(i).get();
      }
      if (depth == 0 && ++roots_ > 1) return code::kXmlTwoRoots;
      if (uint32_t r = element(name, attrs, content, depth)) return r;
    }
    return code::kOk;
  }

 private:
  uint32_t element(std::string_view name, const zk_data* attrs, const zk_data* content, int depth) {
    newline(depth);
    out_.push_back('<');
    out_.append(name);
    if (attrs) {
      if (attrs->type() != ZKDATA_MAP) return code::kBadNode;
      const zk_map& a = attrs->map();
      for (size_t i = 0; i < a.size(); ++i) {
        const zk_data& v = *a.value_at(i);
        out_.push_back(' ');
        out_.append(a.key_at(i));
        out_.append("=\"");
        if (v.type() == ZKDATA_STR)
          text(v.str());
        else if (v.type() == ZKDATA_INT)
          put_decimal(out_, v.int_value());
        else
          return code::kBadNode;
        out_.push_back('"');
      }
    }
    if (!content || content->type() == ZKDATA_NONE || (content->type() == ZKDATA_STR && content->str().empty())) {
      out_.append("/>");
      return code::kOk;
    }
    switch (content->type()) {
      case ZKDATA_INT:
        out_.push_back('>');
        put_decimal(out_, content->int_value());
        break;
      case ZKDATA_STR:
        if (content->sub_type() == ZKDATA_DATA) {
          out_.append("><![CDATA[");
          out_.append(content->str());
          out_.append("]]>");
        } else {
          out_.push_back('>');
          text(content->str());
        }
        break;
      case ZKDATA_MAP:
      case ZKDATA_LIST:
        out_.push_back('>');
        if (uint32_t r = elements(*content, depth + 1)) return r;
        newline(depth);
        break;
      default:
        return code::kBadNode;
    }
    out_.append("</");
    out_.append(name);
    out_.push_back('>');
    return code::kOk;
  }

  void newline(int depth) {
    if (trim_) return;
    out_.append("\r\n");
    out_.append(static_cast<size_t>(depth), '\t');
  }

  void escape(std::string_view s) {
    for (char c : s) {
      switch (c) {
        case '<': out_.append("&lt;"); break;
        case '>': out_.append("&gt;"); break;
        case '&': out_.append("&amp;"); break;
        case '\'': out_.append("&apos;"); break;
        case '"': out_.append("&quot;"); break;
        default: out_.push_back(c);
      }
    }
  }

  // Element text and attribute values: escaped, in GBK when the document is.
  void text(const std::string& utf8) {
    if (!gbk_) {
      escape(utf8);
      return;
    }
    std::string gbk;
    platform_code_pages().narrow(kCodePageGbk, utf8_to_utf16(utf8), &gbk);
    escape(gbk);
  }

  std::string& out_;
  bool trim_;
  bool gbk_;
  int roots_ = 0;
};

// ---- reading ------------------------------------------------------------------------------

// Two-byte GBK sequences to code points, converted once per distinct sequence per document.
class gbk_table {
 public:
  int convert(const char* s) {
    const unsigned index = (static_cast<unsigned char>(s[0]) << 8) | static_cast<unsigned char>(s[1]);
    if (cache_.empty()) cache_.assign(65536, kUnknown);
    int& slot = cache_[index];
    if (slot == kUnknown) {
      wide_string wide;
      slot = -1;
      if (platform_code_pages().widen(kCodePageGbk, std::string_view(s, 2), &wide) && wide.size() == 1) {
        const unsigned cp = static_cast<uint16_t>(wide[0]);
        // A pair that decodes to ASCII or a lone surrogate is no character of GBK.
        if (cp >= 0x80 && (cp < 0xD800 || cp > 0xDFFF)) slot = static_cast<int>(cp);
      }
    }
    return slot;
  }

 private:
  static constexpr int kUnknown = -2;
  std::vector<int> cache_;
};

struct frame {
  explicit frame(zk_data* n) noexcept : node(n) {}
  zk_data* node;
  std::string text;
  bool cdata = false;        // the element held a CDATA section
  bool cdata_ended = false;  // further character data is ignored
  bool base64 = false;       // typed: the string is Base64
  bool collect = true;       // whether character data matters for this element
};

class xml_reader {
 public:
  xml_reader(zk_data& root, bool elements) : root_(root), elements_(elements) {}
  ~xml_reader() {
    if (parser_) XML_ParserFree(parser_);
  }
  xml_reader(const xml_reader&) = delete;
  xml_reader& operator=(const xml_reader&) = delete;

  uint32_t run(byte_reader& in) {
    parser_ = XML_ParserCreate(nullptr);
    if (!parser_) throw std::bad_alloc();
    XML_SetUserData(parser_, this);
    XML_SetUnknownEncodingHandler(parser_, &xml_reader::on_unknown_encoding, this);
    XML_SetElementHandler(parser_, &xml_reader::on_start, &xml_reader::on_end);
    XML_SetCdataSectionHandler(parser_, &xml_reader::on_cdata_start, &xml_reader::on_cdata_end);
    XML_SetCharacterDataHandler(parser_, &xml_reader::on_text);
    XML_SetXmlDeclHandler(parser_, &xml_reader::on_declaration);

    // Entities: expat stops a document once its expansions outgrow the activation threshold and
    // the document's own bytes times the factor, long before its default 8 MiB threshold would.
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_, kEntityThreshold);
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, kEntityAmplification);
    // Entities that expand to markup build nodes without text of their own: the nodes one
    // document may make are bounded by its size (every element or attribute written out takes
    // several bytes), with an allowance for small documents.
    node_budget_ = in.remaining() < SIZE_MAX - kNodeAllowance ? in.remaining() + kNodeAllowance : SIZE_MAX;

    stack_.push_back(frame(&root_));
    stack_.back().collect = false;
    // Large pieces keep expat's per-call overhead low; int bounds what one call takes.
    constexpr size_t kPiece = size_t{1} << 24;
    const auto* data = reinterpret_cast<const char*>(in.current());
    const size_t size = in.remaining();
    size_t offset = 0;
    do {
      const size_t n = size - offset < kPiece ? size - offset : kPiece;
      const bool last = offset + n == size;
      const XML_Status status = XML_Parse(parser_, data + offset, static_cast<int>(n), last ? 1 : 0);
      if (done_) {
        in.skip(static_cast<size_t>(end_pos_) <= size ? static_cast<size_t>(end_pos_) : size);
        return code::kOk;
      }
      if (status != XML_STATUS_OK) return error_ ? error_ : code::kXmlParse;
      offset += n;
    } while (offset < size);
    return error_ ? error_ : code::kXmlParse;  // the input ended inside the document
  }

 private:
  static xml_reader& self(void* user) { return *static_cast<xml_reader*>(user); }

  void fail(uint32_t code) {
    if (!error_) error_ = code;
    XML_StopParser(parser_, XML_FALSE);
  }

  // Handlers may meet std::bad_alloc; it must not unwind through expat's C frames.
  template <class F>
  void guarded(F&& f) {
    if (error_ || done_) return;
    try {
      f();
    } catch (const std::bad_alloc&) {
      fail(code::kOutOfMemory);
    }
  }

  static int XMLCALL on_unknown_encoding(void* user, const XML_Char* name, XML_Encoding* info) {
    xml_reader& r = self(user);
    if (!is_gbk_name(name)) {
      if (!r.error_) r.error_ = code::kXmlEncoding;
      return XML_STATUS_ERROR;
    }
    for (int i = 0; i < 256; ++i) info->map[i] = i < 128 ? i : -2;
    info->data = &r.gbk_;
    info->convert = &xml_reader::convert_gbk;
    info->release = nullptr;
    return XML_STATUS_OK;
  }

  static int XMLCALL convert_gbk(void* data, const char* s) { return static_cast<gbk_table*>(data)->convert(s); }

  static void XMLCALL on_declaration(void* user, const XML_Char*, const XML_Char* encoding, int) {
    xml_reader& r = self(user);
    if (r.error_ || r.done_) return;
    if (!encoding || ieq(encoding, "utf-8")) {
      r.root_.set_flags(r.root_.flags() & ~uint32_t{ZKDATA_XML_GBK});
    } else if (is_gbk_name(encoding) && r.elements_) {
      r.root_.set_flags(r.root_.flags() | ZKDATA_XML_GBK);
    } else {
      r.fail(code::kXmlEncoding);
    }
  }

  static void XMLCALL on_start(void* user, const XML_Char* name, const XML_Char** attrs) {
    xml_reader& r = self(user);
    r.guarded([&] {
      if (r.stack_.size() > static_cast<size_t>(kMaxNestingDepth)) return r.fail(code::kOverLimit);
      size_t nodes = 1;
      for (const XML_Char** a = attrs; a && a[0]; a += 2) ++nodes;
      if (nodes > r.node_budget_) return r.fail(code::kXmlParse);
      r.node_budget_ -= nodes;
      if (r.elements_)
        r.start_element(name, attrs);
      else
        r.start_typed(name, attrs);
      r.start_end_ = XML_GetCurrentByteIndex(r.parser_) + XML_GetCurrentByteCount(r.parser_);
    });
  }

  static void XMLCALL on_end(void* user, const XML_Char*) {
    xml_reader& r = self(user);
    r.guarded([&] {
      if (r.elements_)
        r.end_element();
      else
        r.end_typed();
      if (r.error_) return;
      r.stack_.pop_back();
      if (r.stack_.size() == 1) {
        // The document element ended: nothing after it is read.
        const XML_Index here = XML_GetCurrentByteIndex(r.parser_) + XML_GetCurrentByteCount(r.parser_);
        r.end_pos_ = here > r.start_end_ ? here : r.start_end_;
        r.done_ = true;
        XML_StopParser(r.parser_, XML_FALSE);
      }
    });
  }

  static void XMLCALL on_text(void* user, const XML_Char* s, int len) {
    xml_reader& r = self(user);
    r.guarded([&] {
      frame& f = r.stack_.back();
      if (f.collect && !f.cdata_ended) f.text.append(s, static_cast<size_t>(len));
    });
  }

  static void XMLCALL on_cdata_start(void* user) {
    xml_reader& r = self(user);
    frame& f = r.stack_.back();
    f.text.clear();
    f.cdata = true;
  }

  static void XMLCALL on_cdata_end(void* user) { self(user).stack_.back().cdata_ended = true; }

  static const char* attribute(const XML_Char** attrs, const char* name) {
    for (; attrs && attrs[0]; attrs += 2)
      if (std::strcmp(attrs[0], name) == 0) return attrs[1];
    return nullptr;
  }

  // Typed dialect: "zk_data" holds a value, "item" a map entry.
  void start_typed(const char* name, const char** attrs) {
    if (stack_.size() == 1 && root_started_) return fail(code::kXmlAfterEnd);
    root_started_ = true;
    zk_data* current = stack_.back().node;
    if (std::strcmp(name, "zk_data") == 0) {
      if (current->type() == ZKDATA_LIST) {
        current->list().items.push_back(new_node());
        current = current->list().items.back().get();
      }
      frame f(current);
      if (const char* type = attribute(attrs, "type")) {
        if (std::strcmp(type, "str") == 0) {
          current->convert(ZKDATA_STR);
          const char* enc = attribute(attrs, "encoding");
          f.base64 = enc && ieq(enc, "base64");
        } else if (std::strcmp(type, "int") == 0) {
          current->convert(ZKDATA_INT);
        } else if (std::strcmp(type, "list") == 0) {
          current->convert(ZKDATA_LIST);
        } else if (std::strcmp(type, "map") == 0) {
          current->convert(ZKDATA_MAP);
        } else {
          return fail(code::kBadNode);
        }
      }
      f.collect = current->type() == ZKDATA_STR || current->type() == ZKDATA_INT;
      stack_.push_back(std::move(f));
    } else if (std::strcmp(name, "item") == 0) {
      if (current->type() != ZKDATA_MAP) return fail(code::kXmlItemOutsideMap);
      const char* key = attribute(attrs, "key");
      if (!key) return fail(code::kXmlItemWithoutKey);
      std::string decoded;
      const char* enc = attribute(attrs, "encoding");
      if (enc && ieq(enc, "base64")) {
        if (!base64_decode(key, decoded)) return fail(code::kXmlParse);
      } else {
        decoded = key;
      }
      frame f(current->map().find_or_append(decoded).get());
      f.collect = false;
      stack_.push_back(std::move(f));
    } else {
      fail(code::kXmlUnknownElement);
    }
  }

  void end_typed() {
    frame& f = stack_.back();
    zk_data& node = *f.node;
    if (f.collect && node.type() == ZKDATA_STR) {
      if (f.base64) {
        std::string bytes;
        if (!base64_decode(f.text, bytes)) return fail(code::kXmlParse);
        node.set_str(bytes, ZKDATA_DATA);
      } else {
        node.set_str(f.text, ZKDATA_TEXT);
      }
    } else if (f.collect && node.type() == ZKDATA_INT) {
      node.set_int(parse_leading_int(f.text), ZKDATA_UI64);
    }
  }

  // Element dialect: an element is the entry of its name in the parent's map.
  void start_element(const char* name, const char** attrs) {
    if (stack_.size() == 1 && root_started_) return fail(code::kXmlAfterEnd);
    root_started_ = true;
    zk_data* current = stack_.back().node;
    stack_.back().collect = false;  // the parent has children now: its text no longer counts
    const std::string_view key(name);
    if (current->type() == ZKDATA_MAP && current->map().find(key)) {
      // A repeated element: what the parent held becomes the first map of a list.
      zk_handle first = new_node();
      first->take_value(*current);
      current->convert(ZKDATA_LIST);
      current->list().items.push_back(std::move(first));
    }
    if (current->type() == ZKDATA_LIST) {
      current->list().items.push_back(new_node());
      current = current->list().items.back().get();
    }
    current->convert(ZKDATA_MAP);
    zk_map& map = current->map();
    if (attrs && attrs[0]) {
      std::string attr_key(key);
      attr_key.push_back('@');
      zk_data& a = *map.find_or_append(attr_key);
      a.convert(ZKDATA_MAP);
      for (; attrs[0]; attrs += 2) {
        zk_handle v = new_node();
        v->set_str(attrs[1], ZKDATA_DATA);
        a.map().assign(attrs[0], std::move(v));
      }
    }
    stack_.push_back(frame(map.find_or_append(key).get()));
  }

  void end_element() {
    frame& f = stack_.back();
    if (f.node->type() == ZKDATA_NONE) f.node->set_str(f.text, f.cdata ? ZKDATA_DATA : ZKDATA_TEXT);
  }

  static constexpr unsigned long long kEntityThreshold = 1u << 20;
  static constexpr float kEntityAmplification = 2.0f;
  static constexpr size_t kNodeAllowance = 4096;

  zk_data& root_;
  bool elements_;
  size_t node_budget_ = 0;  // elements and attributes the document may still hold
  XML_Parser parser_ = nullptr;
  std::vector<frame> stack_;  // [0] is the root, standing for the document
  gbk_table gbk_;
  uint32_t error_ = 0;
  bool root_started_ = false;
  bool done_ = false;
  XML_Index start_end_ = 0;  // end of the last start tag (an empty tag's end event has no length)
  XML_Index end_pos_ = 0;
};

}  // namespace

uint32_t xml_encode(const zk_data& root, std::string& out) {
  const uint32_t flags = root.flags();
  const bool elements = flags & ZKDATA_XML_ELEMENTS;
  if ((flags & ZKDATA_XML_GBK) && !elements) return code::kBadArgument;
  xml_writer writer(out, flags);
  writer.declaration();
  if (elements) return writer.elements(root, 0);
  return writer.typed(root, 0);
}

uint32_t xml_decode(zk_data& root, byte_reader& in) {
  root.reset();
  // ZKDATA_XML_GBK changes only through a declaration; a document without one leaves it.
  xml_reader reader(root, (root.flags() & ZKDATA_XML_ELEMENTS) != 0);
  return reader.run(in);
}

}  // namespace zk::encoding
