// Preparation of a game information script from the maker's content server before it is read
// as JSON: a "404 Not Found" page is no information, the object is the text from the first "{"
// through the last "}", and numbers with a decimal point that are the values of keys are put in
// quotes, so "score":7.5 reads as the text "7.5" and no precision is lost to a number type.
// Nothing here includes a Windows header.
#pragma once

#include <cstddef>
#include <string>

namespace qorvin {

// Scripts larger than this are not read (the servers' scripts are a few kilobytes).
inline constexpr size_t kMaxGameInfoBytes = 1u << 20;

// The JSON text to decode into *json, or false when the downloaded text holds no information.
// Hot lists are read the same way but without the "404 Not Found" test (not_found_test false).
bool PrepareGameInfoText(const std::string& downloaded, std::string* json, bool not_found_test = true);

}  // namespace qorvin
