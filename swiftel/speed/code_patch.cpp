// The jump writer behind the counter hook. A jump is written so that a thread entering the
// function meanwhile never runs half of it: the first two bytes become a jump to themselves,
// then the rest of the jump is written, then the first two bytes are swapped in with one aligned
// store. A thread that arrives early spins for those few instructions instead of running a mix
// of old and new bytes.
#include "code_patch.h"

#include <cstring>

namespace qorvin::speed {
namespace {

int32_t ReadInt32(const uint8_t* p) noexcept {
  int32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Length of a hot-patch prologue that some stubs put before their jump, or 0.
size_t StubPrologueLength(const uint8_t* p) noexcept {
#if defined(_WIN64)
  static const uint8_t kLeaRsp[] = {0x48, 0x8d, 0xa4, 0x24, 0x00, 0x00, 0x00, 0x00};  // lea rsp,[rsp+0]
  if (std::memcmp(p, kLeaRsp, sizeof kLeaRsp) == 0) return sizeof kLeaRsp;
#else
  static const uint8_t kFrame[] = {0x8b, 0xff, 0x55, 0x8b, 0xec, 0x5d};  // mov edi,edi; push ebp; mov ebp,esp; pop ebp
  if (std::memcmp(p, kFrame, sizeof kFrame) == 0) return sizeof kFrame;
#endif
  if (p[0] == 0x8b && p[1] == 0xff) return 2;  // mov edi,edi
  return 0;
}

// The target of the jump at `p`, or null when `p` holds no jump.
void* JumpTarget(const uint8_t* p) noexcept {
  if (p[0] == 0xff && p[1] == 0x25) {  // jmp [slot]
#if defined(_WIN64)
    void* const* slot = reinterpret_cast<void* const*>(p + 6 + ReadInt32(p + 2));  // rip-relative
#else
    void* const* slot = reinterpret_cast<void* const*>(static_cast<uintptr_t>(static_cast<uint32_t>(ReadInt32(p + 2))));
#endif
    return *slot;
  }
  if (p[0] == 0xe9) return const_cast<uint8_t*>(p + 5 + ReadInt32(p + 1));
  if (p[0] == 0xeb) return const_cast<uint8_t*>(p + 2 + static_cast<int8_t>(p[1]));
  return nullptr;
}

void WriteJump(uint8_t* code, void* target, const void* destination) noexcept {
#if defined(_WIN64)
  code[0] = 0x48;  // mov rax, imm64 (rax is free at a function entry)
  code[1] = 0xb8;
  const uint64_t address = reinterpret_cast<uintptr_t>(destination);
  std::memcpy(code + 2, &address, sizeof address);
  code[10] = 0xff;  // jmp rax
  code[11] = 0xe0;
  (void)target;
#else
  code[0] = 0xe9;
  const int32_t relative = static_cast<int32_t>(reinterpret_cast<uintptr_t>(destination) -
                                                (reinterpret_cast<uintptr_t>(target) + 5));
  std::memcpy(code + 1, &relative, sizeof relative);
#endif
}

// Replaces the `size` bytes at `target` by `bytes` as the file summary describes.
HRESULT WriteCode(void* target, const uint8_t* bytes, size_t size) noexcept {
  DWORD oldProtect = 0;
  if (!VirtualProtect(target, size, PAGE_EXECUTE_READWRITE, &oldProtect)) return HRESULT_FROM_WIN32(GetLastError());
  auto* code = static_cast<uint8_t*>(target);
  const bool aligned = (reinterpret_cast<uintptr_t>(code) & 1) == 0;
  if (aligned) {
    const uint16_t spin = 0xfeeb;  // jmp $ (bytes eb fe)
    __atomic_store_n(reinterpret_cast<uint16_t*>(code), spin, __ATOMIC_SEQ_CST);
    FlushInstructionCache(GetCurrentProcess(), code, size);
    std::memcpy(code + 2, bytes + 2, size - 2);
    uint16_t head;
    std::memcpy(&head, bytes, sizeof head);
    __atomic_store_n(reinterpret_cast<uint16_t*>(code), head, __ATOMIC_SEQ_CST);
  } else {
    std::memcpy(code, bytes, size);
  }
  FlushInstructionCache(GetCurrentProcess(), code, size);
  DWORD ignored = 0;
  VirtualProtect(target, size, oldProtect, &ignored);
  return S_OK;
}

}  // namespace

void* FollowJumpStubs(void* entry) noexcept {
  auto* p = static_cast<uint8_t*>(entry);
  for (int hop = 0; hop < 8 && p; ++hop) {
    void* next = JumpTarget(p + StubPrologueLength(p));
    if (!next) break;
    p = static_cast<uint8_t*>(next);
  }
  return p;
}

HRESULT CCodePatch::Apply(void* target, const void* destination) noexcept {
  if (target_) return E_UNEXPECTED;
  if (!target || !destination) return E_POINTER;
  uint8_t jump[kJumpSize];
  WriteJump(jump, target, destination);
  std::memcpy(original_, target, kJumpSize);
  const HRESULT hr = WriteCode(target, jump, kJumpSize);
  if (SUCCEEDED(hr)) target_ = target;
  return hr;
}

HRESULT CCodePatch::Restore() noexcept {
  if (!target_) return S_FALSE;
  const HRESULT hr = WriteCode(target_, original_, kJumpSize);
  if (SUCCEEDED(hr)) target_ = nullptr;
  return hr;
}

}  // namespace qorvin::speed
