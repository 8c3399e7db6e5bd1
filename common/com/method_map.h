// `MethodMap`: the ordered map through which a component's `call` finds the handler of a method
// name. Keys are BSTRs in upper case, ordered with VarBstrCmp under the user's default locale
// and no flags; a name a script passes is copied and upper-cased in place with the user
// locale's character upper-casing (CharUpperBuff) before the lookup, so method names are
// case-insensitive for scripts while the tables spell them in upper case. The map is filled
// once, when the component object is constructed, from its method table.
#pragma once

#include <windows.h>

#include <oleauto.h>

#include <cstddef>
#include <map>

#include "result_macros.h"
#include "variant_holders.h"

namespace qorvin {

// Ordering of method names: VarBstrCmp(LOCALE_USER_DEFAULT, 0) says "less than".
struct MethodNameOrder {
  using is_transparent = void;
  bool operator()(const unique_bstr& a, const unique_bstr& b) const noexcept { return Less(a.get(), b.get()); }
  bool operator()(BSTR a, const unique_bstr& b) const noexcept { return Less(a, b.get()); }
  bool operator()(const unique_bstr& a, BSTR b) const noexcept { return Less(a.get(), b); }
  static bool Less(BSTR a, BSTR b) noexcept;
};

// A new BSTR holding `name` upper-cased with the user locale's character upper-casing. A null
// `name` gives a null BSTR (which VarBstrCmp takes as empty). E_OUTOFMEMORY when the copy fails.
[[nodiscard]] HRESULT UpperCaseMethodName(BSTR name, unique_bstr* upper) noexcept;

template <class T>
class MethodMap {
 public:
  // A handler reads its two parameters (the script's VARIANTs, owned by the caller) and writes
  // its result into `result`, which may be null.
  using Handler = HRESULT (T::*)(const VARIANT& param1, const VARIANT& param2, VARIANT* result);
  struct Row {
    const wchar_t* name;
    Handler handler;
  };
  // A method table: the rows of a component, one row per method, name and handler.
  struct Table {
    const Row* rows = nullptr;
    size_t count = 0;
  };
  template <size_t N>
  static Table MakeTable(const Row (&rows)[N]) noexcept {
    return Table{rows, N};
  }

  // Clears the map and fills it with `table`; names are stored upper-cased.
  [[nodiscard]] HRESULT Fill(const Table& table) noexcept try {
    map_.clear();
    for (size_t i = 0; i < table.count; ++i) {
      const wchar_t* name = table.rows[i].name;
      unique_bstr copy = unique_bstr::from(name, static_cast<UINT>(wcslen(name)));
      RETURN_HR_IF_NULL(E_OUTOFMEMORY, copy.get());
      unique_bstr key;
      RETURN_IF_FAILED(UpperCaseMethodName(copy.get(), &key));
      map_.insert_or_assign(std::move(key), table.rows[i].handler);
    }
    return S_OK;
  }
  CATCH_RETURN()

  // Looks up `method` (a script's name, any case). S_OK with `*handler` set, S_FALSE when the
  // name is unknown, E_OUTOFMEMORY when the upper-case copy cannot be made.
  [[nodiscard]] HRESULT Find(BSTR method, Handler* handler) const noexcept {
    unique_bstr upper;
    RETURN_IF_FAILED(UpperCaseMethodName(method, &upper));
    const auto it = map_.find(upper.get());
    if (it == map_.end()) return S_FALSE;
    *handler = it->second;
    return S_OK;
  }

  size_t size() const noexcept { return map_.size(); }

 private:
  std::map<unique_bstr, Handler, MethodNameOrder> map_;
};

}  // namespace qorvin
