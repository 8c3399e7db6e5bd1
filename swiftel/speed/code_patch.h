// Writing an absolute jump over the entry of a system function, and taking it away again. This
// is the whole of the function hook the flash hall needs: the replacement never calls the code it
// overwrites (it reads the counter one level lower), so nothing has to be relocated. Import
// stubs (an indirect jump through an import slot, with or without a hot-patch prologue in front)
// are followed to the function they lead to, so callers of every layer reach the replacement.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace qorvin::speed {

// The function that `entry` finally runs: import stubs and plain jumps are followed (a few hops
// at most); any other code is the function itself. `entry` must be readable code.
void* FollowJumpStubs(void* entry) noexcept;

// One jump written over one function entry. Not copyable: it owns the saved original bytes.
// Apply and Restore must not run concurrently with each other (the caller serialises them);
// other threads may call the patched function meanwhile.
class CCodePatch {
 public:
#if defined(_WIN64)
  static constexpr size_t kJumpSize = 12;  // mov rax, imm64; jmp rax
#else
  static constexpr size_t kJumpSize = 5;  // jmp rel32 reaches the whole 32-bit address space
#endif

  CCodePatch() noexcept = default;
  CCodePatch(const CCodePatch&) = delete;
  CCodePatch& operator=(const CCodePatch&) = delete;
  ~CCodePatch() = default;  // a patch outlives its owner on purpose unless Restore ran

  // Saves the first kJumpSize bytes at `target` and writes a jump to `destination` over them.
  // E_UNEXPECTED when this object already holds a patch.
  [[nodiscard]] HRESULT Apply(void* target, const void* destination) noexcept;
  // Writes the saved bytes back. S_FALSE when nothing is applied.
  [[nodiscard]] HRESULT Restore() noexcept;

  bool applied() const noexcept { return target_ != nullptr; }
  void* target() const noexcept { return target_; }

 private:
  void* target_ = nullptr;
  uint8_t original_[kJumpSize] = {};
};

}  // namespace qorvin::speed
