// The type library embedded in this module as resource TYPELIB 1, loaded on first use and kept
// with the type infos asked of it, so that IDispatch and IProvideClassInfo of every object of
// the module share one copy. Dropped again (Clear) when the module has nothing alive, so an
// unloaded DLL leaves nothing of its own behind; never released from DllMain, where calling
// into OLE Automation could deadlock on the loader lock.
#pragma once

#include <windows.h>

#include <oaidl.h>

namespace qorvin {

class CTypeInfoCache {
 public:
  static CTypeInfoCache& Instance() noexcept;

  // The type info of an interface or coclass of the embedded library; the caller owns the
  // reference it receives.
  [[nodiscard]] HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** info) noexcept;
  // The embedded library itself (a new reference).
  [[nodiscard]] HRESULT GetTypeLib(ITypeLib** lib) noexcept;
  // Releases everything; the next use loads the library again.
  void Clear() noexcept;

 private:
  HRESULT LoadLocked() noexcept;

  static constexpr size_t kSlots = 8;
  struct Entry {
    GUID guid;
    ITypeInfo* info;
  };
  // Guarded by lock_. Raw pointers on purpose: no static destructor may release them.
  SRWLOCK lock_;
  ITypeLib* lib_;
  Entry entries_[kSlots];
  size_t used_;
};

// Loads the type library embedded in this module (TYPELIB 1) without registering it.
[[nodiscard]] HRESULT LoadEmbeddedTypeLib(ITypeLib** lib) noexcept;

}  // namespace qorvin
