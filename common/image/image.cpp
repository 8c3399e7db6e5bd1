// Decoding, encoding and scaling of pictures over libpng (its simplified memory interface, which
// reports errors by result instead of a long jump) and libjpeg-turbo (whose errors long-jump back
// into the one function that set the jump; only C frames and trivially destructible locals lie
// between). Sizes are checked from the header before pixel memory is taken.
#include "image.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <png.h>

#include <jerror.h>
#include <jpeglib.h>

namespace qorvin {

const char* ImageErrorName(ImageError error) noexcept {
  switch (error) {
    case ImageError::kOk: return "ok";
    case ImageError::kUnknownFormat: return "unknown format";
    case ImageError::kTooLarge: return "too large";
    case ImageError::kCorrupt: return "corrupt";
    case ImageError::kNoMemory: return "out of memory";
    case ImageError::kIo: return "file error";
  }
  return "?";
}

ImageFormat DetectImageFormat(const void* data, size_t size) noexcept {
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto* p = static_cast<const unsigned char*>(data);
  if (!p) return ImageFormat::kUnknown;
  if (size >= 8 && std::memcmp(p, kPng, 8) == 0) return ImageFormat::kPng;
  if (size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return ImageFormat::kJpeg;
  return ImageFormat::kUnknown;
}

namespace {

bool SizeAllowed(uint32_t width, uint32_t height) noexcept {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide;
}

void Clear(Image* out) noexcept {
  out->width = out->height = 0;
  out->pixels.clear();
  out->pixels.shrink_to_fit();
}

// Allocates the pixels of a width x height image; false when memory is short.
bool Allocate(Image* out, uint32_t width, uint32_t height) noexcept {
  try {
    out->pixels.assign(static_cast<size_t>(width) * height, 0);
  } catch (const std::bad_alloc&) {
    Clear(out);
    return false;
  }
  out->width = width;
  out->height = height;
  return true;
}

// libjpeg error manager: errors, and the warning of a premature end of data, jump back.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
  // A truncated file is a warning to libjpeg (it pads the picture with grey); to us it is an
  // incomplete picture.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(cinfo);
}

void JpegNoOutput(j_common_ptr) {}

void InstallJpegErrors(JpegErrors* errors) {
  jpeg_std_error(&errors->mgr);
  errors->mgr.error_exit = JpegErrorExit;
  errors->mgr.emit_message = JpegEmitMessage;
  errors->mgr.output_message = JpegNoOutput;
}

constexpr long kJpegMemoryCap = 256L << 20;

// A progressive JPEG may hold any number of scans, and every scan is a pass over the picture's
// coefficients: a file of repeated tiny scans costs minutes of work while staying within the
// input limits. Scans are counted as libjpeg reads them (its progress monitor runs between
// every few rows it takes in), and the decoding stops once the scans passed over the picture's
// pixels exceed a budget, or there are more scans than any encoder writes.
struct JpegScanBudget {
  jpeg_progress_mgr mgr;
  uint64_t pixels;
  volatile bool exceeded;  // read after the jump
};

void JpegCountScans(j_common_ptr common) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(common);
  const auto* budget = reinterpret_cast<const JpegScanBudget*>(cinfo->progress);
  const uint64_t scans = cinfo->input_scan_number > 0 ? static_cast<uint64_t>(cinfo->input_scan_number) : 0;
  if (scans > kMaxJpegScans || scans * budget->pixels > kMaxJpegScanPixels) {
    const_cast<JpegScanBudget*>(budget)->exceeded = true;
    JpegErrorExit(common);
  }
}

}  // namespace

ImageError DecodePng(const void* data, size_t size, Image* out) noexcept {
  Clear(out);
  if (!data || DetectImageFormat(data, size) != ImageFormat::kPng) return ImageError::kUnknownFormat;
  if (size > kMaxImageBytes) return ImageError::kTooLarge;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, data, size)) {
    png_image_free(&png);
    return ImageError::kCorrupt;
  }
  if (!SizeAllowed(png.width, png.height)) {
    png_image_free(&png);
    return ImageError::kTooLarge;
  }
  png.format = PNG_FORMAT_BGRA;
  if (!Allocate(out, png.width, png.height)) {
    png_image_free(&png);
    return ImageError::kNoMemory;
  }
  if (!png_image_finish_read(&png, nullptr, out->pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    Clear(out);
    return ImageError::kCorrupt;
  }
  return ImageError::kOk;
}

ImageError DecodeJpeg(const void* data, size_t size, Image* out) noexcept {
  Clear(out);
  if (!data || DetectImageFormat(data, size) != ImageFormat::kJpeg) return ImageError::kUnknownFormat;
  if (size > kMaxImageBytes) return ImageError::kTooLarge;

  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  std::memset(&cinfo, 0, sizeof cinfo);  // a destroy before the create is then harmless
  InstallJpegErrors(&errors);
  cinfo.err = &errors.mgr;
  JpegScanBudget budget;
  std::memset(&budget, 0, sizeof budget);
  budget.mgr.progress_monitor = JpegCountScans;
  // Set before the jump point and read after it, so volatile.
  volatile ImageError failure = ImageError::kCorrupt;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    Clear(out);
    return budget.exceeded ? ImageError::kTooLarge : failure;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemoryCap;
  jpeg_mem_src(&cinfo, static_cast<const unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (!SizeAllowed(cinfo.image_width, cinfo.image_height)) {
    failure = ImageError::kTooLarge;
    std::longjmp(errors.jump, 1);
  }
  budget.pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
  cinfo.progress = &budget.mgr;

  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  // A progressive picture's scans are all read here; a sequential one's with its rows below.
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != cinfo.image_width || cinfo.output_height != cinfo.image_height ||
      cinfo.output_components != 4) {
    std::longjmp(errors.jump, 1);
  }
  if (!Allocate(out, cinfo.output_width, cinfo.output_height)) {
    failure = ImageError::kNoMemory;
    std::longjmp(errors.jump, 1);
  }
  JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                          cinfo.output_width * 4, 1)
                            : nullptr;
  while (cinfo.output_scanline < cinfo.output_height) {
    const JDIMENSION y = cinfo.output_scanline;
    uint32_t* row = out->pixels.data() + static_cast<size_t>(y) * out->width;
    if (!cmyk) {
      JSAMPROW target = reinterpret_cast<JSAMPROW>(row);
      jpeg_read_scanlines(&cinfo, &target, 1);
      continue;
    }
    jpeg_read_scanlines(&cinfo, cmykRow, 1);
    // Adobe writes CMYK inverted: each byte is already 255 minus the ink.
    const JSAMPLE* s = cmykRow[0];
    for (JDIMENSION x = 0; x < cinfo.output_width; ++x, s += 4) {
      const uint32_t k = s[3];
      const uint32_t r = s[0] * k / 255, g = s[1] * k / 255, b = s[2] * k / 255;
      row[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ImageError::kOk;
}

ImageError DecodeImage(const void* data, size_t size, Image* out, ImageFormat format) noexcept {
  if (format == ImageFormat::kUnknown) format = DetectImageFormat(data, size);
  switch (format) {
    case ImageFormat::kPng: return DecodePng(data, size, out);
    case ImageFormat::kJpeg: return DecodeJpeg(data, size, out);
    case ImageFormat::kUnknown: break;
  }
  Clear(out);
  return ImageError::kUnknownFormat;
}

ImageError EncodePng(const Image& image, std::string* out) noexcept {
  out->clear();
  if (image.empty() || !SizeAllowed(image.width, image.height) ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    return ImageError::kCorrupt;
  }
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return ImageError::kCorrupt;
  }
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    png_image_free(&png);
    return ImageError::kNoMemory;
  }
  if (!png_image_write_to_memory(&png, out->data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    out->clear();
    return ImageError::kCorrupt;
  }
  out->resize(size);
  return ImageError::kOk;
}

ImageError EncodeJpeg(const Image& image, int quality, std::string* out) noexcept {
  out->clear();
  if (image.empty() || !SizeAllowed(image.width, image.height) ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height || quality < 1 || quality > 100) {
    return ImageError::kCorrupt;
  }
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  std::memset(&cinfo, 0, sizeof cinfo);
  InstallJpegErrors(&errors);
  cinfo.err = &errors.mgr;
  unsigned char* buffer = nullptr;  // malloc'ed by jpeg_mem_dest
  unsigned long length = 0;
  volatile ImageError failure = ImageError::kCorrupt;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    out->clear();
    return failure;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, image.width * 3, 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint32_t* src = image.pixels.data() + static_cast<size_t>(cinfo.next_scanline) * image.width;
    JSAMPLE* d = row[0];
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t p = src[x], a = p >> 24;
      // Over white: c * a + 255 * (1 - a).
      for (int shift : {16, 8, 0}) *d++ = static_cast<JSAMPLE>((((p >> shift) & 0xFF) * a + 255 * (255 - a) + 127) / 255);
    }
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  try {
    out->assign(reinterpret_cast<const char*>(buffer), length);
  } catch (const std::bad_alloc&) {
    failure = ImageError::kNoMemory;
  }
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out->empty() ? failure : ImageError::kOk;
}

namespace {

// The source pixels one target pixel covers along one axis, with the covered fraction of each.
struct Span {
  uint32_t first = 0;
  std::vector<double> weights;
};

std::vector<Span> Spans(uint32_t source, uint32_t target) {
  std::vector<Span> spans(target);
  const double step = static_cast<double>(source) / target;
  for (uint32_t i = 0; i < target; ++i) {
    const double from = i * step, to = (i + 1) * step;
    uint32_t first = static_cast<uint32_t>(from);
    uint32_t last = static_cast<uint32_t>(to);
    if (last >= source) last = source - 1;
    if (first > last) first = last;
    spans[i].first = first;
    for (uint32_t s = first; s <= last; ++s) {
      const double lo = s > from ? s : from;
      const double hi = s + 1.0 < to ? s + 1.0 : to;
      spans[i].weights.push_back(hi > lo ? hi - lo : 0.0);
    }
  }
  return spans;
}

}  // namespace

Image ScaleImage(const Image& source, uint32_t width, uint32_t height) {
  Image result;
  if (source.empty() || source.pixels.size() != static_cast<size_t>(source.width) * source.height ||
      !SizeAllowed(width, height)) {
    return result;
  }
  const std::vector<Span> xs = Spans(source.width, width), ys = Spans(source.height, height);
  result.width = width;
  result.height = height;
  result.pixels.resize(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      double total = 0, alpha = 0, r = 0, g = 0, b = 0;
      for (size_t j = 0; j < ys[y].weights.size(); ++j) {
        const uint32_t* row = source.pixels.data() + static_cast<size_t>(ys[y].first + j) * source.width;
        for (size_t i = 0; i < xs[x].weights.size(); ++i) {
          const double w = ys[y].weights[j] * xs[x].weights[i];
          const uint32_t p = row[xs[x].first + i];
          const double a = w * (p >> 24);
          total += w;
          alpha += a;
          r += a * ((p >> 16) & 0xFF);
          g += a * ((p >> 8) & 0xFF);
          b += a * (p & 0xFF);
        }
      }
      uint32_t pixel = 0;
      if (alpha > 0 && total > 0) {
        auto channel = [](double v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
        pixel = (channel(alpha / total) << 24) | (channel(r / alpha) << 16) | (channel(g / alpha) << 8) | channel(b / alpha);
      }
      result.pixels[static_cast<size_t>(y) * width + x] = pixel;
    }
  }
  return result;
}

}  // namespace qorvin
