// shrink_picture: a small developer tool over the image kit that makes a smaller copy of a PNG
// or JPEG picture, for the README's pictures of the demo's pages (scripts/readme-pictures.sh).
//   shrink_picture <picture> <output.png> <width>
// The output is a PNG of the given width (never wider than the picture), its height in the
// picture's proportions, each pixel the average of the area it covers.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "image.h"
#include "whole_file.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: shrink_picture <picture> <output.png> <width>\n");
    return 2;
  }
  wchar_t* end = nullptr;
  const unsigned long wanted = std::wcstoul(argv[3], &end, 10);
  if (!end || *end != L'\0' || wanted == 0 || wanted > qorvin::kMaxImageSide) {
    std::fprintf(stderr, "shrink_picture: the width must be a number from 1 to %u\n", qorvin::kMaxImageSide);
    return 2;
  }
  std::string bytes;
  if (const DWORD error = qorvin::ReadWholeFile(argv[1], qorvin::kMaxImageBytes, &bytes); error != 0) {
    std::fprintf(stderr, "shrink_picture: cannot read %ls (error %lu)\n", argv[1], static_cast<unsigned long>(error));
    return 1;
  }
  qorvin::Image picture;
  if (const auto error = qorvin::DecodeImage(bytes.data(), bytes.size(), &picture); error != qorvin::ImageError::kOk) {
    std::fprintf(stderr, "shrink_picture: %ls is not a picture the kit reads (%s)\n", argv[1],
                 qorvin::ImageErrorName(error));
    return 1;
  }
  const uint32_t width = wanted < picture.width ? static_cast<uint32_t>(wanted) : picture.width;
  const uint64_t scaled = (static_cast<uint64_t>(picture.height) * width + picture.width / 2) / picture.width;
  const uint32_t height = scaled > 0 ? static_cast<uint32_t>(scaled) : 1;
  const qorvin::Image small = qorvin::ScaleImage(picture, width, height);
  std::string png;
  if (small.empty() || qorvin::EncodePng(small, &png) != qorvin::ImageError::kOk) {
    std::fprintf(stderr, "shrink_picture: the smaller picture cannot be made\n");
    return 1;
  }
  if (const DWORD error = qorvin::WriteWholeFileAtomically(argv[2], png.data(), png.size()); error != 0) {
    std::fprintf(stderr, "shrink_picture: cannot write %ls (error %lu)\n", argv[2], static_cast<unsigned long>(error));
    return 1;
  }
  std::printf("%ls: %ux%u -> %ux%u, %zu bytes\n", argv[2], picture.width, picture.height, width, height, png.size());
  return 0;
}
