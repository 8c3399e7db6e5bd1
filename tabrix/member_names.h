// How member names become DISPIDs and back: the table of ITabrix's own members (found without
// regard to case), the canonical decimal rule that turns "5" or "-3" into member numbers, and
// the two-way name table that each object keeps for its own names and that the process keeps
// for the data names.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tabrix {

// A member of ITabrix as the type library declares it: name, DISPID and the DISPATCH_ kinds
// that reach it (DISPATCH_METHOD for methods, DISPATCH_PROPERTYGET for read-only properties).
struct TypeLibMember {
  std::wstring_view name;
  DISPID id;
  WORD invokeKinds;
};

const std::array<TypeLibMember, 11>& TypeLibMembers() noexcept;
const TypeLibMember* FindTypeLibMember(std::wstring_view name) noexcept;  // any case
const TypeLibMember* FindTypeLibMember(DISPID id) noexcept;

// True when `text` is a 32-bit integer written the way "%d" prints it: "0", "5", "-3"; not
// "05", "+5", "-0", "5a", " 5" or "".
bool ParseCanonicalDecimal(std::wstring_view text, DISPID* number) noexcept;
std::wstring DecimalText(DISPID number);

// The decimal rule as names use it: a canonical decimal number other than "-1". DISPID -1 is
// DISPID_UNKNOWN, the start of every enumeration, so no member can live there; "-1" is an
// ordinary name instead.
bool ParseMemberNumber(std::wstring_view text, DISPID* number) noexcept;

// Two-way table between names and DISPIDs in which each name and each DISPID occurs once.
// Names compare exactly (case-sensitively, code unit by code unit).
class NameTable {
 public:
  NameTable() = default;
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  bool Find(std::wstring_view name, DISPID* id) const noexcept;
  // The name of `id`, or null; the pointer stays valid as long as the table (names are never
  // removed).
  const std::wstring* NameOf(DISPID id) const noexcept;
  // Adds the pair unless the name or the DISPID is present already (false then).
  // Throws std::bad_alloc.
  bool Add(std::wstring_view name, DISPID id);
  size_t size() const noexcept { return names_.size(); }

 private:
  std::unordered_map<DISPID, std::wstring> names_;
  // Views into the strings held by names_; its nodes never move, so the views stay valid.
  std::unordered_map<std::wstring_view, DISPID> ids_;
};

}  // namespace tabrix
