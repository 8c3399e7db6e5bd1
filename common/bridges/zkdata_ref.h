// The components' handle on ZkData values. ZkDataModule is one zkdata.dll loaded by path, with
// the creation of new objects through its DllGetClassObject (the variant data library is never
// registered). ZkDataRef owns one IZkData reference and offers the handful of operations the
// components use: items by name, index and position, integers, texts, key tests, format and
// flags, and encoding to and from bytes. An empty ZkDataRef (no object) answers every read with
// an empty or zero result and every write with a failure, so a missing library never crashes a
// caller.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "com_ptr.h"
#include "unique_handle.h"
#include "zkdata.h"

namespace qorvin {

// A flag bit the encoders read that the type library's ZKDATA_FLAG does not list (the type
// library gives the types, ZKDATA_MAP ..., and the formats, ZKDATA_FORMAT_XML ...): XML in the
// element dialect, in which map keys are element names and attributes follow under "name@".
inline constexpr uint32_t ZKDATA_XML_ELEMENTS = 0x2000;

class ZkDataModule {
 public:
  ZkDataModule() = default;
  ZkDataModule(const ZkDataModule&) = delete;
  ZkDataModule& operator=(const ZkDataModule&) = delete;

  // Loads the library at path (a full path) and finds its DllGetClassObject. Loading again
  // first frees the library held so far.
  [[nodiscard]] HRESULT Load(const wchar_t* path) noexcept;
  // Frees the library. Every object made from it must be released before.
  void Unload() noexcept;
  bool loaded() const noexcept { return get_class_object_ != nullptr; }
  HMODULE module() const noexcept { return module_.get(); }

  // A new ZkData object (CLSID_ZkData, no outer object) as IZkData; *out receives one
  // reference. The class object is released again.
  [[nodiscard]] HRESULT CreateObject(IZkData** out) const noexcept;

 private:
  unique_hmodule module_;
  LPFNGETCLASSOBJECT get_class_object_ = nullptr;
};

class ZkDataRef {
 public:
  ZkDataRef() noexcept = default;
  // Wraps obj; module (which must outlive this value) makes the new objects that some
  // operations need.
  ZkDataRef(const ZkDataModule* module, com_ptr<IZkData> obj) noexcept : module_(module), obj_(std::move(obj)) {}

  // A new object from module. With initial, Value put of it follows; a VT_EMPTY, a null
  // VT_DISPATCH or a null VT_UNKNOWN creates nothing. Empty on any failure.
  static ZkDataRef Create(const ZkDataModule& module, const VARIANT* initial = nullptr) noexcept;

  bool empty() const noexcept { return !obj_; }
  explicit operator bool() const noexcept { return !empty(); }
  IZkData* get() const noexcept { return obj_.get(); }
  const ZkDataModule* module() const noexcept { return module_; }

  // Children share their node with this tree. By name: CppGetMapItem (a missing key is
  // added). By index: List get (the list grows). By position: MapGetItem, with the key in the
  // thread's ANSI code page. Empty on failure.
  ZkDataRef Item(const char* name) const noexcept;
  ZkDataRef Item(ULONG index) const noexcept;
  ZkDataRef Item(int index) const noexcept { return Item(static_cast<ULONG>(index)); }  // Item(0) is an index
  ZkDataRef ItemAt(ULONG position, std::string* key) const noexcept;

  ULONG Type() const noexcept;
  ULONG Size() const noexcept;
  // CppGetInt; 0 when there is no integer to read.
  int64_t GetInt() const noexcept;
  // Value put as VT_UI4 (unsigned) or VT_I4 (signed).
  HRESULT SetInt(uint32_t value) const noexcept;
  HRESULT SetInt(int32_t value) const noexcept;
  // A yes/no answer as scripts expect it: Value put as VT_I2 -1 or 0, read back as VT_I2.
  HRESULT SetYesNo(bool yes) const noexcept;
  // Narrow text stored as given (CppSetTextA, or CppSetBuffer where the object has no
  // IZkData2); wide text stored as UTF-8 (CppSetText).
  HRESULT SetText(std::string_view text) const noexcept;
  HRESULT SetText(const wchar_t* text) const noexcept;
  // The string's bytes read as UTF-8 (CppGetText), or its raw bytes (CppGetBuffer).
  std::wstring GetText() const;
  std::string GetBytes() const;

  bool HasKey(const char* key) const noexcept;
  HRESULT SetFormat(uint32_t format) const noexcept;
  HRESULT SetFlag(uint32_t mask, bool on) const noexcept;

  // Encodes the tree in its format into *out. Returns 0, or the library's error code (out is
  // then empty): 20100001 when the object cannot encode itself.
  DWORD Encode(std::string* out) const;
  // Decodes bytes into the tree in its format. Returns 0 or the library's error code.
  DWORD Decode(const void* data, size_t size) const noexcept;

 private:
  // A child VARIANT wrapped: a ZkData object as it is, any other value copied into a new one.
  ZkDataRef Wrap(VARIANT* value) const noexcept;

  const ZkDataModule* module_ = nullptr;
  com_ptr<IZkData> obj_;
};

}  // namespace qorvin
