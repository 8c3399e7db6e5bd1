// A COM enumerator over a snapshot of items, for the IEnumXxx interfaces the connection point
// hands out (IEnumConnections, IEnumConnectionPoints). The snapshot holds its own references,
// so the enumerator stays valid whatever happens to the source afterwards.
#pragma once

#include <windows.h>

#include <unknwn.h>

#include <utility>
#include <vector>

#include "com_object.h"

namespace qorvin {

// Traits: static void Copy(Item* to, const Item& from) (adds references),
//         static void Destroy(Item* item) (releases them).
template <class Interface, class Item, class Traits>
class CComEnum final : public CComObjectBase, public Interface {
 public:
  // Takes over `items`, whose references are already counted.
  CComEnum(IUnknown* outer, std::vector<Item>* items, size_t position = 0) noexcept
      : CComObjectBase(outer), position_(position) {
    items_.swap(*items);
  }
  ~CComEnum() override {
    for (Item& item : items_) Traits::Destroy(&item);
  }

  QORVIN_DELEGATING_IUNKNOWN

  STDMETHODIMP Next(ULONG count, Item* out, ULONG* fetched) override {
    if (!out || (count != 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_.size()) {
      Traits::Copy(&out[n], items_[position_]);
      ++n;
      ++position_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    const size_t left = items_.size() - position_;
    if (count > left) {
      position_ = items_.size();
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    position_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(Interface** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return Create(items_, position_, out);
  }

  // A new enumerator over copies of `items` (references added here).
  static HRESULT Create(const std::vector<Item>& items, size_t position, Interface** out) noexcept try {
    std::vector<Item> copies(items.size());
    for (size_t i = 0; i < items.size(); ++i) Traits::Copy(&copies[i], items[i]);
    HRESULT hr = CreateComObject<CComEnum>(nullptr, __uuidof(Interface), reinterpret_cast<void**>(out),
                                           &copies, position);
    for (Item& item : copies) Traits::Destroy(&item);  // left over only when creation failed
    return hr;
  }
  CATCH_RETURN()

 protected:
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) noexcept override {
    static const InterfaceEntry<CComEnum> kInterfaces[] = {
        QORVIN_INTERFACE_ENTRY(CComEnum, Interface),
    };
    return QueryInterfaceFromTable(this, kInterfaces, riid, ppv);
  }

 private:
  std::vector<Item> items_;
  size_t position_;
};

}  // namespace qorvin
