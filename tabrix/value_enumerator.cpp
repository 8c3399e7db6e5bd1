// IEnumVARIANT over a snapshot of a Tabrix object's values. Clones share the snapshot.
#include "value_enumerator.h"

#include <new>
#include <utility>

#include "module.h"
#include "result_macros.h"

namespace tabrix {
namespace {

class ValueEnumerator final : public IEnumVARIANT {
 public:
  ValueEnumerator(std::shared_ptr<const ValueSnapshot> values, size_t position) noexcept
      : values_(std::move(values)), position_(position) {
    // Each live enumerator, clones included, holds one module lock, which the private destructor
    // releases.
    ModuleLock();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IEnumVARIANT) return E_NOINTERFACE;
    *object = static_cast<IEnumVARIANT*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG refs = InterlockedDecrement(&refs_);
    // refs_ starts at 1 for the creator; the destructor is private, so only the last Release can
    // delete the object.
    if (refs == 0) delete this;
    return static_cast<ULONG>(refs);
  }

  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* values, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    // Asking for zero values succeeds even when `values` is null.
    if (count == 0) return S_OK;
    if (!values) return E_POINTER;
    // Without `fetched`, the caller could not tell how many values were filled in, so only one may
    // be asked for at a time.
    if (!fetched && count > 1) return E_INVALIDARG;
    ULONG done = 0;
    for (; done < count && position_ < values_->size(); ++done, ++position_) {
      VariantInit(&values[done]);
      // Copies out of the snapshot, which is never changed; each copy belongs to the caller.
      const HRESULT hr = VariantCopy(&values[done], const_cast<VARIANT*>((*values_)[position_].get()));
      if (FAILED(hr)) {
        for (ULONG i = 0; i < done; ++i) VariantClear(&values[i]);
        // Undoes the partial fetch: starting at position 5, two copies succeed and position_
        // reaches 7; the third copy fails, and subtracting 2 restores 5.
        position_ -= done;
        return hr;
      }
    }
    if (fetched) *fetched = done;
    // With 3 values left and 5 asked for, this returns S_FALSE with *fetched set to 3.
    return done == count ? S_OK : S_FALSE;
  }

  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
    // position_ never exceeds the snapshot size, so `left` cannot wrap around.
    const size_t left = values_->size() - position_;
    if (count > left) {
      position_ = values_->size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    position_ = 0;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** clone) override {
    if (!clone) return E_POINTER;
    *clone = new (std::nothrow) ValueEnumerator(values_, position_);
    return *clone ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~ValueEnumerator() { ModuleUnlock(); }

  std::shared_ptr<const ValueSnapshot> values_;
  size_t position_;
  LONG refs_ = 1;
};

}  // namespace

HRESULT CreateValueEnumerator(std::shared_ptr<const ValueSnapshot> values,
                              IEnumVARIANT** enumerator) noexcept {
  *enumerator = new (std::nothrow) ValueEnumerator(std::move(values), 0);
  return *enumerator ? S_OK : E_OUTOFMEMORY;
}

}  // namespace tabrix
