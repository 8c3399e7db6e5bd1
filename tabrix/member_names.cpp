// Name resolution pieces shared by every Tabrix object and the data-name dictionary.
#include "member_names.h"

#include <cstdint>

#include "tabrix_dispids.h"

namespace tabrix {
namespace {

// Both lookups below walk these eleven entries in order, so their order carries no meaning. The
// DISPIDs come from tabrix_dispids.h, which the IDL shares, so the name-to-number pairs here
// cannot drift from the type library.
constexpr std::array<TypeLibMember, 11> kMembers = {{
    {L"IsTabrix", DISPID_TABRIX_ISTABRIX, DISPATCH_PROPERTYGET},
    {L"length", DISPID_TABRIX_LENGTH, DISPATCH_PROPERTYGET},
    {L"Count", DISPID_TABRIX_COUNT, DISPATCH_PROPERTYGET},
    {L"Item", DISPID_TABRIX_ITEM, DISPATCH_METHOD},
    {L"_NewEnum", DISPID_TABRIX_NEWENUM, DISPATCH_METHOD},
    {L"Add", DISPID_TABRIX_ADD, DISPATCH_METHOD},
    {L"Remove", DISPID_TABRIX_REMOVE, DISPATCH_METHOD},
    {L"New", DISPID_TABRIX_NEW, DISPATCH_METHOD},
    {L"Clone", DISPID_TABRIX_CLONE, DISPATCH_METHOD},
    {L"Copy", DISPID_TABRIX_COPY, DISPATCH_METHOD},
    {L"DataCenter", DISPID_TABRIX_DATACENTER, DISPATCH_PROPERTYGET},
}};

}  // namespace

const std::array<TypeLibMember, 11>& TypeLibMembers() noexcept { return kMembers; }

const TypeLibMember* FindTypeLibMember(std::wstring_view name) noexcept {
  for (const TypeLibMember& member : kMembers) {
    // Strings of different length can never compare equal ordinally, even ignoring case, so this
    // skips the call for most entries.
    if (member.name.size() != name.size()) continue;
    // The final TRUE makes the comparison ignore case, so "item", "ITEM" and "Item" all find the
    // Item member.
    if (CompareStringOrdinal(member.name.data(), static_cast<int>(member.name.size()), name.data(),
                             static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
      return &member;
    }
  }
  return nullptr;
}

const TypeLibMember* FindTypeLibMember(DISPID id) noexcept {
  for (const TypeLibMember& member : kMembers) {
    if (member.id == id) return &member;
  }
  return nullptr;
}

bool ParseCanonicalDecimal(std::wstring_view text, DISPID* number) noexcept {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == L'-';
  if (negative) i = 1;
  const size_t digits = text.size() - i;
  // No more than ten digits are read, so the value stays below 10^10 and the long long cannot
  // overflow before the range check. For example, "-2147483648" has ten digits and yields
  // INT32_MIN, while "2147483648" is refused at the range check.
  if (digits == 0 || digits > 10) return false;
  // A leading zero is refused so that each number has exactly one spelling and a text round-trips
  // through DecimalText.
  if (text[i] == L'0' && (digits > 1 || negative)) return false;  // "05", "-0"
  long long value = 0;
  for (; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  *number = static_cast<DISPID>(value);
  return true;
}

bool ParseMemberNumber(std::wstring_view text, DISPID* number) noexcept {
  DISPID value = 0;
  // "-1" parses to DISPID_UNKNOWN and is refused here, so GetDispID treats it as an ordinary name.
  if (!ParseCanonicalDecimal(text, &value) || value == DISPID_UNKNOWN) return false;
  *number = value;
  return true;
}

// This is the inverse of ParseCanonicalDecimal: -3 gives "-3" and 0 gives "0", so the text parses
// back to the same DISPID.
std::wstring DecimalText(DISPID number) {
  return std::to_wstring(static_cast<int>(number));
}

bool NameTable::Find(std::wstring_view name, DISPID* id) const noexcept {
  const auto it = ids_.find(name);
  if (it == ids_.end()) return false;
  *id = it->second;
  return true;
}

const std::wstring* NameTable::NameOf(DISPID id) const noexcept {
  const auto it = names_.find(id);
  return it == names_.end() ? nullptr : &it->second;
}

bool NameTable::Add(std::wstring_view name, DISPID id) {
  // Both maps are checked before either is changed, so a refused Add leaves the table exactly as
  // it was.
  if (names_.count(id) || ids_.count(name)) return false;
  const auto stored = names_.emplace(id, std::wstring(name)).first;
  try {
    // The key views the string owned by the names_ node, not the caller's `name`, which may be a
    // temporary.
    ids_.emplace(std::wstring_view(stored->second), id);
  } catch (...) {
    // If the second emplace throws, the first is undone, so the two maps always hold the same
    // pairs.
    names_.erase(stored);
    throw;
  }
  return true;
}

}  // namespace tabrix
