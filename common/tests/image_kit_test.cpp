// The image kit: PNG and JPEG pictures decode into the pixels they hold, damaged, truncated,
// oversized and foreign files are refused with the right error, scaling averages what it
// covers, icon files load in the shell's own icon loader, and the shortcut icon maker finds its
// two resource pictures.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

#include "icon_file.h"
#include "image.h"
#include "shortcut_icon_maker.h"
#include "test_paths.h"
#include "whole_file.h"

using namespace qorvin;
using namespace qorvin::testing;

namespace {

// Each channel is expected in 0..255; nothing is masked, so a larger value would spill into the
// next channel up.
uint32_t Argb(uint32_t a, uint32_t r, uint32_t g, uint32_t b) { return (a << 24) | (r << 16) | (g << 8) | b; }

// A picture with a colour gradient and an alpha ramp, so any channel mix-up shows.
Image Gradient(uint32_t w, uint32_t h, bool opaque) {
  Image image;
  image.width = w;
  image.height = h;
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      // Alpha runs from 0 at x = 0 to 255 at x = w - 1, so a non-opaque picture needs w of at
      // least 2. Red uses w as its divisor and stops short of 255: with w = 20, x = 19 gives red
      // 242 and alpha 255. Blue is always 200.
      image.pixels.push_back(Argb(opaque ? 255 : (x * 255) / (w - 1), (x * 255) / w, (y * 255) / h, 200));
    }
  }
  return image;
}

// PNG chunk layout: a 4-byte big-endian length of the data only, the 4-character type, the data,
// then a CRC-32 taken over type and data but not the length.
std::string Chunk(const char* type, const std::string& data) {
  std::string out;
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((data.size() >> shift) & 0xFF));
  const std::string body = std::string(type, 4) + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((crc >> shift) & 0xFF));
  return out;
}

std::string Be32(uint32_t v) {
  std::string s;
  for (int shift : {24, 16, 8, 0}) s.push_back(static_cast<char>((v >> shift) & 0xFF));
  return s;
}

// An 8-bit greyscale PNG written by hand, not by the kit's own encoder.
std::string GreyPng(uint32_t w, uint32_t h, uint32_t claimed_w = 0, uint32_t claimed_h = 0) {
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    // Each row starts with filter byte 0 (no filtering), followed by grey values x * 16 + y cut to
    // one byte.
    raw.push_back(0);
    for (uint32_t x = 0; x < w; ++x) raw.push_back(static_cast<char>((x * 16 + y) & 0xFF));
  }
  // compressBound gives zlib's worst-case output size; the buffer is then trimmed to the size
  // compress actually reports.
  std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
           static_cast<uLong>(raw.size()));
  packed.resize(packedSize);
  // A claimed size of 0 means use the real one; a nonzero claim lets the header disagree with the
  // pixel data, for the too-large and short-data cases.
  std::string ihdr = Be32(claimed_w ? claimed_w : w) + Be32(claimed_h ? claimed_h : h);
  // Bit depth 8, colour type 0 (greyscale), default compression and filter method, no interlace.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", packed) + Chunk("IEND", "");
}

// A greyscale JPEG written through libjpeg directly.
std::string GreyJpeg(uint32_t w, uint32_t h) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // jpeg_mem_dest allocates the output buffer itself; it is copied into the string and released
  // with free once compression is finished.
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  // libjpeg's defaults depend on in_color_space, so the colour space must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(w, 0x80);
  while (cinfo.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), length);
  free(buffer);
  return out;
}

// A progressive greyscale JPEG (libjpeg's own scan script) of flat bands, whose last scan (a few
// bytes: the bands leave the fine detail empty) is repeated `repeats` more times before the end:
// every scan is valid to read, and each is another pass over the picture's coefficients.
std::string ProgressiveJpeg(uint32_t w, uint32_t h, size_t repeats) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr errors;
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = 1;
  cinfo.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  // Called after jpeg_set_defaults, this replaces the single baseline scan with libjpeg's
  // progressive scan script.
  jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(w);
  while (cinfo.next_scanline < h) {
    // Bands 64 columns wide, 8 grey levels apart: a width of 1024 gives 16 bands, from 0x40 up to
    // 0xB8.
    for (uint32_t x = 0; x < w; ++x) row[x] = static_cast<unsigned char>(0x40 + (x / 64) * 8);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), length);
  free(buffer);
  size_t lastScan = std::string::npos;
  // Scans for the start-of-scan marker (FF DA) and keeps the last one found; it starts at offset 2
  // to skip the start-of-image marker.
  for (size_t i = 2; i + 1 < out.size(); ++i) {
    if (static_cast<unsigned char>(out[i]) == 0xFF && static_cast<unsigned char>(out[i + 1]) == 0xDA) lastScan = i;
  }
  // The final two bytes are the end-of-image marker, so the copied scan runs from the last scan
  // marker up to, but not including, that marker.
  const std::string scan = out.substr(lastScan, out.size() - 2 - lastScan);  // up to the end marker
  std::string repeated;
  for (size_t i = 0; i < repeats; ++i) repeated += scan;
  // The repeats go in before the end marker, so the file still ends with it.
  return out.insert(out.size() - 2, repeated);
}

std::string ColourJpeg(uint32_t w, uint32_t h) {
  std::string out;
  EXPECT_EQ(EncodeJpeg(Gradient(w, h, true), 90, &out), ImageError::kOk);
  return out;
}

std::string ColourPng(uint32_t w, uint32_t h) {
  std::string out;
  // The non-opaque gradient makes the alpha ramp part of the PNG under test.
  EXPECT_EQ(EncodePng(Gradient(w, h, false), &out), ImageError::kOk);
  return out;
}

// Rewrites the size in the first baseline frame header of a JPEG.
std::string WithJpegSize(std::string jpeg, uint16_t w, uint16_t h) {
  // Looks for a baseline frame header (FF C0), whose layout is marker, 2-byte length, 1-byte
  // precision, then height and width big-endian; the i + 9 bound keeps offset i + 8 inside the
  // string.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      jpeg[i + 5] = static_cast<char>(h >> 8);
      jpeg[i + 6] = static_cast<char>(h & 0xFF);
      jpeg[i + 7] = static_cast<char>(w >> 8);
      jpeg[i + 8] = static_cast<char>(w & 0xFF);
      return jpeg;
    }
  }
  // Only baseline frame headers are matched, so a progressive JPEG gets this failure.
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

std::string Garbage(size_t n) {
  std::string s(n, '\0');
  // Deterministic filler with no valid signature; for example, i = 0 gives 13 >> 3 = 1.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919 + 13) >> 3);
  return s;
}

// Expected outcome of one decode: on any failure, width and height are 0, so no pixels are
// expected either.
struct DecodeCase {
  const char* name;
  std::string bytes;
  ImageError error;
  uint32_t width, height;
};

}  // namespace

TEST(ImageKit, DecodesValidPicturesAndRefusesBrokenOnes) {
  const std::string png = ColourPng(20, 12);
  const std::string jpeg = ColourJpeg(24, 16);
  // The 4096 and 4097 cases bracket the largest allowed side. Cutting 12 bytes removes exactly the
  // empty IEND chunk (length, type and CRC). The 20-byte cut keeps the 8-byte signature and only
  // part of IHDR. The "too many bytes" input is the bound plus 8 bytes.
  const DecodeCase cases[] = {
      {"PNG with alpha", png, ImageError::kOk, 20, 12},
      {"greyscale PNG", GreyPng(7, 5), ImageError::kOk, 7, 5},
      {"colour JPEG", jpeg, ImageError::kOk, 24, 16},
      {"greyscale JPEG", GreyJpeg(9, 9), ImageError::kOk, 9, 9},
      {"largest allowed side", GreyPng(4096, 1), ImageError::kOk, 4096, 1},
      {"PNG cut in half", png.substr(0, png.size() / 2), ImageError::kCorrupt, 0, 0},
      {"PNG cut inside its header", png.substr(0, 20), ImageError::kCorrupt, 0, 0},
      {"PNG with all its pixels but no end chunk", png.substr(0, png.size() - 12), ImageError::kOk, 20, 12},
      {"PNG claiming 100000 x 100000", GreyPng(4, 4, 100000, 100000), ImageError::kTooLarge, 0, 0},
      {"PNG claiming 4097 x 1", GreyPng(4, 1, 4097, 1), ImageError::kTooLarge, 0, 0},
      {"PNG whose data is short of its header", GreyPng(4, 4, 64, 64), ImageError::kCorrupt, 0, 0},
      {"JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), ImageError::kCorrupt, 0, 0},
      {"JPEG cut after its tables", jpeg.substr(0, 200), ImageError::kCorrupt, 0, 0},
      {"JPEG claiming 65000 x 65000", WithJpegSize(jpeg, 65000, 65000), ImageError::kTooLarge, 0, 0},
      {"JPEG claiming 4097 x 16", WithJpegSize(jpeg, 4097, 16), ImageError::kTooLarge, 0, 0},
      {"PNG signature then garbage", std::string("\x89PNG\r\n\x1a\n", 8) + Garbage(300), ImageError::kCorrupt, 0, 0},
      {"JPEG start then garbage", std::string("\xFF\xD8\xFF", 3) + Garbage(300), ImageError::kCorrupt, 0, 0},
      {"garbage", Garbage(500), ImageError::kUnknownFormat, 0, 0},
      {"empty", std::string(), ImageError::kUnknownFormat, 0, 0},
      {"too many bytes", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(kMaxImageBytes, '\0'),
       ImageError::kTooLarge, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    Image image;
    image.width = 99;  // a failure must leave the image empty
    // gtest builds the streamed message only when the check fails, so the second decode runs only
    // to name the error actually returned.
    EXPECT_EQ(DecodeImage(c.bytes.data(), c.bytes.size(), &image), c.error)
        << c.name << ": " << ImageErrorName(DecodeImage(c.bytes.data(), c.bytes.size(), &image));
    EXPECT_EQ(image.width, c.width) << c.name;
    EXPECT_EQ(image.height, c.height) << c.name;
    // A successful decode holds exactly width * height pixels; a failed one holds none.
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(c.width) * c.height) << c.name;
  }
}

// A JPEG within the input limits cannot cost more than its scan budget: one of thousands of
// repeated scans is refused at once, while an ordinary progressive picture decodes.
TEST(ImageKit, AJpegOfEndlessScansIsRefusedWithinItsBudget) {
  Image image;
  const std::string normal = ProgressiveJpeg(1024, 1024, 0);
  EXPECT_EQ(DecodeImage(normal.data(), normal.size(), &image), ImageError::kOk);
  EXPECT_EQ(image.width, 1024u);
  const std::string bomb = ProgressiveJpeg(1024, 1024, 20000);
  // The bomb stays within a quarter of the byte limit, so refusing it has to come from the scan
  // budget and not the input-size check.
  ASSERT_LE(bomb.size(), kMaxImageBytes / 4);
  // GetTickCount is unsigned, so the subtraction stays right across a counter wrap.
  const DWORD start = GetTickCount();
  EXPECT_EQ(DecodeImage(bomb.data(), bomb.size(), &image), ImageError::kTooLarge);
  EXPECT_LT(GetTickCount() - start, 2000u) << bomb.size() << " bytes";
  // The image still holds the normal decode's 1024 x 1024 pixels going in, so this shows that a
  // failed decode clears it.
  EXPECT_TRUE(image.empty());
}

TEST(ImageKit, PngKeepsEveryPixelAndJpegComesClose) {
  const Image original = Gradient(20, 12, false);
  std::string png;
  ASSERT_EQ(EncodePng(original, &png), ImageError::kOk);
  Image back;
  ASSERT_EQ(DecodeImage(png.data(), png.size(), &back), ImageError::kOk);
  // The PNG round trip is exact, alpha ramp included.
  EXPECT_EQ(back.pixels, original.pixels);

  const Image opaque = Gradient(32, 32, true);
  std::string jpeg;
  ASSERT_EQ(EncodeJpeg(opaque, 95, &jpeg), ImageError::kOk);
  ASSERT_EQ(DecodeImage(jpeg.data(), jpeg.size(), &back), ImageError::kOk);
  ASSERT_EQ(back.pixels.size(), opaque.pixels.size());
  int worst = 0;
  for (size_t i = 0; i < back.pixels.size(); ++i) {
    // JPEG carries no alpha, so every decoded pixel comes back fully opaque.
    EXPECT_EQ(back.pixels[i] >> 24, 255u);
    for (int shift : {16, 8, 0}) {
      const int d = static_cast<int>((back.pixels[i] >> shift) & 0xFF) - static_cast<int>((opaque.pixels[i] >> shift) & 0xFF);
      worst = std::max(worst, std::abs(d));
    }
  }
  // Quality 95 is lossy; every colour channel of every pixel must land within 15 levels of the
  // original.
  EXPECT_LT(worst, 16);

  Image grey;
  const std::string g = GreyPng(3, 2);
  ASSERT_EQ(DecodeImage(g.data(), g.size(), &grey), ImageError::kOk);
  // The value 33 comes from x = 2, y = 1, which shows at takes the column first.
  EXPECT_EQ(grey.at(2, 1), Argb(255, 33, 33, 33));  // grey level 2 * 16 + 1 in all three channels
}

TEST(ImageKit, ScalingAveragesTheCoveredAreaWeightedByAlpha) {
  Image checker;
  checker.width = checker.height = 4;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) checker.pixels.push_back(((x + y) % 2) ? Argb(255, 200, 0, 100) : Argb(255, 0, 100, 0));
  Image half = ScaleImage(checker, 2, 2);
  ASSERT_EQ(half.pixels.size(), 4u);
  for (uint32_t p : half.pixels) EXPECT_EQ(p, Argb(255, 100, 50, 50));

  // A transparent pixel lends no colour, only transparency.
  Image pair;
  pair.width = 2;
  pair.height = 1;
  // Weighting by alpha leaves only the opaque red as colour, while the alpha itself averages (255
  // + 0) / 2 = 127.5, which comes out as 128.
  pair.pixels = {Argb(255, 255, 0, 0), Argb(0, 0, 0, 255)};
  Image one = ScaleImage(pair, 1, 1);
  ASSERT_EQ(one.pixels.size(), 1u);
  EXPECT_EQ(one.pixels[0], Argb(128, 255, 0, 0));

  Image dot;
  dot.width = dot.height = 1;
  dot.pixels = {Argb(255, 1, 2, 3)};
  // Scaling up a single pixel to 3 x 5 repeats it across all 15 places.
  Image big = ScaleImage(dot, 3, 5);
  EXPECT_EQ(big.pixels, std::vector<uint32_t>(15, Argb(255, 1, 2, 3)));

  // A zero target side, a 5000-wide target and an empty source each yield an empty image.
  EXPECT_TRUE(ScaleImage(dot, 0, 5).empty());
  EXPECT_TRUE(ScaleImage(dot, 5000, 5).empty());
  EXPECT_TRUE(ScaleImage(Image(), 5, 5).empty());
}

TEST(ImageKit, IconFilesLoadInTheSystemIconLoader) {
  ScratchDir dir(L"img");
  const std::wstring ico = dir / L"game.ico";
  ASSERT_EQ(SaveIconFile(ico.c_str(), Gradient(60, 40, false)), ImageError::kOk);
  std::string bytes;
  ASSERT_EQ(ReadWholeFile(ico.c_str(), 1 << 20, &bytes), 0u);
  // A 6-byte icon directory header plus three 16-byte entries.
  ASSERT_GE(bytes.size(), 6u + 3 * 16);
  EXPECT_EQ(bytes[2], 1);  // type icon
  EXPECT_EQ(bytes[4], 3);  // three pictures
  // Each entry's one-byte width sits at 6 + 16 * n; the directory lists 48, 32 and 16 in that
  // order, all made from a 60 x 40 source.
  EXPECT_EQ(static_cast<unsigned char>(bytes[6]), 48);
  EXPECT_EQ(static_cast<unsigned char>(bytes[6 + 16]), 32);
  EXPECT_EQ(static_cast<unsigned char>(bytes[6 + 32]), 16);
  for (int side : {48, 16}) {
    // With LR_LOADFROMFILE and an explicit size, the shell picks an entry from the file; both the
    // largest and the smallest size must load.
    HICON icon = static_cast<HICON>(LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, side, side, LR_LOADFROMFILE));
    EXPECT_NE(icon, nullptr) << side;
    if (icon) DestroyIcon(icon);
  }
  std::vector<Image> none;
  // An empty picture list and a 300-pixel-wide picture are both refused as kCorrupt; an icon
  // directory entry holds each side in a single byte.
  EXPECT_EQ(EncodeIco(none, &bytes), ImageError::kCorrupt);
  EXPECT_EQ(EncodeIco({Gradient(300, 2, true)}, &bytes), ImageError::kCorrupt);
}

TEST(ImageKit, ShortcutIconMakerUsesItsResourcesAndConvertsPictures) {
  // Built over this test program's own module, whose resources hold the frame and mask pictures.
  const ShortcutIconMaker maker(GetModuleHandleW(nullptr));
  ASSERT_TRUE(maker.ready());
  EXPECT_EQ(maker.frame().width, 50u);
  EXPECT_EQ(maker.frame().height, 50u);
  ASSERT_EQ(maker.mask().width, 48u);
  // Mask alpha is 0 at the corner and 255 at the centre of its 48 pixels.
  EXPECT_EQ(maker.mask().at(0, 0) >> 24, 0u);      // rounded corner: clipped
  EXPECT_EQ(maker.mask().at(24, 24) >> 24, 255u);  // middle: shown
  EXPECT_TRUE(ShortcutIconMaker::Get().ready());   // this program holds the code and the resources

  ScratchDir dir(L"img");
  ASSERT_TRUE(WriteFileBytes(dir / L"1.png", ColourPng(48, 48)));
  ASSERT_TRUE(WriteFileBytes(dir / L"2.jpg", ColourJpeg(48, 48)));
  ASSERT_TRUE(WriteFileBytes(dir / L"bad.png", Garbage(100)));
  EXPECT_TRUE(maker.MakeIcon((dir / L"1.png").c_str(), (dir / L"a.ico").c_str()));
  EXPECT_TRUE(maker.MakeIcon((dir / L"2.jpg").c_str(), (dir / L"b.ico").c_str()));
  EXPECT_FALSE(maker.MakeIcon((dir / L"bad.png").c_str(), (dir / L"c.ico").c_str()));
  EXPECT_FALSE(maker.MakeIcon((dir / L"missing.png").c_str(), (dir / L"d.ico").c_str()));
  // A failed conversion leaves no output file behind.
  EXPECT_EQ(GetFileAttributesW((dir / L"c.ico").c_str()), INVALID_FILE_ATTRIBUTES);
  // An icon already made is used as it is.
  ASSERT_TRUE(WriteFileBytes(dir / L"e.ico", "kept"));
  // An existing target is accepted without decoding the source, so even the garbage PNG succeeds
  // and the file's bytes stay as they were.
  EXPECT_TRUE(maker.MakeIcon((dir / L"bad.png").c_str(), (dir / L"e.ico").c_str()));
  std::string kept;
  ASSERT_TRUE(ReadFileBytes(dir / L"e.ico", &kept));
  EXPECT_EQ(kept, "kept");

  // kernel32 holds none of the maker's resources, so this maker is not ready and refuses to make
  // icons.
  const ShortcutIconMaker without(GetModuleHandleW(L"kernel32.dll"));
  EXPECT_FALSE(without.ready());
  EXPECT_FALSE(without.MakeIcon((dir / L"1.png").c_str(), (dir / L"f.ico").c_str()));
}

TEST(ImageKit, FilesAboveTheBoundAreNotRead) {
  ScratchDir dir(L"img");
  std::string big = ColourPng(8, 8);
  // The bytes start as a valid PNG, so the refusal can only come from the file being one byte over
  // the bound.
  big.resize(kMaxImageBytes + 1, '\0');
  ASSERT_TRUE(WriteFileBytes(dir / L"big.png", big));
  Image image;
  EXPECT_EQ(LoadImageFile((dir / L"big.png").c_str(), &image), ImageError::kTooLarge);
  EXPECT_EQ(LoadImageFile((dir / L"none.png").c_str(), &image), ImageError::kIo);
  // Neither the too-large file nor the missing one leaves any pixels in the image.
  EXPECT_TRUE(image.empty());
}
