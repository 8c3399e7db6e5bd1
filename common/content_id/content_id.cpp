// Content ids of files over CNG's SHA-1; see content_id.h.
#include "content_id.h"

#include <windows.h>
#include <bcrypt.h>

#include <memory>
#include <vector>

#include "unique_handle.h"

namespace qorvin {
namespace {

// The piece size starts at 256 KB and is doubled by PieceSizeFor, so every piece size is a power
// of two between these two bounds.
constexpr uint64_t kFirstPieceSize = 0x40000;  // 256 KB
constexpr uint64_t kLargestPieceSize = 0x200000;  // 2 MB
constexpr uint64_t kPieceCountGoal = 512;
// Read block for piece hashing: HashBytes reads no more than the buffer's size at a time, so
// pieces of up to 2 MB are fed in 16 KB reads.
constexpr DWORD kReadBlock = 16 * 1024;

// One SHA-1 computation. The algorithm provider is opened once per process and never closed:
// opening it costs more than hashing a small file.
class Sha1 {
 public:
  Sha1() noexcept {
    // The function-local static is initialised once, on the first construction; an open that fails
    // leaves it null for the rest of the process, so every later Sha1 reports !ok.
    static BCRYPT_ALG_HANDLE provider = [] {
      BCRYPT_ALG_HANDLE handle = nullptr;
      if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
        handle = nullptr;
      }
      return handle;
    }();
    // hash_ stays null on any failure, and ok, Add and Finish all test it, so a broken hash only
    // ever makes them return false.
    if (provider && !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash_, nullptr, 0, nullptr, 0, 0))) {
      hash_ = nullptr;
    }
  }
  ~Sha1() {
    if (hash_) BCryptDestroyHash(hash_);
  }
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  bool ok() const noexcept { return hash_ != nullptr; }
  bool Add(const void* data, size_t size) noexcept {
    return hash_ && BCRYPT_SUCCESS(BCryptHashData(
                        hash_, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0));
  }
  bool Finish(ContentId* id) noexcept {
    return hash_ && BCRYPT_SUCCESS(BCryptFinishHash(hash_, id->data(), static_cast<ULONG>(id->size()), 0));
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

unique_file OpenForHash(const std::wstring& path, uint64_t* size) {
  // Sharing read and delete lets other readers, or a delete, proceed while the file is hashed.
  // *size is written only when a handle is returned.
  unique_file file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  LARGE_INTEGER length{};
  // A size of zero yields an empty handle, which is why an empty file has no id.
  if (!file || !GetFileSizeEx(file.get(), &length) || length.QuadPart <= 0) return unique_file();
  *size = static_cast<uint64_t>(length.QuadPart);
  return file;
}

// Feeds exactly `count` bytes of `file` into `hash`; false on a read error or early end.
bool HashBytes(HANDLE file, uint64_t count, std::vector<uint8_t>& buffer, Sha1& hash) {
  // got != want catches a file that became shorter than the size read at open. Bytes beyond
  // `count` are never read, so growth after open is ignored.
  while (count > 0) {
    const DWORD want = static_cast<DWORD>(count < buffer.size() ? count : buffer.size());
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), want, &got, nullptr) || got != want) return false;
    if (!hash.Add(buffer.data(), got)) return false;
    count -= got;
  }
  return true;
}

bool IsUpperHex(const std::string& text) {
  // Lower-case digits are rejected, so the plain string comparison with ContentIdHex's upper-case
  // output decides every match.
  if (text.size() != 40) return false;
  for (char ch : text) {
    if (!((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F'))) return false;
  }
  return true;
}

}  // namespace

uint64_t PieceSizeFor(uint64_t size) noexcept {
  // Example for a 300 MB file: 256 KB gives 1200 pieces, more than 512, so the size doubles. 512
  // KB gives 600, so it doubles again. 1 MB gives 300 and the loop stops. Past 1 GB, 2 MB is kept
  // even with more than 512 pieces.
  uint64_t piece = kFirstPieceSize;
  while ((size + piece - 1) / piece > kPieceCountGoal && piece < kLargestPieceSize) piece *= 2;
  return piece;
}

bool ComputeContentId(const std::wstring& path, ContentId* id) noexcept {
  try {
    uint64_t size = 0;
    unique_file file = OpenForHash(path, &size);
    if (!file) return false;
    Sha1 hash;
    std::vector<uint8_t> buffer(256 * 1024);
    return hash.ok() && HashBytes(file.get(), size, buffer, hash) && hash.Finish(id);
  } catch (...) {  // std::bad_alloc
    return false;
  }
}

bool ComputePieceContentId(const std::wstring& path, ContentId* id) noexcept {
  try {
    uint64_t size = 0;
    unique_file file = OpenForHash(path, &size);
    if (!file) return false;
    const uint64_t piece = PieceSizeFor(size);
    std::vector<uint8_t> buffer(kReadBlock);
    Sha1 outer;
    if (!outer.ok()) return false;
    // The last piece may be short. A 600 KB file gets pieces of 256, 256 and 88 KB, and the outer
    // hash takes 3 × 20 bytes.
    for (uint64_t offset = 0; offset < size; offset += piece) {
      const uint64_t length = size - offset < piece ? size - offset : piece;
      Sha1 inner;
      ContentId pieceId;
      if (!HashBytes(file.get(), length, buffer, inner) || !inner.Finish(&pieceId)) return false;
      if (!outer.Add(pieceId.data(), pieceId.size())) return false;
    }
    return outer.Finish(id);
  } catch (...) {
    return false;
  }
}

// The running digests of a stream: the whole-file hash, or the current piece's hash and the
// hash of the finished pieces' digests.
struct ContentIdStream::State {
  // 1 or 2 as in ContentIdKind; the constructor sets ok false for any other value.
  int kind = 0;
  uint64_t size = 0;
  uint64_t added = 0;
  uint64_t piece = 0;         // piece size (kind 2)
  uint64_t inPiece = 0;       // bytes of the current piece so far (kind 2)
  bool ok = true;
  Sha1 outer;                 // kind 1: the file; kind 2: the piece digests
  std::unique_ptr<Sha1> inner;  // kind 2: the current piece

  bool ClosePiece() {
    ContentId pieceId;
    const bool closed = inner && inner->Finish(&pieceId) && outer.Add(pieceId.data(), pieceId.size());
    inner.reset();
    inPiece = 0;
    return closed;
  }
};

ContentIdStream::ContentIdStream(int kind, uint64_t size) noexcept : state_(new (std::nothrow) State) {
  if (!state_) return;
  state_->kind = kind;
  state_->size = size;
  state_->piece = PieceSizeFor(size);
  state_->ok = (kind == kContentIdWhole || kind == kContentIdPieces) && size > 0 && state_->outer.ok();
}

ContentIdStream::~ContentIdStream() { delete state_; }

bool ContentIdStream::Add(const void* data, size_t size) noexcept {
  if (!state_ || !state_->ok) return false;
  State& s = *state_;
  // added never exceeds size, so the subtraction cannot wrap; adding more than declared fails the
  // stream for good.
  if (size > s.size - s.added) return s.ok = false;
  s.added += size;
  if (s.kind == kContentIdWhole) return s.ok = s.outer.Add(data, size);
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  try {
    while (size > 0) {
      // A piece hash is started only when bytes arrive. When size is a multiple of the piece size,
      // inner is therefore null at the end and Finish adds no empty extra piece.
      if (!s.inner) {
        s.inner = std::make_unique<Sha1>();
        if (!s.inner->ok()) return s.ok = false;
      }
      const uint64_t room = s.piece - s.inPiece;
      const size_t take = static_cast<size_t>(size < room ? size : room);
      if (!s.inner->Add(bytes, take)) return s.ok = false;
      bytes += take;
      size -= take;
      s.inPiece += take;
      // With 256 KB pieces, one Add of 300 KB closes the first piece after 256 KB and starts the
      // second with the remaining 44 KB.
      if (s.inPiece == s.piece && !s.ClosePiece()) return s.ok = false;
    }
  } catch (...) {  // std::bad_alloc
    return s.ok = false;
  }
  return true;
}

bool ContentIdStream::Finish(ContentId* id) noexcept {
  if (!state_ || !state_->ok || state_->added != state_->size) return false;
  State& s = *state_;
  // Cleared before finishing, so any later Add or Finish returns false whether or not this one
  // succeeds.
  s.ok = false;  // once
  if (s.kind == kContentIdPieces && s.inner && !s.ClosePiece()) return false;
  return s.outer.Finish(id);
}

bool ContentIdStream::Matches(const std::string& expected) noexcept {
  ContentId id{};
  try {
    // && stops early, so a malformed expectation leaves the stream unfinished; the try covers the
    // string that ContentIdHex allocates.
    return IsUpperHex(expected) && Finish(&id) && ContentIdHex(id) == expected;
  } catch (...) {
    return false;
  }
}

std::string ContentIdHex(const ContentId& id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(40);
  for (uint8_t byte : id) {
    // High nibble first, so each byte gives two digits and 20 bytes give 40.
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::string FileContentIdHex(const std::wstring& path, int kind) {
  ContentId id{};
  bool ok = false;
  if (kind == kContentIdWhole) {
    ok = ComputeContentId(path, &id);
  } else if (kind == kContentIdPieces) {
    ok = ComputePieceContentId(path, &id);
  } else {
    return std::string();
  }
  // A failed computation may leave id partly written; zeroing it gives the forty "0" text promised
  // for a file without an id.
  if (!ok) id.fill(0);
  return ContentIdHex(id);
}

bool FileMatchesContentId(const std::wstring& path, int kind, const std::string& expected) noexcept {
  try {
    if (!IsUpperHex(expected)) return false;
    ContentId id{};
    bool ok = false;
    if (kind == kContentIdWhole) {
      ok = ComputeContentId(path, &id);
    } else if (kind == kContentIdPieces) {
      ok = ComputePieceContentId(path, &id);
    }
    // An unknown kind leaves ok false, so no file matches it.
    return ok && ContentIdHex(id) == expected;
  } catch (...) {
    return false;
  }
}

}  // namespace qorvin
