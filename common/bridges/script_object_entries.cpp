// ScriptObjectEntries: index to DISPID, then one property get or put.
#include "script_object_entries.h"

#include <dispex.h>

#include <cwchar>

#include "result_macros.h"
#include "tabrix.h"
#include "variant_holders.h"

namespace qorvin {

// A Tabrix object takes the index itself as its DISPID, with no lookup. Any other object needs a
// name first: index 7 becomes "7", and index -3 becomes whatever name the data centre holds for
// DISPID -3. That name is then resolved on the object.
HRESULT ScriptObjectEntries::Resolve(IDispatch* object, LONG index, bool create, DISPID* id) noexcept {
  com_ptr<ITabrix> tabrix;
  if (SUCCEEDED(object->QueryInterface(IID_ITabrix, tabrix.put_void())) && tabrix) {
    *id = index;
    return S_OK;
  }
  unique_bstr name;
  // Negative indexes have no decimal name on a script object, so only the data centre can name
  // them. This gives E_FAIL without a data centre and DISP_E_UNKNOWNNAME when it returns a null
  // name.
  if (index < 0) {
    const com_ptr<IDispatchEx> center = loader_.DataCenter();
    RETURN_HR_IF(E_FAIL, !center);
    RETURN_IF_FAILED(center->GetMemberName(index, name.put()));
    RETURN_HR_IF(DISP_E_UNKNOWNNAME, !name);
  } else {
    wchar_t digits[16];
    swprintf(digits, sizeof digits / sizeof digits[0], L"%d", static_cast<int>(index));
    name = unique_bstr::from(digits, static_cast<UINT>(wcslen(digits)));
    RETURN_HR_IF(E_OUTOFMEMORY, !name);
  }
  com_ptr<IDispatchEx> dispatchEx;
  // Only IDispatchEx can create a member (fdexNameEnsure). On a plain IDispatch, Put to a name the
  // object lacks fails in GetIDsOfNames.
  if (SUCCEEDED(object->QueryInterface(__uuidof(IDispatchEx), dispatchEx.put_void())) && dispatchEx) {
    return dispatchEx->GetDispID(name.get(), fdexNameCaseSensitive | (create ? fdexNameEnsure : 0), id);
  }
  LPOLESTR names[] = {name.get()};
  return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
}

HRESULT ScriptObjectEntries::Get(IDispatch* object, LONG index, VARIANT* value) noexcept {
  RETURN_HR_IF(E_POINTER, !object || !value);
  // Clearing first frees any string or interface the caller left in *value before Invoke writes
  // over it.
  VariantClear(value);
  DISPID id = DISPID_UNKNOWN;
  RETURN_IF_FAILED(Resolve(object, index, false, &id));
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
}

HRESULT ScriptObjectEntries::Put(IDispatch* object, LONG index, const VARIANT& value) noexcept {
  RETURN_HR_IF(E_POINTER, !object);
  DISPID id = DISPID_UNKNOWN;
  RETURN_IF_FAILED(Resolve(object, index, true, &id));
  unique_variant arg;
  // The call gets its own copy in arg, and the caller's VARIANT is left untouched.
  RETURN_IF_FAILED(arg.copy_from(value));
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS params = {arg.get(), &putId, 1, 1};
  return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

}  // namespace qorvin
