// Pictures for the engine's controls and snapshots; see pictures.h.
#include "pictures.h"

#include <algorithm>
#include <cstring>

#include "whole_file.h"

namespace qorvin::velum {

// out is reset first, so a failure leaves an empty image. An empty path or any nonzero result from
// ReadWholeFile, which is given kMaxImageBytes as its limit, becomes kIo.
ImageError LoadPictureFile(const std::wstring& path, Image* out) noexcept {
  *out = Image();
  std::string bytes;
  if (path.empty() || ReadWholeFile(path.c_str(), kMaxImageBytes, &bytes) != 0) return ImageError::kIo;
  return DecodeImage(bytes.data(), bytes.size(), out);
}

ImageError LoadPictureBytes(const std::string& bytes, Image* out) noexcept {
  *out = Image();
  return DecodeImage(bytes.data(), bytes.size(), out);
}

// The text after the switch covers values outside the listed enumerators.
std::wstring PictureErrorText(ImageError error) {
  switch (error) {
    case ImageError::kOk: return L"";
    case ImageError::kUnknownFormat: return L"the file is neither a PNG nor a JPEG picture";
    case ImageError::kTooLarge: return L"the picture is too large";
    case ImageError::kCorrupt: return L"the picture is damaged or truncated";
    case ImageError::kNoMemory: return L"out of memory";
    case ImageError::kIo: return L"the picture file cannot be read";
  }
  return L"the picture cannot be read";
}

// A 400x200 picture in a 100x100 box gets scale min(0.25, 0.5) = 0.25, so 100x50. A 50x50 picture
// gets scale 2, capped at 1, and is used unscaled with no ScaleImage call. The max with 1 keeps a
// very thin picture at least one pixel wide. Exceptions become a null result.
HBITMAP FitPictureBitmap(const Image& image, int width, int height, COLORREF background) noexcept try {
  if (image.empty() || width <= 0 || height <= 0) return nullptr;
  // Fit inside the box, keeping the shape; a small picture keeps its size.
  double scale = std::min(static_cast<double>(width) / image.width, static_cast<double>(height) / image.height);
  if (scale > 1.0) scale = 1.0;
  const uint32_t w = std::max<uint32_t>(1, static_cast<uint32_t>(image.width * scale));
  const uint32_t h = std::max<uint32_t>(1, static_cast<uint32_t>(image.height * scale));
  const Image fitted = (w == image.width && h == image.height) ? image : ScaleImage(image, w, h);
  if (fitted.empty()) return nullptr;

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(w);
  // A negative height makes the DIB top-down.
  info.bmiHeader.biHeight = -static_cast<LONG>(h);  // top-down, as the kit keeps pixels
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!bitmap) return nullptr;
  auto* out = static_cast<uint32_t*>(bits);
  const uint32_t br = GetRValue(background), bg = GetGValue(background), bb = GetBValue(background);
  for (size_t i = 0; i < fitted.pixels.size(); ++i) {
    // Composed over the background here, so painting is a plain copy.
    const uint32_t p = fitted.pixels[i];
    // Pixels are ARGB with alpha in the top byte; red 255 at alpha 128 over a black background
    // gives 255 * 128 / 255 = 128.
    const uint32_t a = p >> 24, r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    const uint32_t rr = (r * a + br * (255 - a)) / 255, gg = (g * a + bg * (255 - a)) / 255,
                   b2 = (b * a + bb * (255 - a)) / 255;
    out[i] = 0xff000000u | (rr << 16) | (gg << 8) | b2;
  }
  // The bits were written directly, so pending GDI work is flushed before the bitmap is handed
  // out.
  GdiFlush();
  return bitmap;
} catch (...) {
  return nullptr;
}

bool CaptureClientArea(HWND window, Image* out) noexcept try {
  *out = Image();
  RECT client = {};
  if (!window || !GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return false;
  const int width = client.right, height = client.bottom;
  // Whatever is still to be painted is painted first, children included.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);

  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = GetDC(window);
  if (!screen) return false;
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool ok = false;
  if (bitmap) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The window is copied first from its own DC; PrintWindow is the fallback.
    ok = BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY) != FALSE;
    // A window the screen does not show (covered, or off a display) is asked to print itself.
    if (!ok) ok = PrintWindow(window, memory, PW_CLIENTONLY) != FALSE;
    GdiFlush();
    SelectObject(memory, old);
  }
  if (ok) {
    out->width = static_cast<uint32_t>(width);
    out->height = static_cast<uint32_t>(height);
    // Rows arrive top-down because of the negative height, width * height pixels in all.
    out->pixels.assign(static_cast<const uint32_t*>(bits), static_cast<const uint32_t*>(bits) + width * height);
    for (uint32_t& p : out->pixels) p |= 0xff000000u;  // GDI leaves the alpha byte at 0
  }
  // The bitmap, memory DC and window DC are released on every path past GetDC.
  if (bitmap) DeleteObject(bitmap);
  if (memory) DeleteDC(memory);
  ReleaseDC(window, screen);
  return ok;
} catch (...) {
  *out = Image();
  return false;
}

}  // namespace qorvin::velum
