// The image kit: decoding PNG and JPEG pictures into 32-bit pixels with alpha, encoding PNG
// (and JPEG, for generated pictures), and scaling. Pictures come from outside (icons from the
// picture servers, files the skin names), so every decoder is bounded: a header that claims
// more than kMaxImageSide pixels on a side, or input larger than kMaxImageBytes, is refused
// before any pixel memory is taken, a JPEG whose scans would cost more than its budget (below)
// is refused as soon as its scans show it, and a truncated or damaged picture gives an error, never a
// half-filled image. Nothing here includes a Windows header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qorvin {

inline constexpr uint32_t kMaxImageSide = 4096;
inline constexpr size_t kMaxImageBytes = 16u << 20;
// The work a JPEG may ask for: at most this many scans, and scans x pixels at most the budget
// (32 scans of the largest picture; ordinary progressive pictures have 6 to 12 scans).
inline constexpr uint64_t kMaxJpegScans = 100;
inline constexpr uint64_t kMaxJpegScanPixels = 32ull * kMaxImageSide * kMaxImageSide;

// Pixels top-down, each 32-bit value 0xAARRGGBB (bytes B, G, R, A in memory, the order of a
// Windows 32-bit DIB), alpha not premultiplied.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint32_t> pixels;

  bool empty() const noexcept { return width == 0 || height == 0; }
  uint32_t& at(uint32_t x, uint32_t y) { return pixels[static_cast<size_t>(y) * width + x]; }
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

enum class ImageFormat { kUnknown, kPng, kJpeg };

enum class ImageError {
  kOk = 0,
  kUnknownFormat,  // neither a PNG nor a JPEG signature
  kTooLarge,       // a side above kMaxImageSide, more input than kMaxImageBytes, too many scans
  kCorrupt,        // damaged or truncated data, or an unsupported variant
  kNoMemory,
  kIo,             // a file could not be read or written
};

const char* ImageErrorName(ImageError error) noexcept;

// The format named by the first bytes (format detection of loaded files).
ImageFormat DetectImageFormat(const void* data, size_t size) noexcept;

// Decodes into *out (left empty on any error). kUnknown detects the format.
[[nodiscard]] ImageError DecodeImage(const void* data, size_t size, Image* out,
                                     ImageFormat format = ImageFormat::kUnknown) noexcept;
[[nodiscard]] ImageError DecodePng(const void* data, size_t size, Image* out) noexcept;
[[nodiscard]] ImageError DecodeJpeg(const void* data, size_t size, Image* out) noexcept;

// Encodes the whole image; *out receives the file bytes (empty on error).
[[nodiscard]] ImageError EncodePng(const Image& image, std::string* out) noexcept;
// JPEG has no alpha: pixels are composed over white first. quality 1..100.
[[nodiscard]] ImageError EncodeJpeg(const Image& image, int quality, std::string* out) noexcept;

// A new image of width x height made by averaging the covered source area (weights by the
// covered fraction of each source pixel, colours weighted by alpha). Empty when either size
// is 0 or above kMaxImageSide, or the source is empty.
Image ScaleImage(const Image& source, uint32_t width, uint32_t height);

}  // namespace qorvin
