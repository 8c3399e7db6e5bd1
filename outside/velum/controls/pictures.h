// Pictures for the engine's controls and window snapshots, over the image kit: reading a PNG or
// JPEG file (bounded like every picture from outside), fitting it into a box without changing
// its shape, turning it into a GDI bitmap to paint, and writing a window's client area as a PNG.
#pragma once

#include <windows.h>

#include <string>

#include "image.h"

namespace qorvin::velum {

// Reads and decodes a picture file. kIo when the file cannot be read (or is larger than the kit
// takes); otherwise the kit's own answer.
ImageError LoadPictureFile(const std::wstring& path, Image* out) noexcept;
// Decodes picture bytes already in memory (a picture of the skin package).
ImageError LoadPictureBytes(const std::string& bytes, Image* out) noexcept;

// A text for a refusal, e.g. "the picture is damaged or truncated".
std::wstring PictureErrorText(ImageError error);

// `image` scaled to fit inside width x height with its shape kept (never enlarged), composed
// over `background`, as a top-down 32-bit DIB section; null when it cannot be made.
HBITMAP FitPictureBitmap(const Image& image, int width, int height, COLORREF background) noexcept;

// The client area of `window` with its child controls as the screen shows them. False when the
// window has no client area or the pixels cannot be read.
bool CaptureClientArea(HWND window, Image* out) noexcept;

}  // namespace qorvin::velum
