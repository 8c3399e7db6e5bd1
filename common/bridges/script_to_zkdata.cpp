// ScriptToZkData: enumerate with IDispatchEx, collect the members, then write them as a list or
// as a map. Collecting first matters: a ZkData node that receives a map entry after list
// elements (or the reverse) is converted and loses what it held.
#include "script_to_zkdata.h"

#include <dispex.h>

#include <climits>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "result_macros.h"
#include "tabrix.h"
#include "text_convert.h"
#include "variant_holders.h"

namespace qorvin {

namespace {

struct Member {
  bool named = false;
  std::string key;  // named members: the name in the thread's ANSI code page
  LONG index = 0;   // numbered members
  unique_variant value;
};

// "0", "17": the canonical decimal form of a non-negative 32-bit number, as a script engine
// names array elements.
bool IsIndexName(const wchar_t* name, LONG* index) {
  if (!name || !*name) return false;
  wchar_t* end = nullptr;
  errno = 0;
  const long value = std::wcstol(name, &end, 10);
  if (*end || errno || value < 0 || value > LONG_MAX) return false;
  wchar_t canonical[16];
  swprintf(canonical, sizeof canonical / sizeof canonical[0], L"%ld", value);
  if (std::wcscmp(canonical, name) != 0) return false;
  *index = static_cast<LONG>(value);
  return true;
}

HRESULT GetProperty(IDispatchEx* object, DISPID id, VARIANT* value) noexcept {
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return object->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

// The member count: the "Count" property, else "length", else what enumeration finds.
LONG MemberCount(IDispatchEx* object) noexcept {
  for (const wchar_t* property : {L"Count", L"length"}) {
    unique_bstr name = unique_bstr::from(property, static_cast<UINT>(wcslen(property)));
    DISPID id = DISPID_UNKNOWN;
    if (!name || FAILED(object->GetDispID(name.get(), fdexNameCaseSensitive, &id))) continue;
    unique_variant value;
    if (FAILED(GetProperty(object, id, value.put()))) continue;
    if (SUCCEEDED(VariantChangeType(value.get(), value.get(), 0, VT_I4))) return V_I4(value.get());
  }
  LONG count = 0;
  DISPID id = DISPID_STARTENUM;
  while (count < LONG_MAX && object->GetNextDispID(fdexEnumDefault, id, &id) == S_OK) ++count;
  return count;
}

}  // namespace

ZkDataRef ScriptToZkData::Convert(IDispatch* object) noexcept {
  if (!object) return ZkDataRef();
  ZkDataRef result = ZkDataRef::Create(module_);
  if (!result || FAILED(ConvertInto(object, result.get()))) return ZkDataRef();
  return result;
}

HRESULT ScriptToZkData::ConvertInto(IDispatch* object, IZkData* target) noexcept try {
  RETURN_HR_IF(E_POINTER, !object || !target);
  com_ptr<IZkData> zk;
  if (SUCCEEDED(object->QueryInterface(IID_IZkData, zk.put_void())) && zk) {
    VARIANT source;
    V_VT(&source) = VT_DISPATCH;
    V_DISPATCH(&source) = object;
    return target->put_Value(source);  // a deep copy
  }
  com_ptr<IDispatchEx> source;
  if (FAILED(object->QueryInterface(__uuidof(IDispatchEx), source.put_void())) || !source) return S_OK;
  if (depth_ >= kMaxDepth) return S_OK;
  com_ptr<ITabrix> tabrix;
  const bool isTabrix = SUCCEEDED(object->QueryInterface(IID_ITabrix, tabrix.put_void())) && tabrix;

  std::vector<Member> members;
  bool anyNamed = false;
  DISPID id = DISPID_STARTENUM;
  for (;;) {
    DISPID next = DISPID_UNKNOWN;
    if (source->GetNextDispID(fdexEnumDefault, id, &next) != S_OK || next == id) break;
    id = next;
    Member member;
    unique_bstr name;
    const bool hasName = SUCCEEDED(source->GetMemberName(id, name.put())) && name;
    // A Tabrix object gives names negative DISPIDs and numbers their own value. A script
    // engine's DISPIDs are its own business, so there the member's name decides.
    if (isTabrix ? id < 0 : !(hasName && IsIndexName(name.get(), &member.index))) {
      if (!hasName) continue;
      member.named = true;
      member.key = ToAnsi(std::wstring_view(name.get(), SysStringLen(name.get())));
    } else if (isTabrix) {
      member.index = id;
    }
    if (FAILED(GetProperty(source.get(), id, member.value.put()))) continue;
    VARIANT* value = member.value.get();
    switch (V_VT(value)) {
      case VT_EMPTY:
      case VT_NULL:
        continue;
      case VT_BOOL:
        member.value.set_i4(V_BOOL(value) ? 1 : 0);
        break;
      case VT_DISPATCH: {
        IDispatch* inner = V_DISPATCH(value);
        if (!inner) continue;
        com_ptr<IZkData> innerZk;
        if (SUCCEEDED(inner->QueryInterface(IID_IZkData, innerZk.put_void())) && innerZk) break;
        com_ptr<IDispatchEx> innerEx;
        if (FAILED(inner->QueryInterface(__uuidof(IDispatchEx), innerEx.put_void())) || !innerEx) continue;
        if (MemberCount(innerEx.get()) <= 0) continue;
        break;
      }
      default:
        break;
    }
    anyNamed = anyNamed || member.named;
    members.push_back(std::move(member));
  }

  ScriptToZkData inner(module_, depth_ + 1);
  for (Member& member : members) {
    std::string key;
    if (anyNamed) {
      if (member.named) {
        key = std::move(member.key);
      } else {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(member.index));
        key = digits;
      }
    }
    VARIANT* value = member.value.get();
    if (V_VT(value) == VT_DISPATCH) {
      unique_variant slot;
      const HRESULT hr = anyNamed ? target->CppGetMapItem(&key[0], slot.put())
                                  : target->get_List(static_cast<ULONG>(member.index), slot.put());
      RETURN_IF_FAILED(hr);
      com_ptr<IZkData> child;
      if (V_VT(slot.get()) == VT_DISPATCH && V_DISPATCH(slot.get()))
        V_DISPATCH(slot.get())->QueryInterface(IID_IZkData, child.put_void());
      RETURN_HR_IF(E_UNEXPECTED, !child);
      RETURN_IF_FAILED(inner.ConvertInto(V_DISPATCH(value), child.get()));
    } else if (anyNamed) {
      // A value the library does not take (a fraction, a date) leaves the entry empty.
      target->CppSetMapItem(&key[0], *value);
    } else {
      target->put_List(static_cast<ULONG>(member.index), *value);
    }
  }
  return S_OK;
}
CATCH_RETURN()

}  // namespace qorvin
