// Preparation of game information scripts (see game_info_text.h).
#include "game_info_text.h"

namespace qorvin {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool PrepareGameInfoText(const std::string& downloaded, std::string* json, bool not_found_test) {
  json->clear();
  if (downloaded.size() > kMaxGameInfoBytes) return false;
  if (not_found_test && downloaded.find("404 Not Found") != std::string::npos) return false;
  const size_t open = downloaded.find('{');
  const size_t close = downloaded.rfind('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  const std::string text = downloaded.substr(open, close - open + 1);

  std::string& out = *json;
  out.reserve(text.size() + 16);
  size_t copied = 0;  // text before this index is in out
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '.' || !IsDigit(text[i - 1]) || !IsDigit(text[i + 1])) continue;
    // The nearest double quote before the point, not inside what was already copied.
    size_t quote = i;
    while (quote > copied && text[quote - 1] != '"') --quote;
    if (quote == copied) continue;  // no quote: the point is copied with the rest
    --quote;
    if (quote + 1 >= text.size() || text[quote + 1] != ':') continue;
    // The value runs to the next ",", or to the "}" or "]" that closes its object (a value
    // swallowing the closing brace would break the whole script); blanks around it stay
    // outside the quotes.
    size_t start = quote + 2;
    while (start < text.size() && IsBlank(text[start])) ++start;
    // Only a bare number is quoted; a point inside a list or object value is left alone.
    if (start >= text.size() || !(IsDigit(text[start]) || text[start] == '-')) continue;
    size_t end = start;
    while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']') ++end;
    size_t last = end;
    while (last > start && IsBlank(text[last - 1])) --last;
    out.append(text, copied, start - copied);
    out.push_back('"');
    out.append(text, start, last - start);
    out.push_back('"');
    copied = last;
    i = last > 0 ? last - 1 : 0;
  }
  out.append(text, copied, std::string::npos);
  return true;
}

}  // namespace qorvin
