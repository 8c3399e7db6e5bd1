// Icon files and picture files on disk. EncodeIco packs images into the Windows icon format
// (32-bit DIB entries with alpha and an AND mask, which every shell version reads). The file
// helpers read a picture with format detection, bounded by kMaxImageBytes, and write icon files
// atomically, so a shortcut never points at half an icon.
#pragma once

#include <string>
#include <vector>

#include "image.h"

namespace qorvin {

// Icon sides written for shortcuts, largest first.
inline constexpr uint32_t kShortcutIconSides[] = {48, 32, 16};

// Packs the images (each 1..256 pixels a side) into the bytes of an .ico file.
[[nodiscard]] ImageError EncodeIco(const std::vector<Image>& images, std::string* out) noexcept;

// Reads a PNG or JPEG file with format detection.
[[nodiscard]] ImageError LoadImageFile(const wchar_t* path, Image* out) noexcept;

// Writes image as an icon with the shortcut sides (each scaled from image).
[[nodiscard]] ImageError SaveIconFile(const wchar_t* path, const Image& image) noexcept;

// Writes image as a PNG file.
[[nodiscard]] ImageError SavePngFile(const wchar_t* path, const Image& image) noexcept;

}  // namespace qorvin
