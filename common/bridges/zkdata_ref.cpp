// ZkDataModule and ZkDataRef: thin calls through the IZkData v-table; the library's own error
// codes come back through the thread's last error.
#include "zkdata_ref.h"

#include <oleauto.h>

#include <climits>

#include "text_convert.h"
#include "variant_holders.h"

namespace qorvin {

namespace {

// Returned by Encode and Decode when there is no object or coder, or when the library fails
// without setting the last error.
constexpr DWORD kBadArgument = 20100001;

}  // namespace

// ---- ZkDataModule ---------------------------------------------------------------------------

HRESULT ZkDataModule::Load(const wchar_t* path) noexcept {
  // Any library held before is dropped first, so a failed Load leaves the module unloaded rather
  // than keeping the old one.
  Unload();
  if (!path || !*path) return E_INVALIDARG;
  // With a full path, this flag makes the library's own dependencies resolve from its folder.
  unique_hmodule module(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    const DWORD error = GetLastError();
    // HRESULT_FROM_WIN32(0) would be S_OK, so a failure with no last error is reported as E_FAIL.
    return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
  }
  auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "DllGetClassObject")));
  // Without DllGetClassObject the handle is not kept, and the module stays unloaded.
  if (!entry) return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  module_ = std::move(module);
  get_class_object_ = entry;
  return S_OK;
}

void ZkDataModule::Unload() noexcept {
  get_class_object_ = nullptr;
  module_.reset();
}

HRESULT ZkDataModule::CreateObject(IZkData** out) const noexcept {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Null after Unload or a failed Load, so CreateObject on such a module gives E_UNEXPECTED.
  if (!get_class_object_) return E_UNEXPECTED;
  com_ptr<IClassFactory> factory;
  HRESULT hr = get_class_object_(CLSID_ZkData, IID_IClassFactory, factory.put_void());
  if (FAILED(hr)) return hr;
  if (!factory) return E_UNEXPECTED;
  return factory->CreateInstance(nullptr, IID_IZkData, reinterpret_cast<void**>(out));
}

// ---- ZkDataRef ------------------------------------------------------------------------------

ZkDataRef ZkDataRef::Create(const ZkDataModule& module, const VARIANT* initial) noexcept {
  // An empty or null-pointer initial gives an empty ref with no object created, so callers see no
  // value rather than an empty ZkData.
  if (initial) {
    const VARTYPE vt = V_VT(initial);
    if (vt == VT_EMPTY || (vt == VT_DISPATCH && !V_DISPATCH(initial)) || (vt == VT_UNKNOWN && !V_UNKNOWN(initial)))
      return ZkDataRef();
  }
  com_ptr<IZkData> obj;
  if (FAILED(module.CreateObject(obj.put()))) return ZkDataRef();
  if (initial && FAILED(obj->put_Value(*initial))) return ZkDataRef();
  return ZkDataRef(&module, std::move(obj));
}

// A child that is itself a ZkData is shared under the same module. Any other value is copied into
// a new ZkData through Create, so an empty result stays an empty ref.
ZkDataRef ZkDataRef::Wrap(VARIANT* value) const noexcept {
  if (V_VT(value) == VT_DISPATCH) {
    com_ptr<IZkData> child;
    if (V_DISPATCH(value) && SUCCEEDED(V_DISPATCH(value)->QueryInterface(IID_IZkData, child.put_void())) && child)
      return ZkDataRef(module_, std::move(child));
  }
  return module_ ? Create(*module_, value) : ZkDataRef();
}

ZkDataRef ZkDataRef::Item(const char* name) const noexcept {
  if (!obj_ || !name) return ZkDataRef();
  unique_variant v;
  if (FAILED(obj_->CppGetMapItem(const_cast<LPSTR>(name), v.put()))) return ZkDataRef();
  return Wrap(v.get());
}

ZkDataRef ZkDataRef::Item(ULONG index) const noexcept {
  if (!obj_) return ZkDataRef();
  unique_variant v;
  if (FAILED(obj_->get_List(index, v.put()))) return ZkDataRef();
  return Wrap(v.get());
}

ZkDataRef ZkDataRef::ItemAt(ULONG position, std::string* key) const noexcept {
  if (key) key->clear();
  if (!obj_) return ZkDataRef();
  unique_variant v;
  unique_bstr name;
  if (FAILED(obj_->MapGetItem(position, name.put(), v.put()))) return ZkDataRef();
  // The key is the map name in the ANSI code page. If conversion throws, the result is an empty
  // ref with the key left cleared.
  if (key) {
    try {
      *key = ToAnsi(std::wstring_view(name.get(), name.length()));
    } catch (...) {
      return ZkDataRef();
    }
  }
  return Wrap(v.get());
}

ULONG ZkDataRef::Type() const noexcept {
  ULONG type = 0;
  // A failed query reads as type 0, the same as having no object.
  if (obj_ && FAILED(obj_->get_Type(&type))) type = 0;
  return type;
}

ULONG ZkDataRef::Size() const noexcept {
  ULONG size = 0;
  if (obj_ && FAILED(obj_->get_Size(&size))) size = 0;
  return size;
}

int64_t ZkDataRef::GetInt() const noexcept {
  ULONGLONG value = 0;
  if (!obj_ || FAILED(obj_->CppGetInt(&value))) return 0;
  // The unsigned value is reinterpreted, so anything above INT64_MAX comes out negative.
  return static_cast<int64_t>(value);
}

HRESULT ZkDataRef::SetInt(uint32_t value) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  VARIANT v;
  V_VT(&v) = VT_UI4;
  // VT_UI4 here and VT_I4 in the other overload carry the sign choice to the library.
  V_UI4(&v) = value;
  return obj_->put_Value(v);
}

HRESULT ZkDataRef::SetInt(int32_t value) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = value;
  return obj_->put_Value(v);
}

HRESULT ZkDataRef::SetYesNo(bool yes) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  VARIANT v;
  V_VT(&v) = VT_I2;
  // True is stored as -1 in a VT_I2, the numeric form of VARIANT_TRUE, not as a VT_BOOL.
  V_I2(&v) = yes ? -1 : 0;
  return obj_->put_Value(v);
}

HRESULT ZkDataRef::SetText(std::string_view text) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  if (text.size() > ULONG_MAX) return E_INVALIDARG;
  com_ptr<IZkData2> v2 = obj_.try_query<IZkData2>();
  // CppSetTextA takes a terminated string; text with embedded zero bytes goes as a buffer.
  if (v2 && text.find('\0') == std::string_view::npos) {
    try {
      // The copy supplies the terminator and a writable buffer for the non-const parameter.
      std::string copy(text);
      return v2->CppSetTextA(&copy[0]);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
  }
  // Used also when IZkData2 is absent. Size is passed explicitly, so "a\0b" keeps all 3 bytes.
  return obj_->CppSetBuffer(reinterpret_cast<BYTE*>(const_cast<char*>(text.data())), static_cast<ULONG>(text.size()));
}

HRESULT ZkDataRef::SetText(const wchar_t* text) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  // A null text is stored as the empty string.
  return obj_->CppSetText(const_cast<LPWSTR>(text ? text : L""));
}

std::wstring ZkDataRef::GetText() const {
  unique_bstr text;
  if (!obj_ || FAILED(obj_->CppGetText(text.put()))) return std::wstring();
  return text.str();
}

std::string ZkDataRef::GetBytes() const {
  BYTE* data = nullptr;
  ULONG size = 0;
  // A success that yields a null buffer also reads as no bytes.
  if (!obj_ || FAILED(obj_->CppGetBuffer(&data, &size)) || !data) return std::string();
  return std::string(reinterpret_cast<const char*>(data), size);
}

bool ZkDataRef::HasKey(const char* key) const noexcept {
  // Only S_OK means present; any other success code counts as absent.
  return obj_ && key && obj_->CppIsMapKeyExist(const_cast<LPSTR>(key)) == S_OK;
}

HRESULT ZkDataRef::SetFormat(uint32_t format) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  // Only the low 8 bits reach the library: 0x1234 is sent as 0x34.
  return obj_->put_Format(format & 0xFF);
}

HRESULT ZkDataRef::SetFlag(uint32_t mask, bool on) const noexcept {
  if (!obj_) return E_UNEXPECTED;
  return obj_->put_Flag(mask, on ? VARIANT_TRUE : 0);
}

DWORD ZkDataRef::Encode(std::string* out) const {
  out->clear();
  com_ptr<IZkSelfCoding> coder;
  if (obj_) coder = obj_.try_query<IZkSelfCoding>();
  if (!coder) return kBadArgument;
  SAFEARRAY* array = nullptr;
  if (FAILED(coder->Encode(&array))) {
    // The last error is read before any other call can overwrite it. An array returned alongside
    // the failure is still destroyed.
    const DWORD error = GetLastError();
    if (array) SafeArrayDestroy(array);
    return error ? error : kBadArgument;
  }
  DWORD result = 0;
  void* bytes = nullptr;
  if (array && SUCCEEDED(SafeArrayAccessData(array, &bytes))) {
    try {
      // The byte count is the first dimension's element count.
      out->assign(static_cast<const char*>(bytes), array->rgsabound[0].cElements);
    } catch (...) {
      out->clear();
      result = 20100009;  // out of memory, as the library reports it
    }
    SafeArrayUnaccessData(array);
  } else {
    result = kBadArgument;
  }
  // The array is destroyed on both the success and the copy-failure path, after the data access
  // has ended.
  if (array) SafeArrayDestroy(array);
  return result;
}

DWORD ZkDataRef::Decode(const void* data, size_t size) const noexcept {
  if (!obj_ || size > ULONG_MAX) return kBadArgument;
  ULONG n = static_cast<ULONG>(size);
  // n is passed by address for the library's use. Only success or failure is reported, as 0 or the
  // last error.
  if (SUCCEEDED(obj_->CppDecode(static_cast<BYTE*>(const_cast<void*>(data)), &n))) return 0;
  const DWORD error = GetLastError();
  return error ? error : kBadArgument;
}

}  // namespace qorvin
