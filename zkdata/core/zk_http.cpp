// HTTP/1.x message heads as value trees: a MAP with "Request-Line" or "Status-Line" (a MAP of
// its three parts or the whole line as a STR), "Header" (a MAP of name to value, or the lines as
// a STR) and "Body". Reading takes lines of at most 1023 bytes and a body no longer than the
// "Content-Length" header says and the input holds.
#include <charconv>

#include "zk_codec.h"

namespace zk::encoding {

namespace {

constexpr size_t kMaxLine = 1023;

// ---- writing ------------------------------------------------------------------------------

void put_decimal(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

// One field of a start line: missing or an empty STR gives the default; an INT only where
// allowed; anything else fails the whole encoding.
uint32_t put_field(std::string& out, const zk_map& line, const char* name, const char* fallback,
                   bool int_allowed) {
  const zk_handle* field = line.find(name);
  if (!field) {
    out.append(fallback);
    return code::kOk;
  }
  const zk_data& v = **field;
  if (v.type() == ZKDATA_STR) {
    out.append(v.str().empty() ? std::string(fallback) : v.str());
    return code::kOk;
  }
  if (v.type() == ZKDATA_INT && int_allowed) {
    put_decimal(out, v.int_value());
    return code::kOk;
  }
  return code::kBadArgument;
}

uint32_t put_start_line(std::string& out, const zk_map& root) {
  if (const zk_handle* req = root.find("Request-Line")) {
    const zk_data& line = **req;
    if (line.type() == ZKDATA_STR) {
      out.append(line.str());
    } else if (line.type() == ZKDATA_MAP) {
      if (uint32_t r = put_field(out, line.map(), "Method", "GET", false)) return r;
      out.push_back(' ');
      if (uint32_t r = put_field(out, line.map(), "Request-URI", "/", false)) return r;
      out.push_back(' ');
      if (uint32_t r = put_field(out, line.map(), "HTTP-Version", "HTTP/1.1", false)) return r;
      out.append("\r\n");
    } else {
      return code::kBadArgument;
    }
    return code::kOk;
  }
  if (const zk_handle* status = root.find("Status-Line")) {
    const zk_data& line = **status;
    if (line.type() == ZKDATA_STR) {
      out.append(line.str());
    } else if (line.type() == ZKDATA_MAP) {
      if (uint32_t r = put_field(out, line.map(), "HTTP-Version", "HTTP/1.1", false)) return r;
      out.push_back(' ');
      if (uint32_t r = put_field(out, line.map(), "Status-Code", "200", true)) return r;
      out.push_back(' ');
      if (uint32_t r = put_field(out, line.map(), "Reason-Phrase", "OK", false)) return r;
      out.append("\r\n");
    } else {
      return code::kBadArgument;
    }
    return code::kOk;
  }
  out.append("GET / HTTP/1.1\r\n");
  return code::kOk;
}

uint32_t put_headers(std::string& out, const zk_map& root) {
  const zk_handle* header = root.find("Header");
  if (!header) return code::kOk;
  const zk_data& h = **header;
  if (h.type() == ZKDATA_STR) {
    out.append(h.str());
    return code::kOk;
  }
  if (h.type() != ZKDATA_MAP) return code::kBadArgument;
  const zk_map& map = h.map();
  for (size_t i = 0; i < map.size(); ++i) {
    const zk_data& v = *map.value_at(i);
    if (v.type() == ZKDATA_STR) {
      if (v.str().empty()) continue;
      out.append(map.key_at(i)).append(": ").append(v.str()).append("\r\n");
    } else if (v.type() == ZKDATA_INT) {
      out.append(map.key_at(i)).append(": ");
      put_decimal(out, v.int_value());
      out.append("\r\n");
    } else {
      return code::kBadArgument;
    }
  }
  return code::kOk;
}

// ---- reading ------------------------------------------------------------------------------

// One line up to LF, CR removed. kStreamFailure at the end of the input and for a last line
// that ends there without its CR (cut short); a last line that ends with CR but no LF counts.
// kMalformed for a line that does not end with CR, or longer than the limit.
uint32_t read_line(byte_reader& in, std::string_view* line) {
  if (in.at_end()) return code::kStreamFailure;
  const auto* start = reinterpret_cast<const char*>(in.current());
  const size_t avail = in.remaining();
  const size_t scan = avail < kMaxLine + 1 ? avail : kMaxLine + 1;
  size_t len = 0;
  while (len < scan && start[len] != '\n') ++len;
  if (len == avail) {  // the input ends inside this line
    in.skip(len);
    if (start[len - 1] != '\r') return code::kStreamFailure;
    *line = std::string_view(start, len - 1);
    return code::kOk;
  }
  if (len == scan) {
    in.skip(len);
    return code::kMalformed;  // no LF within the limit
  }
  in.skip(len + 1);
  if (len == 0 || start[len - 1] != '\r') return code::kMalformed;
  *line = std::string_view(start, len - 1);
  return code::kOk;
}

zk_handle data_node(std::string_view bytes) {
  zk_handle h = new_node();
  h->set_str(bytes, ZKDATA_DATA);
  return h;
}

}  // namespace

uint32_t http_encode(const zk_data& root, std::string& out) {
  if (root.type() == ZKDATA_STR) {
    out.append(root.str());
    return code::kOk;
  }
  if (root.type() != ZKDATA_MAP) return code::kBadNode;
  const zk_map& map = root.map();
  if (uint32_t r = put_start_line(out, map)) return r;
  if (uint32_t r = put_headers(out, map)) return r;
  out.append("\r\n");
  if (!(root.flags() & ZKDATA_HTTP_NO_BODY)) {
    if (const zk_handle* body = map.find("Body")) {
      if ((*body)->type() != ZKDATA_STR) return code::kBadArgument;
      out.append((*body)->str());
    }
  }
  return code::kOk;
}

uint32_t http_decode(zk_data& root, byte_reader& in) {
  root.reset();
  std::string_view line;
  if (uint32_t r = read_line(in, &line)) return r;
  if (line.empty()) return code::kMalformed;
  const size_t b1 = line.find(' ');
  const size_t b2 = b1 == std::string_view::npos ? b1 : line.find(' ', b1 + 1);
  if (b2 == std::string_view::npos) return code::kMalformed;
  const std::string_view p1 = line.substr(0, b1), p2 = line.substr(b1 + 1, b2 - b1 - 1), p3 = line.substr(b2 + 1);

  root.convert(ZKDATA_MAP);
  zk_map& map = root.map();
  zk_handle start = new_node();
  start->convert(ZKDATA_MAP);
  if (p1 == "HTTP/1.1" || p1 == "HTTP/1.0") {
    start->map().append("HTTP-Version", data_node(p1));
    start->map().append("Status-Code", data_node(p2));
    start->map().append("Reason-Phrase", data_node(p3));
    map.append("Status-Line", start);
  } else {
    start->map().append("Method", data_node(p1));
    start->map().append("Request-URI", data_node(p2));
    start->map().append("HTTP-Version", data_node(p3));
    map.append("Request-Line", start);
  }

  uint64_t body_length = 0;
  for (;;) {
    if (uint32_t r = read_line(in, &line)) return r;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon + 1 == line.size()) return code::kMalformed;
    const std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    zk_data& header = *map.find_or_append("Header");
    header.convert(ZKDATA_MAP);
    header.map().assign(name, data_node(value));
    if (name == "Content-Length") {
      // Leading decimal digits; a value beyond 64 bits saturates, so it can only fail below.
      body_length = 0;
      for (char c : value) {
        if (c < '0' || c > '9') break;
        body_length = body_length > (UINT64_MAX - 9) / 10 ? UINT64_MAX : body_length * 10 + static_cast<unsigned>(c - '0');
      }
    }
  }

  if (!(root.flags() & ZKDATA_HTTP_NO_BODY) && body_length > 0) {
    // Never more than the input holds, whatever the header claims.
    const size_t take = body_length < in.remaining() ? static_cast<size_t>(body_length) : in.remaining();
    map.append("Body", data_node(std::string_view(reinterpret_cast<const char*>(in.current()), take)));
    in.skip(take);
    if (take < body_length) return code::kMalformed;
  }
  return code::kOk;
}

}  // namespace zk::encoding
