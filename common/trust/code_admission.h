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
};

// `checksums` may hold empty entries (ignored). With at least one checksum the file must match
// every one; without any it must be signed by a pinned publisher ([Trust] Publishers).
Admission AdmitCode(const std::wstring& path, const std::vector<Checksum>& checksums);

// The same with the pinned publishers given (tests, tools).
Admission AdmitCode(const std::wstring& path, const std::vector<Checksum>& checksums, const std::wstring& pinned);

}  // namespace qorvin::trust
