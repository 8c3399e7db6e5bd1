// Loading of the data-name dictionary from "DataID.dat", a resource-only module whose string
// tables hold the names.
#include "data_names.h"

#include <algorithm>
#include <new>
#include <vector>

#include "module.h"
#include "unique_handle.h"

namespace tabrix {
namespace {

constexpr UINT kStringsPerBlock = 16;

BOOL CALLBACK CollectBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) noexcept {
  // String tables are named by number; a block named by text is not a string table we know.
  if (IS_INTRESOURCE(name)) {
    const WORD block = LOWORD(reinterpret_cast<ULONG_PTR>(name));
    try {
      reinterpret_cast<std::vector<WORD>*>(param)->push_back(block);
    } catch (...) {
      return FALSE;
    }
  }
  return TRUE;
}

// Adds the 16 strings of one block: each is a count of UTF-16 units followed by the units,
// checked against the size of the resource.
void ReadBlock(HMODULE module, WORD block, NameTable* table) {
  if (block == 0) return;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(block), RT_STRING);
  if (!resource) return;
  const DWORD bytes = SizeofResource(module, resource);
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* data = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
  if (!data) return;
  const size_t units = bytes / sizeof(WCHAR);
  size_t at = 0;
  const DISPID first = static_cast<DISPID>((block - 1) * kStringsPerBlock);
  for (UINT i = 0; i < kStringsPerBlock && at < units; ++i) {
    const size_t length = data[at++];
    if (length > units - at) return;  // a count that runs past the block: the rest is unusable
    if (length > 0) table->Add(std::wstring_view(data + at, length), first + static_cast<DISPID>(i));
    at += length;
  }
}

void LoadDictionary(NameTable* table) {
  const std::wstring path = ModuleFolder() + L"\\DataID.dat";
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const std::wstring message = L"WARN: File not found. " + path;
    OutputDebugStringW(message.c_str());
    return;
  }
  qorvin::unique_hmodule module(LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (!module) return;
  ReadDataNames(module.get(), table);
}

INIT_ONCE g_once = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK LoadOnce(INIT_ONCE*, void* param, void**) noexcept {
  try {
    LoadDictionary(static_cast<NameTable*>(param));
  } catch (...) {
    // Out of memory while reading: keep what was read; the attempt is not repeated.
  }
  return TRUE;
}

}  // namespace

void ReadDataNames(HMODULE module, NameTable* table) {
  std::vector<WORD> blocks;
  EnumResourceNamesW(module, RT_STRING, CollectBlock, reinterpret_cast<LONG_PTR>(&blocks));
  std::sort(blocks.begin(), blocks.end());  // lower identifiers first: the first pair wins
  for (WORD block : blocks) ReadBlock(module, block, table);
}

const NameTable& DataNames() noexcept {
  // Lives until the DLL is unloaded; the strings are only memory.
  static NameTable table;
  InitOnceExecuteOnce(&g_once, LoadOnce, &table, nullptr);
  return table;
}

}  // namespace tabrix
