// SHA-256 on the processor's SHA instructions, for the trust layer's hasher (digest.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qorvin::trust {

// Whether this processor has the SHA extensions (with SSSE3 and SSE4.1).
bool Sha256NiAvailable() noexcept;

// Runs the compression function over `blocks` 64-byte blocks. Only where Sha256NiAvailable().
void Sha256NiBlocks(uint32_t state[8], const unsigned char* data, size_t blocks) noexcept;

}  // namespace qorvin::trust
