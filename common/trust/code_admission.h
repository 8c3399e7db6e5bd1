// Whether a program or DLL that came from a download may run or load, decided right before it
// does: when it matches a checksum the install holds (its deployment settings, its own lists) or
// that a verified document carried, or, where there is no such checksum, when its Authenticode
// signature is valid and made by a publisher the install pins (code_signature.h).
//
// A checksum that exists and differs means the file is not what was promised: the caller deletes
// it. Any other refusal keeps the file, so that a later trust decision (a newly pinned publisher)
// admits it without another download.
#pragma once

#include <string>
#include <vector>

#include "digest.h"

namespace qorvin::trust {

struct Checksum {
  DigestKind kind = DigestKind::kSha256;
  std::string hex;  // any case; empty: no checksum
};

struct Admission {
  bool admitted = false;
  bool mismatch = false;  // a checksum was given and the file differs from it
  std::wstring reason;    // why it was admitted or refused, in plain words
  // The Windows code that names a refusal, for events that carry one (0 when admitted):
  // ERROR_INVALID_IMAGE_HASH for a checksum that differs, TRUST_E_NOSIGNATURE,
  // TRUST_E_BAD_DIGEST (changed after signing), CRYPT_E_HASH_VALUE (a signature that does not
  // verify), TRUST_E_SUBJECT_NOT_TRUSTED (a publisher the install does not pin),
  // ERROR_BAD_EXE_FORMAT or ERROR_READ_FAULT (not a readable program or file).
  long error = 0;
};

// `checksums` may hold empty entries (ignored). With at least one checksum the file must match
// every one; without any it must be signed by a pinned publisher ([Trust] Publishers).
Admission AdmitCode(const std::wstring& path, const std::vector<Checksum>& checksums);

// The same with the pinned publishers given (tests, tools).
Admission AdmitCode(const std::wstring& path, const std::vector<Checksum>& checksums, const std::wstring& pinned);

}  // namespace qorvin::trust
