// libFuzzer target for the image kit's decoders (PNG over libpng, JPEG over libjpeg-turbo): the
// input is a picture as it arrives from a picture server or an advertisement. A picture that
// decodes must be whole and within the side limit, and a refused one leaves nothing behind; a
// decoded picture is then scaled to a shortcut icon's side and encoded again, as the shortcut
// icon maker does. (The kit reads no icon files: icons are only written.) The corpus holds one
// picture of each kind and the regression cases, among them a JPEG of thousands of scans that
// must be refused within its budget.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorvin::Image image;
  const qorvin::ImageError error = qorvin::DecodeImage(data, size, &image);
  if (error != qorvin::ImageError::kOk) {
    if (!image.empty() || !image.pixels.empty()) std::abort();
    return 0;
  }
  if (image.empty() || image.width > qorvin::kMaxImageSide || image.height > qorvin::kMaxImageSide ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    std::abort();
  }
  const qorvin::Image icon = qorvin::ScaleImage(image, 48, 48);
  if (icon.width != 48 || icon.height != 48) std::abort();
  std::string png;
  if (qorvin::EncodePng(icon, &png) != qorvin::ImageError::kOk || png.empty()) std::abort();
  return 0;
}
