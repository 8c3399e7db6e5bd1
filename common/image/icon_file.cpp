// The icon file format and the picture file helpers (see icon_file.h).
#include "icon_file.h"

#include <windows.h>

#include <cstring>
#include <new>

#include "whole_file.h"

namespace qorvin {

namespace {

// Put16 writes the low 16 bits of v as two bytes, low byte first, which is the byte order of the
// icon header and DIB fields; any higher bits are dropped.
void Put16(std::string* out, uint32_t v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Put32 writes v as four little-endian bytes, built from two Put16 halves.
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// One icon entry: BITMAPINFOHEADER (height doubled for the mask), bottom-up BGRA rows, then the
// 1-bit AND mask (rows padded to 32 bits; set where the pixel is fully transparent).
void AppendDib(const Image& image, std::string* out) {
  const uint32_t w = image.width, h = image.height;
  // Each mask row is padded to a whole number of 4-byte words: a 48-pixel row takes (48+31)/32 = 2
  // words, so 8 bytes, and a 16-pixel row takes 1 word, so 4 bytes.
  const uint32_t maskStride = ((w + 31) / 32) * 4;
  Put32(out, 40);
  Put32(out, w);
  Put32(out, h * 2);
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  // The image size field counts colour bytes plus mask bytes: for 48 x 48 that is 9216 + 8 * 48 =
  // 9600.
  Put32(out, w * h * 4 + maskStride * h);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  // The loop `y-- > 0` runs y from h-1 down to 0, so the bottom row is written first. Each
  // 0xAARRGGBB value goes out little-endian as bytes B, G, R, A.
  for (uint32_t y = h; y-- > 0;) {
    for (uint32_t x = 0; x < w; ++x) Put32(out, image.at(x, y));
  }
  for (uint32_t y = h; y-- > 0;) {
    std::string row(maskStride, '\0');
    for (uint32_t x = 0; x < w; ++x) {
      // The leftmost pixel of each byte is bit 7: x = 9 sets 0x40 in row[1].
      if ((image.at(x, y) >> 24) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    }
    out->append(row);
  }
}

}  // namespace

ImageError EncodeIco(const std::vector<Image>& images, std::string* out) noexcept {
  out->clear();
  // A refused input returns kCorrupt with out already cleared.
  if (images.empty() || images.size() > 16) return ImageError::kCorrupt;
  for (const Image& image : images) {
    // The 256 limit comes from the one-byte directory fields, where 256 is written as 0.
    if (image.empty() || image.width > 256 || image.height > 256 ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
      return ImageError::kCorrupt;
    }
  }
  try {
    // Every entry is built before the directory is written, because the directory needs each
    // entry's size and offset.
    std::vector<std::string> entries;
    for (const Image& image : images) {
      entries.emplace_back();
      AppendDib(image, &entries.back());
    }
    Put16(out, 0);
    Put16(out, 1);  // icon
    Put16(out, static_cast<uint32_t>(images.size()));
    // Entry data starts after the 6-byte header and one 16-byte directory record per image. With
    // three images the first entry is at 54.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      out->push_back(static_cast<char>(images[i].width & 0xFF));  // 256 is written as 0
      out->push_back(static_cast<char>(images[i].height & 0xFF));
      out->push_back(0);  // no palette
      out->push_back(0);
      Put16(out, 1);   // planes
      Put16(out, 32);  // bits per pixel
      Put32(out, static_cast<uint32_t>(entries[i].size()));
      Put32(out, offset);
      offset += static_cast<uint32_t>(entries[i].size());
    }
    for (const std::string& entry : entries) out->append(entry);
  } catch (const std::bad_alloc&) {
    // Clearing out means an allocation failure never leaves partial icon bytes behind.
    out->clear();
    return ImageError::kNoMemory;
  }
  return ImageError::kOk;
}

ImageError LoadImageFile(const wchar_t* path, Image* out) noexcept {
  *out = Image();
  std::string bytes;
  const DWORD error = ReadWholeFile(path, kMaxImageBytes, &bytes);
  // Each ReadWholeFile error is mapped to a kit error. Any other nonzero code becomes kIo, and out
  // stays empty.
  if (error == ERROR_FILE_TOO_LARGE) return ImageError::kTooLarge;
  if (error == ERROR_NOT_ENOUGH_MEMORY) return ImageError::kNoMemory;
  if (error) return ImageError::kIo;
  return DecodeImage(bytes.data(), bytes.size(), out);
}

ImageError SaveIconFile(const wchar_t* path, const Image& image) noexcept {
  std::string bytes;
  try {
    std::vector<Image> sizes;
    // Each side is scaled from the original picture, not from the previous size. An empty result
    // gives kCorrupt before any file is touched.
    for (uint32_t side : kShortcutIconSides) {
      sizes.push_back(ScaleImage(image, side, side));
      if (sizes.back().empty()) return ImageError::kCorrupt;
    }
    const ImageError error = EncodeIco(sizes, &bytes);
    if (error != ImageError::kOk) return error;
  } catch (const std::bad_alloc&) {
    return ImageError::kNoMemory;
  }
  // The file is written only after the whole icon is in memory. A nonzero result from the write
  // becomes kIo.
  return WriteWholeFileAtomically(path, bytes.data(), bytes.size()) ? ImageError::kIo : ImageError::kOk;
}

ImageError SavePngFile(const wchar_t* path, const Image& image) noexcept {
  std::string bytes;
  const ImageError error = EncodePng(image, &bytes);
  if (error != ImageError::kOk) return error;
  return WriteWholeFileAtomically(path, bytes.data(), bytes.size()) ? ImageError::kIo : ImageError::kOk;
}

}  // namespace qorvin
