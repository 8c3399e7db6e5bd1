// Copying of Tabrix objects member by member through IDispatchEx, so any Tabrix (the plain
// class, the data centre, or one of another module) can be the source.
#include "tabrix_copy.h"

#include <dispex.h>

#include <memory>

#include "com_ptr.h"
#include "member_names.h"
#include "result_macros.h"
#include "tabrix.h"
#include "tabrix_objects.h"
#include "variant_holders.h"

namespace tabrix {
namespace {

constexpr LCID kUserDefaultLcid = 0x400;

// One object being deep-copied, linked to the objects being copied around it. A nested object
// that is already on this chain is a cycle: the copy refers to the copy under construction,
// so the cycle is reproduced instead of recursing without end.
struct CopyFrame {
  IUnknown* source;   // identity of the object being copied; borrowed
  IDispatch* target;  // its copy; borrowed
  const CopyFrame* outer;
};

// The identity of `value` when it is a Tabrix, else null.
qorvin::com_ptr<IUnknown> TabrixIdentity(const VARIANT& value) noexcept {
  IUnknown* object = nullptr;
  if (V_VT(&value) == VT_DISPATCH) object = V_DISPATCH(&value);
  if (V_VT(&value) == VT_UNKNOWN) object = V_UNKNOWN(&value);
  if (!object) return nullptr;
  qorvin::com_ptr<ITabrix> tabrix;
  if (FAILED(object->QueryInterface(IID_ITabrix, tabrix.put_void()))) return nullptr;
  qorvin::com_ptr<IUnknown> identity;
  if (FAILED(object->QueryInterface(IID_IUnknown, identity.put_void()))) return nullptr;
  return identity;
}

HRESULT CopyObject(IUnknown* identity, CopyMode mode, const CopyFrame* outer,
                   qorvin::com_ptr<IDispatch>* result) noexcept;

// Replaces a nested Tabrix in `value` by its deep copy.
HRESULT CopyNested(qorvin::unique_variant* value, const CopyFrame* chain) noexcept {
  const qorvin::com_ptr<IUnknown> identity = TabrixIdentity(*value->get());
  if (!identity) return S_OK;
  for (const CopyFrame* frame = chain; frame; frame = frame->outer) {
    if (frame->source == identity.get()) {
      frame->target->AddRef();
      value->set_dispatch(frame->target);
      return S_OK;
    }
  }
  qorvin::com_ptr<IDispatch> copy;
  RETURN_IF_FAILED(CopyObject(identity.get(), CopyMode::kDeep, chain, &copy));
  value->set_dispatch(copy.detach());
  return S_OK;
}

HRESULT CopyObject(IUnknown* identity, CopyMode mode, const CopyFrame* outer,
                   qorvin::com_ptr<IDispatch>* result) noexcept {
  qorvin::com_ptr<IDispatchEx> source;
  RETURN_IF_FAILED(identity->QueryInterface(__uuidof(IDispatchEx), source.put_void()));
  qorvin::com_ptr<ITabrix> target;
  RETURN_IF_FAILED(CreatePlainTabrix(target.put()));
  if (mode != CopyMode::kEmpty) {
    const CopyFrame frame = {identity, target.get(), outer};
    DISPID id = DISPID_STARTENUM;
    while (source->GetNextDispID(fdexEnumAll, id, &id) == S_OK) {
      qorvin::unique_bstr name;
      if (FAILED(source->GetMemberName(id, name.put()))) {
        // A negative number stored as a member has no name; its decimal text re-creates it.
        try {
          name = qorvin::unique_bstr::from(DecimalText(id));
        }
        CATCH_RETURN()
        RETURN_HR_IF_NULL(E_OUTOFMEMORY, name.get());
      }
      qorvin::unique_variant value;
      DISPPARAMS none = {};
      if (FAILED(source->InvokeEx(id, kUserDefaultLcid, DISPATCH_PROPERTYGET, &none, value.put(),
                                  nullptr, nullptr))) {
        continue;
      }
      DISPID targetId = DISPID_UNKNOWN;
      RETURN_IF_FAILED(target->GetDispID(name.get(), fdexNameEnsure, &targetId));
      if (mode == CopyMode::kDeep) RETURN_IF_FAILED(CopyNested(std::addressof(value), &frame));
      DISPID put = DISPID_PROPERTYPUT;
      DISPPARAMS args = {value.get(), &put, 1, 1};
      RETURN_IF_FAILED(target->InvokeEx(targetId, kUserDefaultLcid, DISPATCH_PROPERTYPUT, &args,
                                        nullptr, nullptr, nullptr));
    }
  }
  *result = qorvin::com_ptr<IDispatch>(target.get());
  return S_OK;
}

}  // namespace

HRESULT CopyValue(const VARIANT& source, CopyMode mode, VARIANT* result) noexcept {
  if (!result) return E_POINTER;
  VariantInit(result);
  const VARIANT& value = V_VT(&source) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&source)
                             ? *V_VARIANTREF(&source)
                             : source;
  const qorvin::com_ptr<IUnknown> identity = TabrixIdentity(value);
  if (!identity) return VariantCopy(result, const_cast<VARIANT*>(&value));
  qorvin::com_ptr<IDispatch> copy;
  RETURN_IF_FAILED(CopyObject(identity.get(), mode, nullptr, &copy));
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = copy.detach();
  return S_OK;
}

}  // namespace tabrix
