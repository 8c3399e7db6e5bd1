// The per-module cache of the embedded type library and its type infos.
#include "type_info_cache.h"

#include <oleauto.h>

#include <string>

#include "component_module.h"
#include "result_macros.h"

namespace qorvin {

namespace {
// Zero-initialised (an all-zero SRWLOCK is SRWLOCK_INIT); no constructor or destructor runs.
CTypeInfoCache g_cache;
}  // namespace

CTypeInfoCache& CTypeInfoCache::Instance() noexcept { return g_cache; }

HRESULT LoadEmbeddedTypeLib(ITypeLib** lib) noexcept {
  RETURN_HR_IF(E_POINTER, !lib);
  *lib = nullptr;
  std::wstring path;
  RETURN_IF_FAILED(CComponentModule::Instance().Path(&path));
  // A module path loads the module's TYPELIB resource 1.
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib);
}

HRESULT CTypeInfoCache::LoadLocked() noexcept {
  if (lib_) return S_OK;
  return LoadEmbeddedTypeLib(&lib_);
}

HRESULT CTypeInfoCache::GetTypeInfo(REFGUID guid, ITypeInfo** info) noexcept {
  RETURN_HR_IF(E_POINTER, !info);
  *info = nullptr;
  AcquireSRWLockExclusive(&lock_);
  HRESULT hr = S_OK;
  for (size_t i = 0; i < used_; ++i) {
    if (IsEqualGUID(entries_[i].guid, guid)) {
      entries_[i].info->AddRef();
      *info = entries_[i].info;
      ReleaseSRWLockExclusive(&lock_);
      return S_OK;
    }
  }
  hr = LoadLocked();
  if (SUCCEEDED(hr)) hr = lib_->GetTypeInfoOfGuid(guid, info);
  if (SUCCEEDED(hr) && used_ < kSlots) {
    (*info)->AddRef();
    entries_[used_++] = Entry{guid, *info};
  }
  ReleaseSRWLockExclusive(&lock_);
  return hr;
}

HRESULT CTypeInfoCache::GetTypeLib(ITypeLib** lib) noexcept {
  RETURN_HR_IF(E_POINTER, !lib);
  *lib = nullptr;
  AcquireSRWLockExclusive(&lock_);
  const HRESULT hr = LoadLocked();
  if (SUCCEEDED(hr)) {
    lib_->AddRef();
    *lib = lib_;
  }
  ReleaseSRWLockExclusive(&lock_);
  return hr;
}

void CTypeInfoCache::Clear() noexcept {
  AcquireSRWLockExclusive(&lock_);
  Entry entries[kSlots];
  const size_t used = used_;
  for (size_t i = 0; i < used; ++i) entries[i] = entries_[i];
  ITypeLib* lib = lib_;
  used_ = 0;
  lib_ = nullptr;
  ReleaseSRWLockExclusive(&lock_);
  // Released outside the lock: a release may call back into OLE Automation.
  for (size_t i = 0; i < used; ++i) entries[i].info->Release();
  if (lib) lib->Release();
}

}  // namespace qorvin
