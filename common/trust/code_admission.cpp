// The decision whether downloaded code may run; see code_admission.h.
#include "code_admission.h"

#include <windows.h>

#include "code_signature.h"
#include "deploy_settings.h"

namespace qorvin::trust {
namespace {

// Folds only the letters A to F to lower case; every other byte is left as it is.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// ERROR_INVALID_IMAGE_HASH ("the hash for the image cannot be found"), which mingw's headers lack.
constexpr long kErrorInvalidImageHash = 577;

// Maps each verdict to the Windows code that Admission::error documents. The return after the
// switch covers a value outside the enumeration.
long ErrorOf(CodeVerdict verdict) {
  switch (verdict) {
    case CodeVerdict::kTrusted: return 0;
    case CodeVerdict::kUnreadable: return ERROR_BAD_EXE_FORMAT;
    case CodeVerdict::kNotSigned: return static_cast<long>(TRUST_E_NOSIGNATURE);
    case CodeVerdict::kBadSignature: return static_cast<long>(CRYPT_E_HASH_VALUE);
    case CodeVerdict::kBadDigest: return static_cast<long>(TRUST_E_BAD_DIGEST);
    case CodeVerdict::kUnknownPublisher: return static_cast<long>(TRUST_E_SUBJECT_NOT_TRUSTED);
  }
  return ERROR_BAD_EXE_FORMAT;
}

}  // namespace

// Checksums come before the signature. Each non-empty one is checked in order, and the first one
// that cannot be computed or that differs ends the call; only a difference sets mismatch. When
// every non-empty checksum matches, the file is admitted with no signature check at all. Only when
// every entry is empty, or there are none, does the pinned-publisher check decide.
Admission AdmitCode(const std::wstring& path, const std::vector<Checksum>& checksums, const std::wstring& pinned) {
  Admission admission;
  bool any = false;
  for (const Checksum& checksum : checksums) {
    if (checksum.hex.empty()) continue;
    any = true;
    // An empty digest is taken as a failed read, not as a mismatch, so the file is not marked for
    // deletion.
    const std::string digest = FileDigest(checksum.kind, path);
    if (digest.empty()) {
      admission.reason = L"the file cannot be read";
      admission.error = ERROR_READ_FAULT;
      return admission;
    }
    if (ToHex(digest) != Lower(checksum.hex)) {
      admission.mismatch = true;
      admission.reason = L"it does not match its checksum";
      admission.error = kErrorInvalidImageHash;
      return admission;
    }
  }
  if (any) {
    admission.admitted = true;
    admission.reason = L"it matches its checksum";
    return admission;
  }
  const CodeCheck check = CheckCodeSignature(path, pinned);
  admission.admitted = check.verdict == CodeVerdict::kTrusted;
  admission.reason = CodeVerdictText(check.verdict);
  admission.error = ErrorOf(check.verdict);
  return admission;
}

// Takes the pinned publishers from the deployment setting and then decides exactly as the
// three-argument form does.
Admission AdmitCode(const std::wstring& path, const std::vector<Checksum>& checksums) {
  return AdmitCode(path, checksums, deploy::FreshSetting(deploy::Key::TrustPublishers));
}

}  // namespace qorvin::trust
