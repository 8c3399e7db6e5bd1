// The members of ITabrix, IDispatchEx and IDispatch for every Tabrix object.
#include "tabrix_impl.h"

#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "class_factory.h"
#include "com_ptr.h"
#include "data_names.h"
#include "module.h"
#include "result_macros.h"
#include "tabrix_copy.h"
#include "tabrix_dispids.h"
#include "value_enumerator.h"

namespace tabrix {
namespace {

// A null BSTR counts as an empty string. The length comes from SysStringLen, so embedded null
// characters stay part of the name.
std::wstring_view View(BSTR text) noexcept {
  return text ? std::wstring_view(text, SysStringLen(text)) : std::wstring_view();
}

// A VARIANT argument as its value: one level of VT_BYREF|VT_VARIANT is looked through.
const VARIANT& Deref(const VARIANT& value) noexcept {
  if (V_VT(&value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&value)) return *V_VARIANTREF(&value);
  return value;
}

// A null result means the caller wants no value, which still counts as success. VariantInit comes
// first because VariantCopy clears its destination, and an [out] VARIANT may hold garbage.
HRESULT CopyInto(const VARIANT& stored, VARIANT* result) noexcept {
  if (!result) return S_OK;
  VariantInit(result);
  return VariantCopy(result, const_cast<VARIANT*>(&stored));
}

// Index of the argument named `id` in `params`, or -1.
int NamedArgument(const DISPPARAMS& params, DISPID id) noexcept {
  // Named arguments occupy the first cNamedArgs slots of rgvarg. The loop is also bounded by cArgs
  // so that inconsistent DISPPARAMS cannot index past the array.
  for (UINT i = 0; i < params.cNamedArgs && i < params.cArgs; ++i) {
    if (params.rgdispidNamedArgs[i] == id) return static_cast<int>(i);
  }
  return -1;
}

HRESULT CopyOfThis(ITabrix* self, CopyMode mode, IDispatch** result) noexcept {
  if (!result) return E_POINTER;
  *result = nullptr;
  // This object is wrapped without AddRef; CopyValue only reads it while this call runs.
  VARIANT source;
  V_VT(&source) = VT_DISPATCH;
  V_DISPATCH(&source) = self;
  qorvin::unique_variant copy;
  RETURN_IF_FAILED(CopyValue(source, mode, copy.put()));
  RETURN_HR_IF(E_UNEXPECTED, copy.vt() != VT_DISPATCH);
  *result = V_DISPATCH(copy.get());
  // The pointer now belongs to *result, so the VARIANT is emptied to keep its destructor from
  // releasing it.
  V_VT(copy.get()) = VT_EMPTY;  // the reference moved to the caller
  return S_OK;
}

}  // namespace

// ---- name resolution -------------------------------------------------------------------------

HRESULT ITabrixImpl::ResolveName(std::wstring_view name, DISPID* id) const noexcept {
  // Lookup order is type-library names (any case), then data names, then this object's names
  // (exact case), then numbers. For example, "count" always means Count's DISPID, -997, here.
  if (const TypeLibMember* member = FindTypeLibMember(name)) {
    *id = member->id;
    return S_OK;
  }
  if (DataNames().Find(name, id)) return S_OK;
  if (names_.Find(name, id)) return S_OK;
  if (ParseMemberNumber(name, id)) return S_OK;
  return DISP_E_UNKNOWNNAME;
}

HRESULT ITabrixImpl::FindOrCreateName(std::wstring_view name, DWORD grfdex, DISPID* id) {
  // Numbers are tried first here, so numeric text such as "7" is never stored as a name; "-1"
  // falls through and may become one.
  if (ParseMemberNumber(name, id)) return S_OK;
  const HRESULT hr = ResolveName(name, id);
  // A name is created only when it is unknown and the caller passed fdexNameEnsure. Every other
  // outcome, success included, goes back unchanged.
  if (hr != DISP_E_UNKNOWNNAME || !(grfdex & fdexNameEnsure)) return hr;
  RETURN_HR_IF(E_OUTOFMEMORY, nextNameId_ == INT_MIN);  // two thousand million names
  // ResolveName has just failed, so the name is new. Add may throw std::bad_alloc, which
  // GetDispID's handler turns into an HRESULT.
  names_.Add(name, nextNameId_);
  *id = nextNameId_--;
  return S_OK;
}

// ---- storage ---------------------------------------------------------------------------------

HRESULT ITabrixImpl::Store(DISPID id, const VARIANT& value) {
  // DISPID_UNKNOWN can never be a member, in line with ParseMemberNumber.
  RETURN_HR_IF(E_INVALIDARG, id == DISPID_UNKNOWN);
  qorvin::unique_variant copy;
  // VariantCopyInd follows VT_BYREF, so the stored value never points into the caller's memory.
  // Copying before the lookup leaves the old value in place if the copy fails.
  RETURN_IF_FAILED(VariantCopyInd(copy.put(), const_cast<VARIANT*>(&value)));
  const auto it = values_.find(id);
  if (it == values_.end()) {
    values_.emplace(id, std::move(copy));
  } else {
    // The old value is released after the new one is in place, so whatever its release does
    // sees a consistent object.
    qorvin::unique_variant old = std::move(it->second);
    it->second = std::move(copy);
  }
  return S_OK;
}

void ITabrixImpl::RaiseLengthMark(DISPID id) noexcept {
  // lengthMark_ is one past the highest number stored through a put, clamped at INT_MAX to avoid
  // overflow. With a mark of 2, storing 4 makes it 5; storing 1 or -3 leaves it unchanged.
  if (id >= lengthMark_) lengthMark_ = id == INT_MAX ? INT_MAX : id + 1;
}

void ITabrixImpl::RecountLengthMark() noexcept {
  // values_ is ordered, so its last entry holds the highest DISPID; if that is negative, no number
  // is stored. For keys {-5, 0, 3} the mark becomes 4.
  const auto last = values_.rbegin();
  if (last == values_.rend() || last->first < 0) {
    lengthMark_ = 0;
  } else {
    lengthMark_ = last->first == INT_MAX ? INT_MAX : last->first + 1;
  }
}

// ---- IDispatch -------------------------------------------------------------------------------

HRESULT ITabrixImpl::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ITabrixImpl::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  ITypeInfo* cached = nullptr;
  // The type info is borrowed from the module cache; the AddRef gives the caller a reference of
  // its own.
  RETURN_IF_FAILED(DispatchTypeInfo(&cached));
  cached->AddRef();
  *info = cached;
  return S_OK;
}

HRESULT ITabrixImpl::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  // With nothing to resolve, the call succeeds before the pointers are checked.
  if (count == 0) return S_OK;
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    const std::wstring_view name = names[i] ? std::wstring_view(names[i]) : std::wstring_view();
    // GetIDsOfNames never creates names. Each unknown name gets DISPID_UNKNOWN and the call
    // reports DISP_E_UNKNOWNNAME, while the known names in the same array still receive their ids.
    if (FAILED(ResolveName(name, &ids[i]))) {
      ids[i] = DISPID_UNKNOWN;
      hr = DISP_E_UNKNOWNNAME;
    }
  }
  return hr;
}

HRESULT ITabrixImpl::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  try {
    return InvokeMember(id, lcid, flags, params, result, exception, argError, nullptr);
  }
  CATCH_RETURN()
}

// ---- invocation ------------------------------------------------------------------------------

HRESULT ITabrixImpl::InvokeMember(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* exception, UINT* argError,
                                  IServiceProvider* caller) {
  DISPPARAMS none = {};
  // A null DISPPARAMS is treated as a call without arguments.
  if (!params) params = &none;
  RETURN_HR_IF(E_INVALIDARG, params->cArgs && !params->rgvarg);
  RETURN_HR_IF(E_INVALIDARG, params->cNamedArgs > params->cArgs ||
                                 (params->cNamedArgs && !params->rgdispidNamedArgs));

  // A script calling the object itself as a function passes its "this" along: that is `Item`
  // with the other argument. The type library would refuse the extra argument.
  if (id == DISPID_TABRIX_ITEM && (flags & DISPATCH_METHOD) && params->cArgs == 2) {
    // A script's call obj(key) arrives as DISPID_THIS plus the key, for example DISPID_THIS at
    // rgvarg[0] and the key at rgvarg[1].
    const int self = NamedArgument(*params, DISPID_THIS);
    if (self >= 0) {
      qorvin::unique_variant value;
      RETURN_IF_FAILED(Item(params->rgvarg[self == 0 ? 1 : 0], value.put()));
      value.move_to(result);
      return S_OK;
    }
  }

  // Type-library members come first; stored values are consulted only when that path answers
  // DISP_E_MEMBERNOTFOUND.
  const HRESULT hr = InvokeTypeLib(id, flags, params, result, exception, argError);
  if (hr != DISP_E_MEMBERNOTFOUND) return hr;

  // With the method bit set, the stored value is called, never returned.
  if (flags & DISPATCH_METHOD) {
    return CallStoredFunction(id, lcid, flags, params, result, exception, argError, caller);
  }
  if (flags & DISPATCH_PROPERTYGET) {
    const auto it = values_.find(id);
    if (it == values_.end()) return DISP_E_MEMBERNOTFOUND;
    return CopyInto(*it->second.get(), result);
  }
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // The new value is rgvarg[0], where a put's right-hand side sits.
    if (params->cArgs == 0) return DISP_E_BADPARAMCOUNT;
    // Store also refuses DISPID_UNKNOWN, but checking here reports DISP_E_MEMBERNOTFOUND instead
    // of E_INVALIDARG.
    if (id == DISPID_UNKNOWN) return DISP_E_MEMBERNOTFOUND;
    RETURN_IF_FAILED(Store(id, params->rgvarg[0]));
    // The mark moves only after the store has succeeded.
    RaiseLengthMark(id);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT ITabrixImpl::InvokeTypeLib(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, UINT* argError) {
  // Only ITabrix's own members are in the type library; for every other DISPID its dispatch
  // would answer DISP_E_MEMBERNOTFOUND, so it is not asked.
  const TypeLibMember* member = FindTypeLibMember(id);
  if (!member) return DISP_E_MEMBERNOTFOUND;
  WORD kinds = flags;
  // Enumerating hosts ask for the enumerator as a property as often as as a method.
  if (id == DISPID_TABRIX_NEWENUM && (kinds & DISPATCH_PROPERTYGET)) kinds |= DISPATCH_METHOD;
  // A kind the member does not declare falls through to stored values. For example, obj.Count = 5
  // stores a value under -997, yet reading Count still returns the real count because the type
  // library answers the get first.
  if (!(kinds & member->invokeKinds)) return DISP_E_MEMBERNOTFOUND;
  ITypeInfo* info = nullptr;
  RETURN_IF_FAILED(InterfaceTypeInfo(&info));
  // The static_cast hands over the ITabrix sub-object, whose v-table the interface type info calls
  // through.
  return info->Invoke(static_cast<ITabrix*>(this), id, kinds, params, result, exception, argError);
}

HRESULT ITabrixImpl::CallStoredFunction(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                                        VARIANT* result, EXCEPINFO* exception, UINT* argError,
                                        IServiceProvider* caller) {
  const auto it = values_.find(id);
  // Only a stored, non-null dispatch value can be called; anything else reports
  // DISP_E_MEMBERNOTFOUND.
  if (it == values_.end() || it->second.vt() != VT_DISPATCH || !V_DISPATCH(it->second.get())) {
    return DISP_E_MEMBERNOTFOUND;
  }
  // Held for the call: the function may replace or delete its own member.
  const qorvin::com_ptr<IDispatch> function(V_DISPATCH(it->second.get()));

  // This object goes in front as the named argument DISPID_THIS, so the function runs with
  // "this" bound to it; a DISPID_THIS the caller passed is replaced.
  std::vector<VARIANTARG> args;
  std::vector<DISPID> names;
  args.reserve(params->cArgs + 1);
  names.reserve(params->cNamedArgs + 1);
  VARIANTARG self;
  V_VT(&self) = VT_DISPATCH;
  V_DISPATCH(&self) = static_cast<ITabrix*>(this);  // borrowed for the call
  args.push_back(self);
  names.push_back(DISPID_THIS);
  // The other named arguments keep their order after DISPID_THIS. A caller's own DISPID_THIS is
  // dropped so that only one is passed.
  for (UINT i = 0; i < params->cNamedArgs; ++i) {
    if (params->rgdispidNamedArgs[i] == DISPID_THIS) continue;
    args.push_back(params->rgvarg[i]);
    names.push_back(params->rgdispidNamedArgs[i]);
  }
  // The positional arguments follow in their original order, as rgvarg requires positional
  // arguments to come after the named ones.
  for (UINT i = params->cNamedArgs; i < params->cArgs; ++i) args.push_back(params->rgvarg[i]);
  DISPPARAMS call = {args.data(), names.data(), static_cast<UINT>(args.size()),
                     static_cast<UINT>(names.size())};

  if (const auto ex = function.try_query<IDispatchEx>()) {
    // Through IDispatchEx the caller's service provider is passed on. DISPID_VALUE invokes the
    // function object itself.
    return ex->InvokeEx(DISPID_VALUE, lcid, flags, &call, result, exception, caller);
  }
  return function->Invoke(DISPID_VALUE, IID_NULL, lcid, flags, &call, result, exception, argError);
}

HRESULT ITabrixImpl::Construct(DISPPARAMS* params, VARIANT* result) {
  DISPPARAMS none = {};
  if (!params) params = &none;
  RETURN_HR_IF(E_INVALIDARG, params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg));
  // Only positional arguments count: a host may name the new object's "this" as well.
  const UINT positional = params->cArgs - params->cNamedArgs;
  // cArgs and cNamedArgs are checked above, so this subtraction cannot go below zero.
  if (positional > 1) return DISP_E_BADPARAMCOUNT;
  LONG mode = 0;
  if (positional == 1) {
    // The single positional argument sits right after the named ones.
    const VARIANT& argument = Deref(params->rgvarg[params->cNamedArgs]);
    if (V_VT(&argument) == VT_I4) {
      mode = V_I4(&argument);
    } else if (V_VT(&argument) == (VT_BYREF | VT_I4) && V_I4REF(&argument)) {
      mode = *V_I4REF(&argument);
    } else {
      return DISP_E_BADVARTYPE;
    }
  }
  // Modes 0 to 2 map to kEmpty, kShallow and kDeep. new obj(2) makes a deep copy, new obj(3) fails
  // with E_INVALIDARG, and new obj() makes an empty object.
  if (mode < 0 || mode > 2) return E_INVALIDARG;
  VARIANT self;
  V_VT(&self) = VT_DISPATCH;
  V_DISPATCH(&self) = static_cast<ITabrix*>(this);
  qorvin::unique_variant copy;
  RETURN_IF_FAILED(CopyValue(self, static_cast<CopyMode>(mode), copy.put()));
  // Without a result, the copy is released when `copy` goes out of scope.
  if (result) {
    VariantInit(result);
    copy.move_to(result);
  }
  return S_OK;
}

// ---- IDispatchEx -----------------------------------------------------------------------------

HRESULT ITabrixImpl::GetDispID(BSTR name, DWORD grfdex, DISPID* id) {
  try {
    if (!id) return E_POINTER;
    *id = DISPID_UNKNOWN;
    return FindOrCreateName(View(name), grfdex, id);
  }
  CATCH_RETURN()
}

HRESULT ITabrixImpl::InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* exception, IServiceProvider* caller) {
  try {
    // Construction is checked before anything else, and the DISPID is ignored for it.
    if (flags & DISPATCH_CONSTRUCT) return Construct(params, result);
    return InvokeMember(id, lcid, flags, params, result, exception, nullptr, caller);
  }
  CATCH_RETURN()
}

HRESULT ITabrixImpl::DeleteMemberByName(BSTR name, DWORD) {
  const std::wstring_view text = View(name);
  DISPID id = DISPID_UNKNOWN;
  // Type-library names are not looked up here, so those members cannot be deleted by name.
  // Deleting never creates a name.
  if (DataNames().Find(text, &id) || names_.Find(text, &id) || ParseMemberNumber(text, &id)) {
    return DeleteMemberByDispID(id);
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT ITabrixImpl::DeleteMemberByDispID(DISPID id) {
  const auto it = values_.find(id);
  if (it == values_.end()) return DISP_E_MEMBERNOTFOUND;
  qorvin::unique_variant old = std::move(it->second);  // released once the object is consistent
  values_.erase(it);
  // Only removing the top counted number, or one above it, can lower the mark. With a mark of 5,
  // deleting 4 recounts, while deleting 2 leaves 5.
  if (id >= lengthMark_ - 1) RecountLengthMark();
  return S_OK;
}

HRESULT ITabrixImpl::GetMemberProperties(DISPID, DWORD, DWORD* properties) {
  if (!properties) return E_POINTER;
  *properties = fdexPropCanGet | fdexPropCanPut;
  return S_OK;
}

HRESULT ITabrixImpl::GetMemberName(DISPID id, BSTR* name) {
  try {
    if (!name) return E_POINTER;
    *name = nullptr;
    // Data names come first, then own names, then non-negative numbers as decimal text. A negative
    // number with no name gets DISP_E_UNKNOWNNAME, which the copy code answers with DecimalText.
    const std::wstring* text = DataNames().NameOf(id);
    if (!text) text = names_.NameOf(id);
    std::wstring number;
    if (!text) {
      if (id < 0) return DISP_E_UNKNOWNNAME;
      number = DecimalText(id);
      text = &number;
    }
    *name = SysAllocStringLen(text->data(), static_cast<UINT>(text->size()));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  CATCH_RETURN()
}

HRESULT ITabrixImpl::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  // values_ is ordered by DISPID, so the walk goes in ascending order. Each new name gets a lower
  // DISPID than the one before, so newer names come before older ones.
  auto it = values_.begin();
  if (id != DISPID_STARTENUM) {
    it = values_.find(id);
    // If the previous DISPID is no longer stored, for example because it was deleted mid-walk, the
    // walk ends with S_FALSE.
    if (it == values_.end()) return S_FALSE;
    ++it;
  }
  if (it == values_.end()) return S_FALSE;
  *next = it->first;
  return S_OK;
}

HRESULT ITabrixImpl::GetNameSpaceParent(IUnknown** parent) {
  if (parent) *parent = nullptr;
  return E_NOTIMPL;
}

// ---- ITabrix ---------------------------------------------------------------------------------

HRESULT ITabrixImpl::get_IsTabrix(VARIANT_BOOL* result) {
  if (!result) return E_POINTER;
  *result = VARIANT_TRUE;
  return S_OK;
}

HRESULT ITabrixImpl::get_length(LONG* result) {
  if (!result) return E_POINTER;
  LONG count = 0;
  get_Count(&count);
  *result = count > lengthMark_ ? count : lengthMark_;
  return S_OK;
}

HRESULT ITabrixImpl::get_Count(LONG* result) {
  if (!result) return E_POINTER;
  *result = values_.size() > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<LONG>(values_.size());
  return S_OK;
}

HRESULT ITabrixImpl::Item(VARIANT key, VARIANT* value) {
  try {
    if (!value) return E_POINTER;
    VariantInit(value);
    const VARIANT& k = Deref(key);
    DISPID id = DISPID_UNKNOWN;
    // Other key types, such as VT_R8, leave DISPID_UNKNOWN, which is never stored, so Item answers
    // an empty VARIANT.
    switch (V_VT(&k)) {
      case VT_I4:
        id = V_I4(&k);
        break;
      case VT_BYREF | VT_I4:
        if (V_I4REF(&k)) id = *V_I4REF(&k);
        break;
      case VT_BSTR:
        // grfdex 0 never creates a name. Text such as "3" resolves to number 3.
        if (FAILED(FindOrCreateName(View(V_BSTR(&k)), 0, &id))) id = DISPID_UNKNOWN;
        break;
      case VT_BYREF | VT_BSTR:
        if (!V_BSTRREF(&k) || FAILED(FindOrCreateName(View(*V_BSTRREF(&k)), 0, &id))) id = DISPID_UNKNOWN;
        break;
      default:
        break;
    }
    const auto it = values_.find(id);
    // A missing key yields VT_EMPTY with S_OK rather than an error.
    if (it == values_.end()) return S_OK;
    return CopyInto(*it->second.get(), value);
  }
  CATCH_RETURN()
}

HRESULT ITabrixImpl::_NewEnum(IUnknown** enumerator) {
  try {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;
    // The values are copied now, so changes made during enumeration do not show. The order is
    // ascending DISPID.
    auto snapshot = std::make_shared<ValueSnapshot>();
    snapshot->reserve(values_.size());
    for (const auto& member : values_) {
      snapshot->emplace_back();
      RETURN_IF_FAILED(snapshot->back().copy_from(*member.second.get()));
    }
    IEnumVARIANT* values = nullptr;
    RETURN_IF_FAILED(CreateValueEnumerator(std::move(snapshot), &values));
    *enumerator = values;
    return S_OK;
  }
  CATCH_RETURN()
}

HRESULT ITabrixImpl::Add(LONG index, VARIANT value, VARIANT_BOOL* result) {
  try {
    if (result) *result = VARIANT_FALSE;
    // index is used directly as the DISPID; -1 makes Store fail, and *result then stays
    // VARIANT_FALSE.
    RETURN_IF_FAILED(Store(index, value));
    if (result) *result = VARIANT_TRUE;
    return S_OK;
  }
  CATCH_RETURN()
}

HRESULT ITabrixImpl::Remove(LONG index) {
  const auto it = values_.find(index);
  // A missing index is not an error.
  if (it != values_.end()) {
    qorvin::unique_variant old = std::move(it->second);
    values_.erase(it);
  }
  return S_OK;
}

// New, Clone and Copy differ only in mode: empty, shallow and deep.
HRESULT ITabrixImpl::New(IDispatch** result) { return CopyOfThis(this, CopyMode::kEmpty, result); }
HRESULT ITabrixImpl::Clone(IDispatch** result) { return CopyOfThis(this, CopyMode::kShallow, result); }
HRESULT ITabrixImpl::Copy(IDispatch** result) { return CopyOfThis(this, CopyMode::kDeep, result); }

HRESULT ITabrixImpl::get_DataCenter(IDispatch** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  return GetDataCenter(result);
}

}  // namespace tabrix
