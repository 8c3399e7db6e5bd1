// ZkDataToScript: one recursive walk over the ZkData tree through IZkData.
#include "zkdata_to_script.h"

#include <dispex.h>

#include <climits>
#include <string>

#include "result_macros.h"
#include "script_object_entries.h"
#include "text_convert.h"
#include "variant_holders.h"

namespace qorvin {

namespace {

constexpr ULONG kZkNone = 0, kZkStr = 1, kZkInt = 2, kZkList = 3, kZkMap = 4;
constexpr UINT kKeyCodePage = 936;  // the code page of the library's BSTR keys

// A child handed out by the library as VT_DISPATCH, as IZkData.
com_ptr<IZkData> ChildOf(const VARIANT& v) noexcept {
  com_ptr<IZkData> child;
  if (V_VT(&v) == VT_DISPATCH && V_DISPATCH(&v)) V_DISPATCH(&v)->QueryInterface(IID_IZkData, child.put_void());
  return child;
}

// The key's bytes (the library hands them out decoded from code page 936) read again in the
// thread's ANSI code page, the code page the components write keys in.
unique_bstr KeyInThreadCodePage(BSTR key) noexcept {
  const UINT length = SysStringLen(key);
  if (!length || length > INT_MAX / 4) return unique_bstr::copy_of(key);
  try {
    const std::string narrow = ToCodePage(kKeyCodePage, std::wstring_view(key, length));
    if (narrow.empty()) return unique_bstr::copy_of(key);
    const std::wstring wide = FromAnsi(narrow);
    if (wide.empty()) return unique_bstr::copy_of(key);
    return unique_bstr::from(wide);
  } catch (...) {
    return unique_bstr();
  }
}

}  // namespace

HRESULT ZkDataToScript::Convert(IZkData* value, VARIANT* result) noexcept {
  RETURN_HR_IF(E_POINTER, !result);
  VariantClear(result);
  if (depth_ >= kMaxDepth) {
    V_VT(result) = VT_DISPATCH;
    V_DISPATCH(result) = nullptr;
    return S_OK;
  }
  RETURN_HR_IF(E_POINTER, !value);
  ULONG type = kZkNone;
  RETURN_IF_FAILED(value->get_Type(&type));
  switch (type) {
    case kZkStr: {
      unique_bstr text;
      RETURN_IF_FAILED(value->CppGetText(text.put()));
      if (!text) {
        text = unique_bstr::from(L"", 0);
        RETURN_HR_IF(E_OUTOFMEMORY, !text);
      }
      V_VT(result) = VT_BSTR;
      V_BSTR(result) = text.release();
      return S_OK;
    }
    case kZkInt: {
      ULONGLONG number = 0;
      RETURN_IF_FAILED(value->CppGetInt(&number));
      V_VT(result) = VT_I4;
      V_I4(result) = static_cast<LONG>(static_cast<ULONG>(number));
      return S_OK;
    }
    case kZkList:
    case kZkMap: {
      com_ptr<IDispatchEx> object = loader_.NewObject();
      RETURN_HR_IF(E_FAIL, !object);
      RETURN_IF_FAILED(type == kZkList ? ConvertList(value, object.get()) : ConvertMap(value, object.get()));
      V_VT(result) = VT_DISPATCH;
      V_DISPATCH(result) = object.detach();
      return S_OK;
    }
    default:
      return S_OK;  // the empty type
  }
}

HRESULT ZkDataToScript::ConvertList(IZkData* value, IDispatch* target) noexcept {
  ULONG size = 0;
  RETURN_IF_FAILED(value->get_Size(&size));
  ScriptObjectEntries entries(loader_);
  ZkDataToScript inner(loader_, depth_ + 1);
  LONG next = 0;
  for (ULONG i = 0; i < size && next < LONG_MAX; ++i) {
    unique_variant item;
    RETURN_IF_FAILED(value->get_List(i, item.put()));
    const com_ptr<IZkData> child = ChildOf(*item.get());
    RETURN_HR_IF(E_UNEXPECTED, !child);
    unique_variant converted;
    RETURN_IF_FAILED(inner.Convert(child.get(), converted.put()));
    if (converted.vt() == VT_EMPTY) continue;  // keeps the indexes dense
    RETURN_IF_FAILED(entries.Put(target, next++, *converted.get()));
  }
  return S_OK;
}

HRESULT ZkDataToScript::ConvertMap(IZkData* value, IDispatch* target) noexcept {
  com_ptr<IDispatchEx> object;
  RETURN_IF_FAILED(target->QueryInterface(__uuidof(IDispatchEx), object.put_void()));
  ULONG size = 0;
  RETURN_IF_FAILED(value->get_Size(&size));
  ZkDataToScript inner(loader_, depth_ + 1);
  for (ULONG i = 0; i < size; ++i) {
    unique_bstr key;
    unique_variant item;
    // A key that cannot be read (empty or unconvertible) is left out with its value.
    if (FAILED(value->MapGetItem(i, key.put(), item.put()))) continue;
    const com_ptr<IZkData> child = ChildOf(*item.get());
    RETURN_HR_IF(E_UNEXPECTED, !child);
    unique_variant converted;
    RETURN_IF_FAILED(inner.Convert(child.get(), converted.put()));
    if (converted.vt() == VT_EMPTY) continue;
    const unique_bstr name = KeyInThreadCodePage(key.get());
    RETURN_HR_IF(E_OUTOFMEMORY, !name);
    // A key the object will not store (one that names a read-only member such as "length") is
    // left out rather than losing the whole value.
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(object->GetDispID(name.get(), fdexNameEnsure | fdexNameCaseSensitive, &id))) continue;
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params = {converted.get(), &putId, 1, 1};
    object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  }
  return S_OK;
}

}  // namespace qorvin
