// ZkDataLibrary: the component DLL's reference-counted hold on zkdata.dll, loaded by path from
// the host program's folder. The DLL's process attach and every component object's construction
// request it; each component's UNINIT releases its request, and the library is freed when the
// last one goes. A missing library is silent: the values made through it stay empty.
#pragma once

#include <windows.h>

#include <string>

#include "zkdata_ref.h"

namespace qorvin {

class ZkDataLibrary {
 public:
  // path: the full path of the library file.
  explicit ZkDataLibrary(std::wstring path) : path_(std::move(path)) {}
  ZkDataLibrary(const ZkDataLibrary&) = delete;
  ZkDataLibrary& operator=(const ZkDataLibrary&) = delete;

  // The library of this component DLL, at DefaultPath(); created on first use, never destroyed
  // (a request may still be released during process detach).
  static ZkDataLibrary& Instance();
  // "zkdata.dll" in the host program's own folder: the program's path combined with
  // "..\zkdata.dll", canonicalised.
  static std::wstring DefaultPath();

  // Loads the library on the first request. Every request that finds it loaded, or loads it,
  // counts; true then. False (nothing counted) when it cannot be loaded.
  bool Request() noexcept;
  // Gives back one request: asks the library's DllCanUnloadNow (its answer is not used), and
  // frees the library when the count reaches 0. Without an outstanding request it does nothing.
  void Release() noexcept;

  LONG count() const noexcept { return count_; }
  // The loaded library, or null; valid while a request is outstanding.
  const ZkDataModule* module() const noexcept;
  // A new ZkData value (with initial put into it, see ZkDataRef::Create); empty when the
  // library is not loaded or creation fails.
  ZkDataRef Create(const VARIANT* initial = nullptr) const noexcept;

 private:
  std::wstring path_;
  volatile LONG count_ = 0;
  SRWLOCK lock_ = SRWLOCK_INIT;  // guards loading and freeing of module_
  ZkDataModule module_;
};

}  // namespace qorvin
