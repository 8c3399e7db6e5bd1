// Registry rows as data. A component's registration is a list of rows (a key, optionally one of
// its values and the value's text); Apply writes them in order, Remove undoes them in reverse,
// so unregistration deletes exactly what registration wrote: a value it set, a key it created
// once that key holds nothing else, and the whole tree of a row marked force-remove. Row texts
// may hold %NAME% placeholders, replaced when the rows are bound to a component.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

namespace qorvin {

struct RegistryRow {
  const wchar_t* key;   // path below the root, may hold placeholders
  const wchar_t* name;  // value name; null for the key's default value
  const wchar_t* data;  // REG_SZ text, may hold placeholders; null when the row only makes the key
  bool forceRemove;     // registration rewrites the key afresh; removal deletes its whole tree
};

using RegistryPlaceholders = std::vector<std::pair<std::wstring, std::wstring>>;

class CRegistryRows {
 public:
  // Appends `rows` with their placeholders (names without the percent signs) replaced.
  // E_INVALIDARG for a placeholder that `values` does not name.
  template <size_t N>
  [[nodiscard]] HRESULT Add(const RegistryRow (&rows)[N], const RegistryPlaceholders& values) noexcept {
    return Add(rows, N, values);
  }
  [[nodiscard]] HRESULT Add(const RegistryRow* rows, size_t count, const RegistryPlaceholders& values) noexcept;

  // Writes every row below `root`. Stops at the first failure and returns it.
  [[nodiscard]] HRESULT Apply(HKEY root) const noexcept;
  // Undoes the rows below `root`, last row first. What is already gone is no error; returns
  // the first real failure after trying every row.
  [[nodiscard]] HRESULT Remove(HKEY root) const noexcept;

  struct Row {
    std::wstring key;
    std::wstring name;
    std::wstring data;
    bool hasName;
    bool hasData;
    bool forceRemove;
  };
  const std::vector<Row>& rows() const noexcept { return rows_; }

 private:
  std::vector<Row> rows_;
};

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::wstring GuidText(REFGUID guid);

}  // namespace qorvin
