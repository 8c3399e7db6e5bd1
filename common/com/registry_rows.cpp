// Writing and removing registry rows.
#include "registry_rows.h"

#include <objbase.h>

#include "result_macros.h"
#include "unique_handle.h"

namespace qorvin {

namespace {

HRESULT Expand(const wchar_t* text, const RegistryPlaceholders& values, std::wstring* out) {
  out->clear();
  // Example: "CLSID\\%CLSID%" with CLSID set to a braced GUID gives "CLSID\\" followed by that
  // GUID. There is no escape for a literal percent sign.
  for (const wchar_t* p = text; *p;) {
    if (*p != L'%') {
      out->push_back(*p++);
      continue;
    }
    const wchar_t* end = wcschr(p + 1, L'%');
    // An unclosed placeholder fails the whole row set.
    RETURN_HR_IF(E_INVALIDARG, !end);
    const std::wstring name(p + 1, end);
    bool found = false;
    // Linear, case-sensitive match on the name. If a name appears twice, the first entry wins, and
    // an unknown name fails with E_INVALIDARG.
    for (const auto& value : values) {
      if (value.first == name) {
        out->append(value.second);
        found = true;
        break;
      }
    }
    RETURN_HR_IF(E_INVALIDARG, !found);
    p = end + 1;
  }
  return S_OK;
}

bool IsGone(LSTATUS status) noexcept {
  return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// Deletes `key` below `root` when it has no values and no subkeys left.
LSTATUS DeleteKeyIfEmpty(HKEY root, const std::wstring& key) noexcept {
  unique_hkey handle;
  // KEY_QUERY_VALUE is enough for RegQueryInfoKeyW. A key that is already gone counts as success.
  LSTATUS status = RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, handle.put());
  if (status != ERROR_SUCCESS) return IsGone(status) ? ERROR_SUCCESS : status;
  DWORD subkeys = 0, values = 0;
  status = RegQueryInfoKeyW(handle.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                            &values, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The handle is closed before the key is deleted.
  handle.reset();
  // A key that still holds values or subkeys, such as one shared with another row, is left alone.
  if (subkeys != 0 || values != 0) return ERROR_SUCCESS;
  status = RegDeleteKeyW(root, key.c_str());
  return IsGone(status) ? ERROR_SUCCESS : status;
}

LSTATUS DeleteTree(HKEY root, const std::wstring& key) noexcept {
  // Removes every subkey and value below `key`. A key that is already missing is not a failure.
  LSTATUS status = RegDeleteTreeW(root, key.c_str());
  if (status != ERROR_SUCCESS && !IsGone(status)) return status;
  // Some implementations leave the (now empty) key itself.
  status = RegDeleteKeyW(root, key.c_str());
  return IsGone(status) ? ERROR_SUCCESS : status;
}

}  // namespace

std::wstring GuidText(REFGUID guid) {
  // 40 characters hold the 38-character braced GUID plus its terminator.
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

HRESULT CRegistryRows::Add(const RegistryRow* rows, size_t count, const RegistryPlaceholders& values) noexcept try {
  for (size_t i = 0; i < count; ++i) {
    Row row{};
    RETURN_IF_FAILED(Expand(rows[i].key, values, &row.key));
    // The flag keeps a null name, which means the key's default value, apart from an empty string.
    row.hasName = rows[i].name != nullptr;
    if (row.hasName) RETURN_IF_FAILED(Expand(rows[i].name, values, &row.name));
    row.hasData = rows[i].data != nullptr;
    if (row.hasData) RETURN_IF_FAILED(Expand(rows[i].data, values, &row.data));
    row.forceRemove = rows[i].forceRemove;
    rows_.push_back(std::move(row));
  }
  return S_OK;
}
CATCH_RETURN()

HRESULT CRegistryRows::Apply(HKEY root) const noexcept {
  for (const Row& row : rows_) {
    // A forced row first wipes the whole key tree, so no stale subkeys or values survive the
    // rewrite.
    if (row.forceRemove) {
      const LSTATUS status = DeleteTree(root, row.key);
      RETURN_HR_IF(HRESULT_FROM_WIN32(status), status != ERROR_SUCCESS);
    }
    unique_hkey key;
    LSTATUS status = RegCreateKeyExW(root, row.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_SET_VALUE, nullptr, key.put(), nullptr);
    RETURN_HR_IF(HRESULT_FROM_WIN32(status), status != ERROR_SUCCESS);
    if (row.hasData) {
      // The REG_SZ size is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
      const DWORD bytes = static_cast<DWORD>((row.data.size() + 1) * sizeof(wchar_t));
      status = RegSetValueExW(key.get(), row.hasName ? row.name.c_str() : nullptr, 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(row.data.c_str()), bytes);
      RETURN_HR_IF(HRESULT_FROM_WIN32(status), status != ERROR_SUCCESS);
    }
  }
  return S_OK;
}

HRESULT CRegistryRows::Remove(HKEY root) const noexcept {
  HRESULT first = S_OK;
  // Records only the first real failure; keys or values already gone are ignored, and the walk
  // always continues.
  const auto note = [&first](LSTATUS status) {
    if (status != ERROR_SUCCESS && !IsGone(status) && SUCCEEDED(first)) first = HRESULT_FROM_WIN32(status);
  };
  // Reverse order removes child rows before their parents, so the parent keys are empty when
  // DeleteKeyIfEmpty reaches them.
  for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {
    const Row& row = *it;
    if (row.forceRemove) {
      note(DeleteTree(root, row.key));
      continue;
    }
    // Only this row's value is deleted. The key itself goes only once it is empty.
    if (row.hasData) {
      unique_hkey key;
      const LSTATUS status = RegOpenKeyExW(root, row.key.c_str(), 0, KEY_SET_VALUE, key.put());
      if (status == ERROR_SUCCESS) {
        note(RegDeleteValueW(key.get(), row.hasName ? row.name.c_str() : nullptr));
      } else {
        note(status);
      }
    }
    note(DeleteKeyIfEmpty(root, row.key));
  }
  return first;
}

}  // namespace qorvin
