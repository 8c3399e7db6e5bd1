// Copying of Tabrix objects member by member through IDispatchEx, so any Tabrix (the plain
// class, the data centre, or one of another module) can be the source.
#include "tabrix_copy.h"

#include <dispex.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "com_ptr.h"
#include "member_names.h"
#include "result_macros.h"
#include "tabrix.h"
#include "tabrix_objects.h"
#include "variant_holders.h"

namespace tabrix {
namespace {

constexpr LCID kUserDefaultLcid = 0x400;

// Objects nested deeper than this are not copied: the copy recurses once per level, and a
// script can build a chain of any length.
constexpr int kMaxCopyDepth = 512;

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

// The state of one deep copy. Every Tabrix met is copied once: a source reached again (shared
// by several members, or a cycle back to an object still being copied) gets the copy made for
// it, so a graph of shared objects is copied in time and memory proportional to its size and
// keeps its shape, cycles included.
class DeepCopy {
 public:
  // The copy of the Tabrix `identity`, made now or earlier in this walk.
  HRESULT CopyOf(IUnknown* identity, int depth, qorvin::com_ptr<IDispatch>* result) noexcept {
    const auto found = index_.find(identity);
    if (found != index_.end()) {
      *result = copied_[found->second].target;
      return S_OK;
    }
    if (depth > kMaxCopyDepth) return HRESULT_FROM_WIN32(ERROR_STACK_OVERFLOW);
    return CopyObject(identity, CopyMode::kDeep, depth, result);
  }

  HRESULT CopyObject(IUnknown* identity, CopyMode mode, int depth, qorvin::com_ptr<IDispatch>* result) noexcept;

 private:
  // Replaces a nested Tabrix in `value` by its copy.
  HRESULT CopyNested(qorvin::unique_variant* value, int depth) noexcept {
    const qorvin::com_ptr<IUnknown> identity = TabrixIdentity(*value->get());
    if (!identity) return S_OK;
    qorvin::com_ptr<IDispatch> copy;
    RETURN_IF_FAILED(CopyOf(identity.get(), depth, &copy));
    value->set_dispatch(copy.detach());
    return S_OK;
  }

  struct Copied {
    qorvin::com_ptr<IUnknown> source;  // held, so that its address cannot be reused meanwhile
    qorvin::com_ptr<IDispatch> target;
  };
  std::vector<Copied> copied_;
  std::unordered_map<IUnknown*, size_t> index_;  // source identity -> position in copied_
};

HRESULT DeepCopy::CopyObject(IUnknown* identity, CopyMode mode, int depth,
                             qorvin::com_ptr<IDispatch>* result) noexcept {
  qorvin::com_ptr<IDispatchEx> source;
  RETURN_IF_FAILED(identity->QueryInterface(__uuidof(IDispatchEx), source.put_void()));
  qorvin::com_ptr<ITabrix> target;
  RETURN_IF_FAILED(CreatePlainTabrix(target.put()));
  if (mode == CopyMode::kDeep) {
    try {
      copied_.push_back({qorvin::com_ptr<IUnknown>(identity), qorvin::com_ptr<IDispatch>(target.get())});
      index_.emplace(identity, copied_.size() - 1);
    }
    CATCH_RETURN()
  }
  if (mode != CopyMode::kEmpty) {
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
      if (mode == CopyMode::kDeep) RETURN_IF_FAILED(CopyNested(std::addressof(value), depth + 1));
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
  DeepCopy walk;
  RETURN_IF_FAILED(walk.CopyObject(identity.get(), mode, 0, &copy));
  V_VT(result) = VT_DISPATCH;
  V_DISPATCH(result) = copy.detach();
  return S_OK;
}

}  // namespace tabrix
