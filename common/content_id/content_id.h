// Content ids of files: the SHA-1 digests by which the update service names the content of each
// file of an install ("chkd" in its answers). Two kinds exist. Kind 1, the content id, is the
// SHA-1 of the whole file. Kind 2, the piece content id, splits the file into pieces (256 KB,
// doubled while there would be more than 512 of them, up to 2 MB), hashes each piece with SHA-1
// and hashes the concatenated piece digests with SHA-1 again. Both cover every byte, so a file
// that matches its id is the file the server published; an empty or unreadable file has no id.
// The digests come from the platform (CNG).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qorvin {

using ContentId = std::array<uint8_t, 20>;

enum ContentIdKind : int {
  kContentIdWhole = 1,   // SHA-1 of the whole file
  kContentIdPieces = 2,  // SHA-1 over the SHA-1s of the pieces
};

// False when the file is missing, empty or cannot be read.
[[nodiscard]] bool ComputeContentId(const std::wstring& path, ContentId* id) noexcept;
[[nodiscard]] bool ComputePieceContentId(const std::wstring& path, ContentId* id) noexcept;

// The piece size that ComputePieceContentId uses for a file of `size` bytes.
uint64_t PieceSizeFor(uint64_t size) noexcept;

// 40 upper-case hexadecimal digits.
std::string ContentIdHex(const ContentId& id);

// The id of the given kind as 40 upper-case digits; forty "0" when the file is missing, empty or
// unreadable (what the update service expects for a file that an install lacks), "" for a kind
// other than 1 or 2.
std::string FileContentIdHex(const std::wstring& path, int kind);

// A content id computed from bytes as they pass (a copy that checks what it writes, without
// reading the copy again). The size must be known at the start: the piece size depends on it.
// Finish fails when the bytes added were not exactly `size` or `size` is 0, as for an empty file.
class ContentIdStream {
 public:
  ContentIdStream(int kind, uint64_t size) noexcept;
  ~ContentIdStream();
  ContentIdStream(const ContentIdStream&) = delete;
  ContentIdStream& operator=(const ContentIdStream&) = delete;

  [[nodiscard]] bool Add(const void* data, size_t size) noexcept;
  [[nodiscard]] bool Finish(ContentId* id) noexcept;
  // Finish, then compare with `expected` (40 upper-case digits) as FileMatchesContentId does.
  [[nodiscard]] bool Matches(const std::string& expected) noexcept;

 private:
  struct State;
  State* state_;
};

// Whether the file has exactly the id `expected` (40 upper-case digits) of the given kind. A
// file without an id (missing, empty, unreadable), an unknown kind, or an expectation that is
// not 40 upper-case hexadecimal digits never matches.
[[nodiscard]] bool FileMatchesContentId(const std::wstring& path, int kind,
                                        const std::string& expected) noexcept;

}  // namespace qorvin
