// Code page conversion through iconv, for the native (non-Windows) build of the portable core.
// Windows code page numbers are mapped to iconv's names; unmappable characters become '?' as
// they do with the Windows conversion.
#include <errno.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "zk_text.h"

namespace zk::encoding {

namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16 = "UTF-16BE";
#else
constexpr const char* kUtf16 = "UTF-16LE";
#endif

const char* iconv_name(unsigned code_page) {
  switch (code_page) {
    case 936:
      return "CP936";
    case 65001:
      return "UTF-8";
    case 1252:
      return "CP1252";
    default:
      return nullptr;
  }
}

// One iconv descriptor for the length of a conversion.
class iconv_session {
 public:
  iconv_session(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~iconv_session() {
    if (ok()) iconv_close(cd_);
  }
  iconv_session(const iconv_session&) = delete;
  iconv_session& operator=(const iconv_session&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of in to out; on a byte sequence without a mapping, writes fallback and skips
  // skip(in) input bytes. Returns false on an unexpected failure.
  template <class Skip>
  bool run(const char* in, size_t in_len, std::string& out, std::string_view fallback, Skip skip) {
    char buf[256];
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    while (left > 0) {
      char* dst = buf;
      size_t room = sizeof(buf);
      const size_t r = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, static_cast<size_t>(dst - buf));
      if (r != static_cast<size_t>(-1)) continue;
      if (errno == E2BIG) continue;
      if (errno != EILSEQ && errno != EINVAL) return false;
      out.append(fallback);
      const size_t n = skip(src, left);
      src += n;
      left -= n;
    }
    return true;
  }

 private:
  iconv_t cd_;
};

class iconv_converter final : public code_page_converter {
 public:
  bool narrow(unsigned code_page, wide_view text, std::string* out) const override {
    out->clear();
    const char* name = iconv_name(code_page);
    if (!name) return false;
    iconv_session s(name, kUtf16);
    if (!s.ok()) return false;
    const auto skip = [](const char* p, size_t left) -> size_t {
      // A whole surrogate pair when there is one, else one unit.
      uint16_t u;
      std::memcpy(&u, p, sizeof(u));
      return (u >= 0xD800 && u <= 0xDBFF && left >= 4) ? 4 : (left >= 2 ? 2 : left);
    };
    try {
      if (s.run(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wide_char), *out, "?", skip))
        return true;
    } catch (const std::bad_alloc&) {
    }
    out->clear();
    return false;
  }

  bool widen(unsigned code_page, std::string_view bytes, wide_string* out) const override {
    out->clear();
    const char* name = iconv_name(code_page);
    if (!name) return false;
    iconv_session s(kUtf16, name);
    if (!s.ok()) return false;
    std::string units;
    static const char16_t question = u'?';
    const std::string_view fallback(reinterpret_cast<const char*>(&question), sizeof(question));
    try {
      if (s.run(bytes.data(), bytes.size(), units, fallback, [](const char*, size_t) -> size_t { return 1; })) {
        out->resize(units.size() / sizeof(wide_char));
        std::memcpy(&(*out)[0], units.data(), out->size() * sizeof(wide_char));
        return true;
      }
    } catch (const std::bad_alloc&) {
    }
    out->clear();
    return false;
  }
};

}  // namespace

const code_page_converter& platform_code_pages() noexcept {
  static const iconv_converter converter;
  return converter;
}

}  // namespace zk::encoding
