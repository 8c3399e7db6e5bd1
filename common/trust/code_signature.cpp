// Authenticode verification; see code_signature.h.
#include "code_signature.h"

#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "deploy_settings.h"
#include "digest.h"
#include "unique_handle.h"

namespace qorvin::trust {
namespace {

// Both encodings are passed wherever CryptoAPI asks for one, since the message is PKCS #7 and the
// certificates it carries are X.509.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA_OBJID
constexpr char kMessageDigestOid[] = "1.2.840.113549.1.9.4";   // szOID_PKCS_9_MESSAGE_DIGEST
constexpr char kSha256Oid[] = "2.16.840.1.101.3.4.2.1";
constexpr char kSha1Oid[] = "1.3.14.3.2.26";
// The DER bodies of the same two identifiers, as they appear inside the signed data.
constexpr unsigned char kSha256OidDer[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr unsigned char kSha1OidDer[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
// Compared with the WIN_CERT header's revision field at offset 4 and its certificate type field at
// offset 6 of the table.
constexpr WORD kCertificateRevision = 0x0200;
constexpr WORD kPkcsSignedData = 2;
// Beyond this the certificate table is not a signature any tool writes.
constexpr DWORD kMaxCertificateTable = 1u << 20;

// ---- a little DER -------------------------------------------------------------------------

struct Der {
  unsigned char tag = 0;
  // Points into the caller's buffer, which must outlive this Der.
  const unsigned char* body = nullptr;
  size_t bodySize = 0;
  size_t total = 0;  // tag, length and body
};

// Reads one DER header. The length is short-form when bit 7 of the second byte is clear; otherwise
// the low 7 bits give 1 to 4 big-endian length bytes, and indefinite length (n == 0) is refused.
// For 30 82 01 2C, length = 0x012C = 300 and at = 4, so total = 304. The call fails unless the
// whole body lies inside the input.
bool ReadDer(const unsigned char* data, size_t size, Der* out) {
  if (size < 2) return false;
  out->tag = data[0];
  size_t at = 2;
  size_t length = data[1];
  if (length & 0x80) {
    const size_t n = length & 0x7F;
    if (n == 0 || n > 4 || size < 2 + n) return false;
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | data[2 + i];
    at = 2 + n;
  }
  // Written as a subtraction from size so that a huge length cannot overflow at + length; at never
  // exceeds size here.
  if (length > size - at) return false;
  out->body = data + at;
  out->bodySize = length;
  out->total = at + length;
  return true;
}

// The digest algorithm and the digest inside SpcIndirectDataContent ::= SEQUENCE { data,
// messageDigest DigestInfo ::= SEQUENCE { AlgorithmIdentifier, OCTET STRING } }.
bool ReadIndirectData(const std::string& content, DigestKind* kind, std::string* digest) {
  Der outer;
  if (!ReadDer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), &outer) || outer.tag != 0x30) {
    return false;
  }
  Der data, digestInfo, algorithm, oid, value;
  if (!ReadDer(outer.body, outer.bodySize, &data) || data.tag != 0x30) return false;
  // The DigestInfo follows the data element inside outer's body, so it starts data.total bytes in
  // and is given the rest of that body.
  if (!ReadDer(data.body + data.bodySize, outer.bodySize - data.total, &digestInfo) || digestInfo.tag != 0x30) return false;
  if (!ReadDer(digestInfo.body, digestInfo.bodySize, &algorithm) || algorithm.tag != 0x30) return false;
  if (!ReadDer(algorithm.body, algorithm.bodySize, &oid) || oid.tag != 0x06) return false;
  // The OCTET STRING is the element after the whole AlgorithmIdentifier, so any algorithm
  // parameters inside it are skipped along with it.
  if (!ReadDer(digestInfo.body + algorithm.total, digestInfo.bodySize - algorithm.total, &value) || value.tag != 0x04) {
    return false;
  }
  // Any algorithm OID but these two fails the parse, and the signature check with it.
  if (oid.bodySize == sizeof(kSha256OidDer) && std::memcmp(oid.body, kSha256OidDer, oid.bodySize) == 0) {
    *kind = DigestKind::kSha256;
  } else if (oid.bodySize == sizeof(kSha1OidDer) && std::memcmp(oid.body, kSha1OidDer, oid.bodySize) == 0) {
    *kind = DigestKind::kSha1;
  } else {
    return false;
  }
  digest->assign(reinterpret_cast<const char*>(value.body), value.bodySize);
  return true;
}

// ---- the image ----------------------------------------------------------------------------

struct Image {
  unique_file file;
  uint64_t size = 0;
  DWORD checksumAt = 0;     // file offset of the optional header's CheckSum
  DWORD securityEntryAt = 0;  // file offset of the certificate table's directory entry
  // Where the certificate table lies, as its directory entry says; both are zero when the image
  // has no table.
  DWORD tableAt = 0, tableSize = 0;
};

// Reads exactly size bytes at a 64-bit offset, which is split into OVERLAPPED's Offset and
// OffsetHigh. A short read, such as one at the end of the file, counts as failure.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  return ReadFile(file, buffer, size, &read, &at) && read == size;
}

template <typename T>
T Little(const unsigned char* p) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(p[i]) << (8 * i);
  return value;
}

// Finds the fields the digest leaves out. False when the file is not a PE image.
bool OpenImage(const std::wstring& path, Image* image) {
  // Shares read access only, so new opens for writing fail while this handle is held.
  image->file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER size{};
  // Files under 0x200 bytes are refused. This floor also keeps the bound on pe below from
  // wrapping.
  if (!image->file || !GetFileSizeEx(image->file.get(), &size) || size.QuadPart < 0x200) return false;
  image->size = static_cast<uint64_t>(size.QuadPart);
  unsigned char dos[64];
  if (!ReadAt(image->file.get(), 0, dos, sizeof(dos)) || dos[0] != 'M' || dos[1] != 'Z') return false;
  // e_lfanew, the DOS header's field at offset 60 that holds the file offset of the PE signature.
  const DWORD pe = Little<DWORD>(dos + 60);
  // Holds the 4-byte signature, the 20-byte file header and 240 bytes of optional header, enough
  // for either format through its sixteen data directories.
  unsigned char head[24 + 240];
  // Because size is at least 0x200, subtracting the 264-byte head cannot wrap; pe must leave room
  // to read all of it.
  if (pe > image->size - sizeof(head) || !ReadAt(image->file.get(), pe, head, sizeof(head))) return false;
  if (std::memcmp(head, "PE\0\0", 4) != 0) return false;
  const DWORD optional = pe + 24;
  const WORD magic = Little<WORD>(head + 24);
  // The data directories start 96 bytes into a PE32 optional header (magic 0x10B) and 112 bytes
  // into a PE32+ one (0x20B). Any other magic is refused.
  const DWORD directories = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
  if (directories == 0) return false;
  // NumberOfRvaAndSizes is the last field before the directories. At least five are needed because
  // the certificate table is entry 4.
  const DWORD count = Little<DWORD>(head + 24 + directories - 4);  // NumberOfRvaAndSizes
  if (count < 5) return false;
  // CheckSum sits 64 bytes into the optional header in both formats.
  image->checksumAt = optional + 64;
  // Each directory is 8 bytes (address, size), so entry 4 starts 32 bytes past the first. For a
  // PE32 with pe = 0x80: optional = 0x98, checksumAt = 0xD8, and securityEntryAt = 0x98 + 96 + 32
  // = 0x118.
  image->securityEntryAt = optional + directories + 4 * 8;
  unsigned char entry[8];
  if (!ReadAt(image->file.get(), image->securityEntryAt, entry, sizeof(entry))) return false;
  // For this entry the address is a file offset, unlike the relative virtual addresses of the
  // other directories.
  image->tableAt = Little<DWORD>(entry);
  image->tableSize = Little<DWORD>(entry + 4);
  return true;
}

// Hashes [from, to) through the caller's buffer one buffer-sized chunk at a time; the last chunk
// may be shorter. The first short read or hasher error fails the call.
bool HashRange(const Image& image, uint64_t from, uint64_t to, Hasher* hasher, std::vector<unsigned char>* buffer) {
  while (from < to) {
    const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(to - from, buffer->size()));
    if (!ReadAt(image.file.get(), from, buffer->data(), chunk) || !hasher->Add(buffer->data(), chunk)) return false;
    from += chunk;
  }
  return true;
}

// The Authenticode digest: the whole file but the checksum, the certificate table's directory
// entry and the table itself, which must end the file (with at most its 8-byte padding).
// A file of a few megabytes is hashed straight from its mapped pages. In a large one a reader
// thread fills one block while the hasher works on the other, so a large installer costs about
// one read of it, not a read plus a hash; without a thread the blocks alternate.
std::string ImageDigest(const Image& image, DigestKind kind) {
  struct Range {
    uint64_t from, to;
  };
  // The three pieces hashed, in file order. They need checksumAt + 4 <= securityEntryAt, which
  // holds since 68 is below 96 and 112, and tableAt >= securityEntryAt + 8, which
  // CheckCodeSignature checks first. No byte from tableAt on is hashed.
  const Range ranges[] = {{0, image.checksumAt}, {image.checksumAt + 4u, image.securityEntryAt},
                          {image.securityEntryAt + 8u, image.tableAt}};
  constexpr uint64_t kMappedAtMost = 32u << 20;
  // Up to 32 MiB the hasher reads the mapped view directly. Only the first tableAt bytes are
  // mapped, since nothing after them is hashed. When mapping fails, the code falls through to the
  // block path.
  if (image.tableAt <= kMappedAtMost) {
    unique_handle mapping(CreateFileMappingW(image.file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    const auto* view = mapping ? static_cast<const unsigned char*>(MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0,
                                                                                 static_cast<SIZE_T>(image.tableAt)))
                               : nullptr;
    if (view) {
      Hasher hasher(kind);
      bool ok = hasher.ok();
      // ok short-circuits, so once one Add fails no later range is added.
      for (const Range& range : ranges) ok = ok && hasher.Add(view + range.from, static_cast<size_t>(range.to - range.from));
      UnmapViewOfFile(view);
      return ok ? hasher.Finish() : std::string();
    }
  }
  // There are two 4 MiB blocks. Both the reader and the hasher send the i-th chunk of the stream
  // to blocks[i % 2], so they visit the blocks in the same order.
  constexpr size_t kBlock = 4u << 20;
  struct Block {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kBlock);
    DWORD size = 0;
    // The handoff flag, read and written only under lock: true means the reader has filled the
    // block and the hasher owns it.
    bool full = false;
  } blocks[2];
  std::mutex lock;
  std::condition_variable changed;
  // readerDone means every range was read; readFailed means a read failed; stop means the hasher
  // is leaving, so a reader waiting for a free block must return.
  bool readerDone = false, readFailed = false, stop = false;
  auto read = [&] {
    size_t next = 0;
    for (const Range& range : ranges) {
      for (uint64_t at = range.from; at < range.to;) {
        Block& block = blocks[next++ % 2];
        {
          std::unique_lock<std::mutex> hold(lock);
          // Waits until the hasher has emptied this block. stop also wakes it when the hasher
          // quits early, so the join below cannot hang.
          changed.wait(hold, [&] { return !block.full || stop; });
          if (stop) return;
        }
        const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(range.to - at, kBlock));
        // The read runs outside the lock, which lets it overlap the hasher's Add on the other
        // block.
        const bool ok = ReadAt(image.file.get(), at, block.bytes.data(), chunk);
        std::lock_guard<std::mutex> hold(lock);
        if (!ok) {
          readFailed = true;
          changed.notify_all();
          return;
        }
        block.size = chunk;
        block.full = true;
        at += chunk;
        changed.notify_all();
      }
    }
  };
  Hasher hasher(kind);
  bool ok = hasher.ok();
  std::thread reader;
  // If the thread cannot be started, std::thread throws, reader stays unjoinable, and the hashing
  // is done on this thread instead.
  try {
    reader = std::thread([&] {
      read();
      std::lock_guard<std::mutex> hold(lock);
      readerDone = true;
      changed.notify_all();
    });
  } catch (...) {
  }
  if (!reader.joinable()) {
    // One block at a time on this thread.
    std::vector<unsigned char> buffer(kBlock);
    for (const Range& range : ranges) ok = ok && HashRange(image, range.from, range.to, &hasher, &buffer);
    return ok ? hasher.Finish() : std::string();
  }
  // Takes blocks in order until a hash fails or the reader has nothing more. A block that is not
  // full when readerDone or readFailed is set ends the loop, and ok is then false only if a read
  // failed.
  for (size_t next = 0; ok; ++next) {
    Block& block = blocks[next % 2];
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return block.full || readerDone || readFailed; });
      if (!block.full) {
        ok = !readFailed;
        break;
      }
    }
    // Hashing runs outside the lock while the reader fills the other block.
    ok = hasher.Add(block.bytes.data(), block.size);
    std::lock_guard<std::mutex> hold(lock);
    block.full = false;
    changed.notify_all();
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    // Set on every path and before the join: when the hasher stopped early, the reader may still
    // be waiting for a block to empty.
    stop = true;
    changed.notify_all();
  }
  reader.join();
  return ok && !readFailed ? hasher.Finish() : std::string();
}

// ---- the signed data ----------------------------------------------------------------------

struct MessageCloser {
  // Deleters for unique_ptr, so each CryptoAPI object is released on every early return of
  // CheckCodeSignature.
  void operator()(HCRYPTMSG msg) const { CryptMsgClose(msg); }
};
struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
struct CertificateCloser {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};

// Uses the two-call pattern: the first call gets the size, and the second fills a buffer of that
// size. A zero size counts as failure, so callers never get an empty buffer.
bool GetParam(HCRYPTMSG msg, DWORD type, DWORD index, std::vector<unsigned char>* out) {
  DWORD size = 0;
  if (!CryptMsgGetParam(msg, type, index, nullptr, &size) || size == 0) return false;
  out->assign(size, 0);
  return CryptMsgGetParam(msg, type, index, out->data(), &size) != FALSE;
}

// Splits the pinned list at commas, semicolons, spaces and tabs, drops colons and lower-cases A to
// F, so "AB:CD, ef01" gives "abcd" and "ef01". The appended comma flushes the last item, and empty
// items are skipped.
std::vector<std::wstring> Thumbprints(const std::wstring& list) {
  std::vector<std::wstring> out;
  std::wstring current;
  for (wchar_t c : list + L",") {
    if (c == L',' || c == L';' || c == L' ' || c == L'\t') {
      if (!current.empty()) out.push_back(current);
      current.clear();
    } else if (c != L':') {
      current += static_cast<wchar_t>(c >= L'A' && c <= L'F' ? c - L'A' + L'a' : c);
    }
  }
  return out;
}

}  // namespace

// Checks run from cheapest to costliest: the PE layout, then the certificate table's shape, then
// the PKCS #7 message and its one signer, and only then the full-file digest. Once the image has
// opened and has a table, every refusal up to the digest returns kBadSignature.
CodeCheck CheckCodeSignature(const std::wstring& path, const std::wstring& pinned) {
  CodeCheck check;
  Image image;
  if (!OpenImage(path, &image)) return check;
  // Both being zero means the certificate table's directory entry is empty, so the image is
  // unsigned.
  if (image.tableAt == 0 && image.tableSize == 0) {
    check.verdict = CodeVerdict::kNotSigned;
    return check;
  }
  check.verdict = CodeVerdict::kBadSignature;
  // The table ends the file; anything after it would be bytes the signature does not cover.
  const uint64_t tableEnd = static_cast<uint64_t>(image.tableAt) + image.tableSize;
  // With tableAt = 0x5000 and tableSize = 0x1000, tableEnd is 0x6000. A file of 0x6000 to 0x6007
  // bytes passes, and one of 0x6008 bytes or more is refused.
  if (image.tableSize < 8 || image.tableSize > kMaxCertificateTable || image.tableAt < image.securityEntryAt + 8 ||
      tableEnd > image.size || image.size - tableEnd >= 8) {
    return check;
  }
  std::vector<unsigned char> table(image.tableSize);
  if (!ReadAt(image.file.get(), image.tableAt, table.data(), image.tableSize)) return check;
  // Reads the WIN_CERT header: dwLength, then the revision and the type. Only the first entry in
  // the table is read, and its PKCS #7 blob starts right after the 8-byte header.
  const DWORD length = Little<DWORD>(table.data());
  if (length < 8 || length > image.tableSize || Little<WORD>(table.data() + 4) != kCertificateRevision ||
      Little<WORD>(table.data() + 6) != kPkcsSignedData) {
    return check;
  }

  std::unique_ptr<void, MessageCloser> msg(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
  // TRUE marks this as the final update, so the whole message is decoded in this one call.
  if (!msg || !CryptMsgUpdate(msg.get(), table.data() + 8, length - 8, TRUE)) return check;
  std::vector<unsigned char> param;
  if (!GetParam(msg.get(), CMSG_INNER_CONTENT_TYPE_PARAM, 0, &param) ||
      std::strncmp(reinterpret_cast<const char*>(param.data()), kIndirectDataOid, param.size()) != 0) {
    return check;
  }
  if (!GetParam(msg.get(), CMSG_CONTENT_PARAM, 0, &param)) return check;
  std::string content(param.begin(), param.end());
  // Some providers hand the content back inside its OCTET STRING.
  Der wrapped;
  // Unwrapped only when the first byte is the OCTET STRING tag 0x04 and the header parses;
  // otherwise content is used as it was returned.
  if (!content.empty() && static_cast<unsigned char>(content[0]) == 0x04 &&
      ReadDer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), &wrapped)) {
    content.assign(reinterpret_cast<const char*>(wrapped.body), wrapped.bodySize);
  }
  DigestKind imageKind = DigestKind::kSha256;
  std::string signedDigest;
  // imageKind comes from the indirect data and decides how the file itself is hashed. signedDigest
  // is compared with that hash only after the signer checks pass.
  if (!ReadIndirectData(content, &imageKind, &signedDigest)) return check;

  // The signer: its certificate from the message, the signature over the authenticated
  // attributes, and the attributes' digest of the content.
  DWORD signers = 0, size = sizeof(signers);
  // Exactly one signer is accepted, so index 0 below always names it.
  if (!CryptMsgGetParam(msg.get(), CMSG_SIGNER_COUNT_PARAM, 0, &signers, &size) || signers != 1) return check;
  if (!GetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, &param)) return check;
  std::vector<unsigned char> certInfo = param;
  std::unique_ptr<void, StoreCloser> store(
      CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
  if (!store) return check;
  std::unique_ptr<const CERT_CONTEXT, CertificateCloser> cert(CertGetSubjectCertificateFromStore(
      store.get(), kEncoding, reinterpret_cast<PCERT_INFO>(certInfo.data())));
  // Verifies the signature over the authenticated attributes with that certificate's public key.
  // Trust in the publisher itself comes only from the thumbprint comparison at the end.
  if (!cert || !CryptMsgControl(msg.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, cert->pCertInfo)) return check;
  if (!GetParam(msg.get(), CMSG_SIGNER_INFO_PARAM, 0, &param)) return check;
  const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(param.data());
  const char* hashOid = signer->HashAlgorithm.pszObjId ? signer->HashAlgorithm.pszObjId : "";
  // The hash used for the attributes' message digest. The next line refuses anything but SHA-1 or
  // SHA-256, so the kSha256 default here stands only for the SHA-256 OID.
  const DigestKind signerKind = std::strcmp(hashOid, kSha1Oid) == 0 ? DigestKind::kSha1 : DigestKind::kSha256;
  if (std::strcmp(hashOid, kSha1Oid) != 0 && std::strcmp(hashOid, kSha256Oid) != 0) return check;
  bool attested = false;
  for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
    // Every messageDigest attribute with a single value must match the content, and one that does
    // not refuses the file. At least one must be present.
    if (std::strcmp(attribute.pszObjId, kMessageDigestOid) != 0 || attribute.cValue != 1) continue;
    Der value;
    if (!ReadDer(attribute.rgValue[0].pbData, attribute.rgValue[0].cbData, &value) || value.tag != 0x04) return check;
    // The signed content is the indirect data's body, without its own tag and length.
    Der body;
    if (!ReadDer(reinterpret_cast<const unsigned char*>(content.data()), content.size(), &body)) return check;
    const std::string expected = DigestOf(signerKind, body.body, body.bodySize);
    if (expected.empty() || expected.size() != value.bodySize ||
        std::memcmp(expected.data(), value.body, value.bodySize) != 0) {
      return check;
    }
    attested = true;
  }
  if (!attested) return check;

  // The costly full-file pass runs last, only for a signature that already verifies. It uses the
  // kind named inside the indirect data, which may differ from the signer's hash.
  const std::string digest = ImageDigest(image, imageKind);
  if (digest.empty()) {
    // An empty digest means a read or a hash failed part way through the file.
    check.verdict = CodeVerdict::kUnreadable;
    return check;
  }
  if (digest != signedDigest) {
    check.verdict = CodeVerdict::kBadDigest;
    return check;
  }
  // The publisher is named by the SHA-256 of the signer certificate's DER encoding, in hex.
  // CertificateThumbprint computes the same value from a certificate file, so its output can be
  // pinned.
  check.signer = ToHexW(DigestOf(DigestKind::kSha256, cert->pbCertEncoded, cert->cbCertEncoded));
  const std::vector<std::wstring> pins = Thumbprints(pinned);
  check.verdict = std::find(pins.begin(), pins.end(), check.signer) != pins.end() ? CodeVerdict::kTrusted
                                                                                 : CodeVerdict::kUnknownPublisher;
  return check;
}

CodeCheck CheckCodeSignature(const std::wstring& path) {
  return CheckCodeSignature(path, deploy::FreshSetting(deploy::Key::TrustPublishers));
}

const wchar_t* CodeVerdictText(CodeVerdict verdict) {
  switch (verdict) {
    case CodeVerdict::kTrusted: return L"signed by a trusted publisher";
    case CodeVerdict::kUnreadable: return L"not a readable program";
    case CodeVerdict::kNotSigned: return L"not signed";
    case CodeVerdict::kBadSignature: return L"its signature is not valid";
    case CodeVerdict::kBadDigest: return L"it was changed after it was signed";
    case CodeVerdict::kUnknownPublisher: return L"signed by a publisher this install does not trust";
  }
  return L"refused";
}

// Accepts DER or PEM. With a BEGIN marker, the text up to the end of the 25-character END marker
// is decoded from base64 with the size-then-fill calls; bytes outside it are ignored. A BEGIN
// marker with no END marker gives "".
std::wstring CertificateThumbprint(const std::string& certificateBytes) {
  std::string der = certificateBytes;
  const size_t begin = certificateBytes.find("-----BEGIN CERTIFICATE-----");
  if (begin != std::string::npos) {
    const size_t end = certificateBytes.find("-----END CERTIFICATE-----", begin);
    if (end == std::string::npos) return std::wstring();
    DWORD size = 0;
    const std::string pem = certificateBytes.substr(begin, end + 25 - begin);
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
      return std::wstring();
    }
    der.assign(size, '\0');
    if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
      return std::wstring();
    }
    der.resize(size);
  }
  Der outer;
  if (!ReadDer(reinterpret_cast<const unsigned char*>(der.data()), der.size(), &outer) || outer.tag != 0x30) {
    return std::wstring();
  }
  // Hashes only the first DER element (outer.total bytes), so bytes after it, such as a trailing
  // newline in a DER file, do not change the thumbprint.
  return ToHexW(DigestOf(DigestKind::kSha256, der.data(), outer.total));
}

}  // namespace qorvin::trust
