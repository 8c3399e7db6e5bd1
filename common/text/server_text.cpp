// Text from the maker's servers; see server_text.h.
#include "server_text.h"

#include "text_convert.h"

namespace qorvin {
namespace {

constexpr unsigned kServerCodePage = 936;  // GBK

}  // namespace

bool IsUtf8Text(const std::string& bytes) {
  return bytes.empty() || !FromUtf8(bytes, Decoding::kStrict).empty();
}

std::wstring WidenServerText(const std::string& bytes) {
  return IsUtf8Text(bytes) ? FromUtf8(bytes) : FromCodePage(kServerCodePage, bytes);
}

}  // namespace qorvin
