// ZkDataLibrary: the path beside the host program and the interlocked load counter.
#include "zkdata_library.h"

namespace qorvin {

namespace {

// Holds the lock for one scope, so a load in Request and an unload in Release cannot overlap.
class SrwExclusive {
 public:
  explicit SrwExclusive(SRWLOCK* lock) noexcept : lock_(lock) { AcquireSRWLockExclusive(lock_); }
  ~SrwExclusive() { ReleaseSRWLockExclusive(lock_); }
  SrwExclusive(const SrwExclusive&) = delete;
  SrwExclusive& operator=(const SrwExclusive&) = delete;

 private:
  SRWLOCK* lock_;
};

}  // namespace

ZkDataLibrary& ZkDataLibrary::Instance() {
  static ZkDataLibrary* library = new ZkDataLibrary(DefaultPath());  // deliberately never destroyed
  return *library;
}

std::wstring ZkDataLibrary::DefaultPath() {
  std::wstring program(MAX_PATH, L'\0');
  // A path that does not fit comes back truncated with n equal to the buffer size. The buffer then
  // doubles (260, 520, ...) until n is smaller.
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, &program[0], static_cast<DWORD>(program.size()));
    if (n == 0) return std::wstring();
    if (n < program.size()) {
      program.resize(n);
      break;
    }
    program.resize(program.size() * 2);
  }
  // The "\..\" drops the program's file name when canonicalised: "C:\app\host.exe\..\zkdata.dll"
  // becomes "C:\app\zkdata.dll".
  const std::wstring combined = program + L"\\..\\zkdata.dll";
  const DWORD need = GetFullPathNameW(combined.c_str(), 0, nullptr, nullptr);
  if (need == 0) return std::wstring();
  std::wstring full(need, L'\0');
  const DWORD n = GetFullPathNameW(combined.c_str(), need, &full[0], nullptr);
  // The first call's size counts the terminator and the second's length does not, so n >= need
  // means the result did not fit.
  if (n == 0 || n >= need) return std::wstring();
  full.resize(n);
  return full;
}

bool ZkDataLibrary::Request() noexcept {
  SrwExclusive hold(&lock_);
  // A failed load counts nothing, so Release never pairs with a request that did not succeed.
  if (!module_.loaded() && FAILED(module_.Load(path_.c_str()))) return false;
  InterlockedIncrement(&count_);
  return true;
}

void ZkDataLibrary::Release() noexcept {
  SrwExclusive hold(&lock_);
  // An unbalanced Release leaves the count at 0 instead of taking it negative.
  if (count_ <= 0 || !module_.loaded()) return;
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  if (const auto canUnload = reinterpret_cast<CanUnloadNow>(
          reinterpret_cast<void*>(GetProcAddress(module_.module(), "DllCanUnloadNow")))) {
    canUnload();
  }
  // Only the step from 1 to 0 frees the library; after that, module() returns null and Create
  // gives empty values.
  if (InterlockedDecrement(&count_) == 0) module_.Unload();
}

const ZkDataModule* ZkDataLibrary::module() const noexcept { return module_.loaded() ? &module_ : nullptr; }

ZkDataRef ZkDataLibrary::Create(const VARIANT* initial) const noexcept {
  return module_.loaded() ? ZkDataRef::Create(module_, initial) : ZkDataRef();
}

}  // namespace qorvin
