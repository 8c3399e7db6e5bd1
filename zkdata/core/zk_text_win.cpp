// Code page conversion through the system (WideCharToMultiByte / MultiByteToWideChar), for the
// Windows build. This is the portable core's only Windows-specific file.
#include <windows.h>

#include <climits>
#include <new>

#include "zk_text.h"

namespace zk::encoding {

namespace {

class windows_converter final : public code_page_converter {
 public:
  // Two passes: the first call, with no buffer, asks for the size, and the second writes into a
  // buffer of exactly that size.
  bool narrow(unsigned code_page, wide_view text, std::string* out) const override {
    out->clear();
    // An empty input succeeds with an empty out without calling the system. A size of 0 from the
    // first pass would otherwise count as failure.
    if (text.empty()) return true;
    // The system calls take int lengths, so longer inputs are refused rather than truncated.
    if (text.size() > INT_MAX) return false;
    const int n = static_cast<int>(text.size());
    const int need = WideCharToMultiByte(code_page, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return false;
    try {
      out->resize(static_cast<size_t>(need));
    } catch (const std::bad_alloc&) {
      return false;
    }
    // A count that differs from the first pass is treated as failure, and out is cleared.
    if (WideCharToMultiByte(code_page, 0, text.data(), n, &(*out)[0], need, nullptr, nullptr) != need) {
      out->clear();
      return false;
    }
    return true;
  }

  bool widen(unsigned code_page, std::string_view bytes, wide_string* out) const override {
    out->clear();
    if (bytes.empty()) return true;
    if (bytes.size() > INT_MAX) return false;
    const int n = static_cast<int>(bytes.size());
    const int need = MultiByteToWideChar(code_page, 0, bytes.data(), n, nullptr, 0);
    if (need <= 0) return false;
    try {
      out->resize(static_cast<size_t>(need));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (MultiByteToWideChar(code_page, 0, bytes.data(), n, &(*out)[0], need) != need) {
      out->clear();
      return false;
    }
    return true;
  }
};

}  // namespace

const code_page_converter& platform_code_pages() noexcept {
  // Function-local static: it is built on the first call, with initialization that C++ makes
  // thread-safe, and is shared by all callers.
  static const windows_converter converter;
  return converter;
}

}  // namespace zk::encoding
