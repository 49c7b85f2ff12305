// The native JPEG and PNG codecs against the image library's own, byte for
// byte, on a corpus made here: libpng and libjpeg write the kinds of file the
// image library's writer cannot (palettes, tRNS, grey+alpha, 1 to 16 bits,
// interlacing, CMYK and YCCK, every chroma subsampling, restart markers,
// progressive scans, EXIF blocks), cv::imwrite the rest.
#include "formats/images/image_codecs.hpp"

#include <jpeglib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "formats/images/image_codec_parts.hpp"
#include "tests/support/files.hpp"

using namespace tulvane;

namespace {

using test_support::TempDir;

// Same size, type and bytes; or both without an image.
bool identical(const cv::Mat& a, const cv::Mat& b) {
  // Empty images are settled first, because they have no rows to compare. One empty image against
  // a filled one is a mismatch.
  if (a.empty() || b.empty()) return a.empty() && b.empty();
  if (a.size() != b.size() || a.type() != b.type()) return false;
  // Counts pixel bytes without the padding a cv::Mat may keep at the end of a row. Rows are
  // compared one by one for the same reason: two equal images can have different strides.
  const size_t rowBytes = size_t(a.cols) * a.elemSize();
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0) return false;
  return true;
}

const char* modeName(ReadMode mode) {
  switch (mode) {
    case ReadMode::colour:
      return "colour";
    case ReadMode::grey:
      return "grey";
    case ReadMode::unchanged:
      return "unchanged";
  }
  return "?";
}

const char* decodeName(NativeDecode d) {
  switch (d) {
    case NativeDecode::decoded:
      return "decoded";
    case NativeDecode::unreadable:
      return "unreadable";
    case NativeDecode::notHandled:
      return "notHandled";
  }
  return "?";
}

constexpr ReadMode allModes[] = {ReadMode::colour, ReadMode::grey, ReadMode::unchanged};

// A deterministic byte stream: smooth gradients with noise, so that the
// lossy files have both flat parts and detail.
struct Bytes {
  // Moves on with each byte drawn, so a file's content depends on the seed and on the order of the
  // calls. An extra draw in a writer changes everything after it.
  uint32_t state;
  uint8_t next() {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on every platform. The
    // top byte is returned because the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    return uint8_t(state >> 24);
  }
};

// The gradient rises by 255 across the width and by 97 down the height, with channels 61 apart,
// and noise adds 0 to 31. The sum wraps at 256: the last column of the top row in channel 1 gives
// 255 + 61 = 316, which becomes 60 before noise.
uint8_t sample(Bytes& noise, int x, int y, int c, int width, int height) {
  // The lower limit of 1 avoids a division by zero for images one pixel wide or high.
  const int base = (x * 255 / std::max(1, width - 1) + y * 97 / std::max(1, height - 1) + 61 * c);
  return uint8_t((base + (noise.next() & 31)) & 0xFF);
}

// ---- PNG files written with libpng -------------------------------------------------------

struct PngKind {
  const char* name;
  int width, height;
  int colourType;
  // Bits per channel, or per palette index for palette images.
  int bitDepth;
  bool interlaced;
  bool transparency;    // a tRNS chunk
  int exifOrientation;  // 0: no eXIf chunk
};

// Declared ahead because writePng needs it before its definition below. The default argument
// stands here and must not be repeated there.
std::vector<uint8_t> tiffBlock(bool intel, int orientation, uint32_t firstDirectory = 8);

// Returns void because the ASSERT macros leave the function with a plain return. Kinds and seeds
// fully determine the pixels, so the same arguments give the same image.
void writePng(const std::string& path, const PngKind& kind, uint32_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a fatal error by jumping back to this point with a nonzero value, which then
  // fails the assertion.
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, file);
  png_set_IHDR(png, info, kind.width, kind.height, kind.bitDepth, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  Bytes noise{seed};
  std::vector<png_color> palette;
  std::vector<png_byte> alphas;
  png_color_16 transparentColour{};
  if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
    // One entry for each index the bit depth can express, 16 for 4 bits. The pixel bytes below are
    // arbitrary, so a shorter palette would leave some of them pointing past its end.
    palette.resize(size_t(1) << kind.bitDepth);
    for (png_color& c : palette) c = {noise.next(), noise.next(), noise.next()};
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (kind.transparency) {
      // Covers just over half of the palette, 129 of 256 entries or 9 of 16. PNG treats the
      // entries without an alpha as opaque, so both sorts occur in one file.
      alphas.resize(palette.size() / 2 + 1);
      for (png_byte& a : alphas) a = noise.next();
      png_set_tRNS(png, info, alphas.data(), int(alphas.size()), nullptr);
    }
  } else if (kind.transparency) {
    // The largest sample value at this depth. For 8 bits the transparent colour is red 85, green
    // 127, blue 51, and grey 85; deriving it from the depth keeps it in range for 16 bits too.
    const int top = (1 << kind.bitDepth) - 1;
    transparentColour.red = png_uint_16(top / 3);
    transparentColour.green = png_uint_16(top / 2);
    transparentColour.blue = png_uint_16(top / 5);
    transparentColour.gray = png_uint_16(top / 3);
    png_set_tRNS(png, info, nullptr, 0, &transparentColour);
  }
  std::vector<uint8_t> exif;
  // A PNG's eXIf chunk holds the bare TIFF block, without the Exif prefix that exifMarker adds for
  // JPEG.
  if (kind.exifOrientation != 0) {
    exif = tiffBlock(true, kind.exifOrientation);
    png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
  }
  // Writes the chunks that come before the pixels, so palette, transparency and eXIf have to be
  // set by now.
  png_write_info(png, info);
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  std::vector<std::vector<uint8_t>> rows(kind.height, std::vector<uint8_t>(rowBytes));
  for (int y = 0; y < kind.height; ++y) {
    for (size_t i = 0; i < rowBytes; ++i) {
      // The pixel in which byte i begins: with 8-bit RGB, byte 7 gives 56 / 24 = 2. Below 8 bits
      // one byte fills several pixels, so with 1-bit grey byte 2 starts at x = 16 and its bits
      // become the pixels.
      const int x = int(i * 8 / (size_t(kind.bitDepth) * channels));
      rows[y][i] = sample(noise, x, y, int(i % channels), kind.width, kind.height);
    }
    // Some pixels of the transparent colour, where there is one.
    if (kind.transparency && kind.colourType != PNG_COLOR_TYPE_PALETTE && kind.bitDepth == 8 &&
        y % 3 == 0) {
      // Sets the first pixel of every third row, so row 0 alone already gives the decoder a
      // matching pixel, even in a small image.
      uint8_t* p = rows[y].data();
      if (kind.colourType == PNG_COLOR_TYPE_RGB) {
        p[0] = uint8_t(transparentColour.red), p[1] = uint8_t(transparentColour.green);
        p[2] = uint8_t(transparentColour.blue);
      } else {
        p[0] = uint8_t(transparentColour.gray);
      }
    }
  }
  std::vector<png_bytep> pointers;
  // png_write_image takes the whole image at once and makes the interlacing passes itself, which
  // is why all rows are built before it is called.
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// ---- JPEG files written with libjpeg -----------------------------------------------------

struct JpegKind {
  const char* name;
  int width, height;
  int components;    // 1 grey, 3 colour, 4 CMYK
  int lumaH, lumaV;  // sampling factors of the first component: 2,2 is 4:2:0
  bool progressive;
  int restartRows;                         // 0: no restart markers
  bool ycck;                               // four components stored as YCCK
  std::vector<std::vector<uint8_t>> app1;  // APP1 markers, in order
};

// The settings below depend on their order, since several libjpeg calls reset what earlier ones
// chose.
void writeJpeg(const std::string& path, const JpegKind& kind, uint32_t seed) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  jpeg_compress_struct c;
  jpeg_error_mgr errors;
  // The error handler has to be in place before the compressor is created, because creation itself
  // can report an error.
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, file);
  c.image_width = JDIMENSION(kind.width);
  c.image_height = JDIMENSION(kind.height);
  c.input_components = kind.components;
  // jpeg_set_defaults derives the file's colour space from this value, so it has to be set first.
  c.in_color_space = kind.components == 1   ? JCS_GRAYSCALE
                     : kind.components == 3 ? JCS_RGB
                                            : JCS_CMYK;
  jpeg_set_defaults(&c);
  // Has to come before the sampling factors are set, because jpeg_set_colorspace fills in factors
  // of its own.
  if (kind.components == 4) jpeg_set_colorspace(&c, kind.ycck ? JCS_YCCK : JCS_CMYK);
  jpeg_set_quality(&c, 88, TRUE);
  c.comp_info[0].h_samp_factor = kind.lumaH;
  c.comp_info[0].v_samp_factor = kind.lumaV;
  // The fourth component of a YCCK file is included, so with 2,2 for the first component the other
  // three are all stored at half width and half height.
  for (int k = 1; k < c.num_components; ++k)
    c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
  // Builds the list of scans from the components and colour space chosen above, so it has to
  // follow them.
  if (kind.progressive) jpeg_simple_progression(&c);
  // Counts rows of coding units, not of pixels. With 2,2 sampling a unit is 16 pixels high, so 1
  // puts a restart interval on every 16 pixel rows, four of them in an image 64 high.
  c.restart_in_rows = kind.restartRows;
  jpeg_start_compress(&c, TRUE);
  // libjpeg takes extra markers between the start of compression and the first scanline, and at no
  // other time.
  for (const std::vector<uint8_t>& marker : kind.app1)
    jpeg_write_marker(&c, JPEG_APP0 + 1, marker.data(), unsigned(marker.size()));
  Bytes noise{seed};
  std::vector<uint8_t> row(size_t(kind.width) * kind.components);
  for (int y = 0; y < kind.height; ++y) {
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = sample(noise, int(i / kind.components), y, int(i % kind.components), kind.width,
                      kind.height);
    JSAMPROW pointer = row.data();
    jpeg_write_scanlines(&c, &pointer, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(file);
}

// "Exif\0\0" and a TIFF block whose first directory holds a make string and
// the orientation (none when 0), in either byte order.
std::vector<uint8_t> tiffBlock(bool intel, int orientation, uint32_t firstDirectory) {
  // The two letters announce the byte order of all numbers that follow; u16 and u32 below write in
  // that same order.
  std::vector<uint8_t> b = {intel ? uint8_t('I') : uint8_t('M'),
                            intel ? uint8_t('I') : uint8_t('M')};
  auto u16 = [&](unsigned v) {
    if (intel)
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
    else
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
  };
  auto u32 = [&](uint32_t v) {
    if (intel)
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else
      b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  u16(0x2A);
  // The header is 8 bytes long, so 8 puts the directory right behind it. 12 leaves four bytes,
  // filled with zeros, between the two.
  u32(firstDirectory);
  while (b.size() < firstDirectory) b.push_back(0);
  const unsigned entries = orientation != 0 ? 2 : 1;
  u16(entries);
  // Where the make string will start: after the entries of 12 bytes each and the 4-byte link. With
  // two entries and the directory at 8 this is 10 + 24 + 4 = 38, and the whole block is 44 bytes.
  const uint32_t makeAt = uint32_t(b.size() + 12 * entries + 4);
  // Six bytes do not fit in an entry's 4-byte value field, so the field holds the string's offset
  // instead.
  u16(0x010F), u16(2), u32(6), u32(makeAt);  // make: "Orm\0sk"
  // A single 16-bit value sits in the first two bytes of the value field; the zero after it fills
  // the entry up to 12 bytes.
  if (orientation != 0) u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0);
  u32(0);  // no next directory
  b.insert(b.end(), {'O', 'r', 'm', 0, 's', 'k'});
  return b;
}

// Offsets inside the TIFF block count from its own first byte, so they stay right behind the
// 6-byte prefix.
std::vector<uint8_t> exifMarker(bool intel, int orientation, uint32_t firstDirectory = 8) {
  std::vector<uint8_t> m = {'E', 'x', 'i', 'f', 0, 0};
  const std::vector<uint8_t> tiff = tiffBlock(intel, orientation, firstDirectory);
  m.insert(m.end(), tiff.begin(), tiff.end());
  return m;
}

// Calls the native decoder directly, so a file it declines shows up as notHandled instead of being
// read some other way. The stream is opened and closed here; a file that cannot be opened counts
// as unreadable.
NativeDecode decodeFile(const std::string& path, bool jpeg, ReadMode mode, cv::Mat& image) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return NativeDecode::unreadable;
  const NativeDecode result = jpeg ? decodeJpeg(file, mode, image) : decodePng(file, mode, image);
  std::fclose(file);
  return result;
}

// The file read in every mode: readImage equals cv::imread, and the native
// decoder answers `expected` (so that a file meant for it is not silently
// passed on to the codec module).
void expectAsImageLibrary(const std::string& path, bool jpeg, NativeDecode expected, ReadMode only,
                          bool onlyOne) {
  for (const ReadMode mode : allModes) {
    // The mode in only matters when onlyOne is set; otherwise all three modes are tried.
    if (onlyOne && mode != only) continue;
    SCOPED_TRACE(modeName(mode));
    const cv::Mat reference = cv::imread(path, readFlag(mode));
    const cv::Mat ours = readImage(path, mode);
    EXPECT_TRUE(identical(ours, reference))
        << ours.cols << "x" << ours.rows << " type " << ours.type() << " against " << reference.cols
        << "x" << reference.rows << " type " << reference.type();
    cv::Mat native;
    const NativeDecode result = decodeFile(path, jpeg, mode, native);
    // Compares names instead of enum values so that a failure prints which outcome came back.
    EXPECT_STREQ(decodeName(result), decodeName(expected));
    // A decoded image has to match the reference, and unreadable is right only if the library gets
    // no image either. With notHandled there is nothing more to compare here, as readImage was
    // already checked above.
    if (result == NativeDecode::decoded) {
      EXPECT_TRUE(identical(native, reference));
    } else if (result == NativeDecode::unreadable) {
      EXPECT_TRUE(reference.empty());
    }
  }
}

void expectAsImageLibrary(const std::string& path, bool jpeg, NativeDecode expected) {
  // The colour mode here is a filler: with onlyOne false it is not looked at.
  expectAsImageLibrary(path, jpeg, expected, ReadMode::colour, false);
}

// Several widths end in a partly used byte: 33 pixels of 1 bit or 17 of 2 bits each take 5 bytes.
// In a 1 x 1 interlaced image all passes but the first are empty.
TEST(ImageCodecs, PngKindsDecodeAsTheImageLibrary) {
  TempDir dir;
  // clang-format off
  const PngKind kinds[] = {
      {"grey 8",                 37, 23, PNG_COLOR_TYPE_GRAY,       8,  false, false, 0},
      {"grey 1",                 33, 9,  PNG_COLOR_TYPE_GRAY,       1,  false, false, 0},
      {"grey 2",                 17, 5,  PNG_COLOR_TYPE_GRAY,       2,  false, false, 0},
      {"grey 4 interlaced",      19, 21, PNG_COLOR_TYPE_GRAY,       4,  true,  false, 0},
      {"grey 16",                16, 16, PNG_COLOR_TYPE_GRAY,       16, false, false, 0},
      {"grey tRNS",              12, 7,  PNG_COLOR_TYPE_GRAY,       8,  false, true,  0},
      {"grey+alpha 8",           21, 13, PNG_COLOR_TYPE_GRAY_ALPHA, 8,  false, false, 0},
      {"grey+alpha 16",          9,  30, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, 0},
      {"colour 8",               40, 31, PNG_COLOR_TYPE_RGB,        8,  false, false, 0},
      {"colour 8 interlaced",    41, 29, PNG_COLOR_TYPE_RGB,        8,  true,  false, 0},
      {"colour 16",              25, 18, PNG_COLOR_TYPE_RGB,        16, false, false, 0},
      {"colour tRNS",            24, 24, PNG_COLOR_TYPE_RGB,        8,  false, true,  0},
      {"colour 16 tRNS",         11, 13, PNG_COLOR_TYPE_RGB,        16, true,  true,  0},
      {"RGBA 8",                 32, 20, PNG_COLOR_TYPE_RGB_ALPHA,  8,  false, false, 0},
      {"RGBA 16 interlaced",     15, 15, PNG_COLOR_TYPE_RGB_ALPHA,  16, true,  false, 0},
      {"palette 8",              35, 27, PNG_COLOR_TYPE_PALETTE,    8,  false, false, 0},
      {"palette 8 tRNS",         35, 27, PNG_COLOR_TYPE_PALETTE,    8,  false, true,  0},
      {"palette 4 tRNS",         13, 40, PNG_COLOR_TYPE_PALETTE,    4,  true,  true,  0},
      {"palette 2",              8,  8,  PNG_COLOR_TYPE_PALETTE,    2,  false, false, 0},
      {"palette 1",              65, 3,  PNG_COLOR_TYPE_PALETTE,    1,  false, false, 0},
      {"1 x 1",                  1,  1,  PNG_COLOR_TYPE_RGB,        8,  false, false, 0},
      {"1 x 1 interlaced",       1,  1,  PNG_COLOR_TYPE_GRAY_ALPHA, 8,  true,  false, 0},
  };
  // clang-format on
  uint32_t seed = 1;
  // Each kind gets its own seed, so kinds of the same size, such as the two 8-bit palettes, still
  // differ in their pixels. The file itself is overwritten each time.
  for (const PngKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = dir.file("k.png");
    writePng(path, kind, seed++);
    expectAsImageLibrary(path, false, NativeDecode::decoded);
  }
}

TEST(ImageCodecs, PngWithAnExifBlockGoesToTheCodecModule) {
  // The orientation of a PNG's eXIf chunk is left to the image library; read
  // unchanged (no orientation) the file is decoded here.
  TempDir dir;
  const std::string path = dir.file("exif.png");
  writePng(path, {"exif", 23, 14, PNG_COLOR_TYPE_RGB, 8, false, false, 6}, 7);
  // The native decoder has to step aside in these two modes, while readImage must still return
  // what cv::imread does.
  expectAsImageLibrary(path, false, NativeDecode::notHandled, ReadMode::colour, true);
  expectAsImageLibrary(path, false, NativeDecode::notHandled, ReadMode::grey, true);
  expectAsImageLibrary(path, false, NativeDecode::decoded, ReadMode::unchanged, true);
}

TEST(ImageCodecs, PngsOfTheImageLibrarysWriter) {
  TempDir dir;
  const std::string path = dir.file("w.png");
  cv::RNG rng(3);
  for (const int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(64, 32), cv::Size(53, 71)}) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << size);
      cv::Mat image(size, type);
      // The upper bound is exclusive, so 256 and 65536 let the largest sample values, 255 and
      // 65535, occur.
      rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_8U ? 256 : 65536);
      ASSERT_TRUE(cv::imwrite(path, image, {cv::IMWRITE_PNG_COMPRESSION, 9}));
      expectAsImageLibrary(path, false, NativeDecode::decoded);
    }
  }
}

TEST(ImageCodecs, JpegKindsDecodeAsTheImageLibrary) {
  TempDir dir;
  // clang-format off
  const JpegKind kinds[] = {
      {"colour 4:2:0",              48, 32, 3, 2, 2, false, 0, false, {}},
      {"colour 4:2:0 odd size",     37, 23, 3, 2, 2, false, 0, false, {}},
      {"colour 4:2:2",              45, 31, 3, 2, 1, false, 0, false, {}},
      {"colour 4:4:0",              33, 47, 3, 1, 2, false, 0, false, {}},
      {"colour 4:4:4",              31, 29, 3, 1, 1, false, 0, false, {}},
      {"colour progressive",        50, 41, 3, 2, 2, true,  0, false, {}},
      {"colour restart markers",    64, 64, 3, 2, 2, false, 1, false, {}},
      {"progressive 4:2:2 restart", 39, 57, 3, 2, 1, true,  2, false, {}},
      {"grey",                      29, 19, 1, 1, 1, false, 0, false, {}},
      {"grey progressive restart",  70, 9,  1, 1, 1, true,  1, false, {}},
      {"CMYK",                      26, 22, 4, 1, 1, false, 0, false, {}},
      {"YCCK 4:2:0",                27, 21, 4, 2, 2, false, 0, true,  {}},
      {"1 x 1",                     1,  1,  3, 2, 2, false, 0, false, {}},
      {"1 x 1 grey",                1,  1,  1, 1, 1, false, 0, false, {}},
      {"Exif without orientation",  30, 20, 3, 2, 2, false, 0, false, {exifMarker(true, 0)}},
      {"short APP1",                30, 20, 3, 2, 2, false, 0, false, {{'E', 'x', 'i'}}},
  };
  // clang-format on
  uint32_t seed = 11;
  for (const JpegKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = dir.file("k.jpg");
    writeJpeg(path, kind, seed++);
    // CMYK to grey is the image library's own formula: the codec module's.
    if (kind.components == 4) {
      // The outcome depends on the mode, so each mode is checked by a call of its own.
      expectAsImageLibrary(path, true, NativeDecode::decoded, ReadMode::colour, true);
      expectAsImageLibrary(path, true, NativeDecode::notHandled, ReadMode::grey, true);
      expectAsImageLibrary(path, true, NativeDecode::decoded, ReadMode::unchanged, true);
    } else {
      expectAsImageLibrary(path, true, NativeDecode::decoded);
    }
  }
}

TEST(ImageCodecs, JpegExifOrientationsAreApplied) {
  TempDir dir;
  const std::string path = dir.file("o.jpg");
  for (const bool intel : {true, false}) {
    // Orientations run from 1 to 8. The 9 is out of range and has to be treated the way the image
    // library treats it.
    for (int orientation = 1; orientation <= 9; ++orientation) {
      SCOPED_TRACE(testing::Message() << (intel ? "II" : "MM") << " orientation " << orientation);
      writeJpeg(path, {"", 35, 22, 3, 2, 2, false, 0, false, {exifMarker(intel, orientation)}},
                uint32_t(orientation));
      expectAsImageLibrary(path, true, NativeDecode::decoded);
      // Orientations 5 to 8 swap width and height, so the 35 x 22 image comes back 22 wide.
      // Checking the width directly rules out that both readers merely ignored the orientation.
      const bool turned = orientation >= 5 && orientation <= 8;
      EXPECT_EQ(readImage(path, ReadMode::colour).cols, turned ? 22 : 35);
    }
  }
}

TEST(ImageCodecs, JpegExifBlocksNotReadHereGoToTheCodecModule) {
  // APP1 blocks whose reading by the image library is not reproduced: the
  // codec module reads those files in the modes that apply orientation.
  TempDir dir;
  const std::string path = dir.file("x.jpg");
  // The marker is 6 + 44 = 50 bytes and shrinks to 38. The orientation entry would end at byte 40,
  // so its last two bytes are lost as well and the entry runs past the end.
  std::vector<uint8_t> cut = exifMarker(true, 6);
  cut.resize(cut.size() - 12);  // the make string's bytes and the next-directory link gone
  std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd',
                              'o', 'b', 'e', '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', 0};
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> app1;
  } cases[] = {
      {"directory after a gap", {exifMarker(true, 6, 12)}},
      {"entry past the end", {cut}},
      {"XMP before Exif", {xmp, exifMarker(false, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeJpeg(path, {"", 24, 16, 3, 2, 2, false, 0, false, c.app1}, 5);
    expectAsImageLibrary(path, true, NativeDecode::notHandled, ReadMode::colour, true);
    expectAsImageLibrary(path, true, NativeDecode::notHandled, ReadMode::grey, true);
    // Reading unchanged applies no orientation, so none of these blocks keeps the native decoder
    // from taking the file.
    expectAsImageLibrary(path, true, NativeDecode::decoded, ReadMode::unchanged, true);
  }
}

// Every prefix of an EXIF block and every single-byte change of it: the
// reading stays inside the block (the sanitizer build checks), and a cut
// block is never taken for a clean one.
TEST(ImageCodecs, ExifReadingStaysInsideTheBlock) {
  for (const bool intel : {true, false}) {
    const std::vector<uint8_t> block = tiffBlock(intel, 6);
    int orientation = 0;
    ASSERT_TRUE(tiffOrientation(block.data(), block.size(), orientation));
    EXPECT_EQ(orientation, 6);
    // With 34 bytes the orientation entry is already complete, yet the result must still be false,
    // because the make string it comes with is missing. Length 0 is tried too.
    for (size_t n = 0; n < block.size(); ++n) {
      const std::vector<uint8_t> cut(block.begin(), block.begin() + n);
      const bool clean = tiffOrientation(cut.data(), cut.size(), orientation);
      // The make string lies after the entries: a cut anywhere fails too.
      EXPECT_FALSE(clean) << n;
    }
    for (size_t i = 0; i < block.size(); ++i) {
      // Flips the lowest bit, the highest bit and all bits, which turns counts, offsets and types
      // into slightly wrong, huge and inverted values.
      for (const uint8_t flip : {uint8_t(0x01), uint8_t(0x80), uint8_t(0xFF)}) {
        // A fresh copy of exactly the block's size, so a read past its end leaves the allocation,
        // where an address sanitizer can notice it.
        std::vector<uint8_t> changed = block;
        changed[i] ^= flip;
        // The result is ignored on purpose: a changed block may still be valid, for example when a
        // letter of the make string changes.
        tiffOrientation(changed.data(), changed.size(), orientation);
      }
    }
  }
}

TEST(ImageCodecs, JpegsOfTheImageLibrarysWriter) {
  TempDir dir;
  const std::string path = dir.file("w.jpg");
  cv::RNG rng(5);
  // Each list holds pairs of a setting and its value; the empty one means the writer's defaults.
  const std::vector<int> settings[] = {
      {},
      {cv::IMWRITE_JPEG_QUALITY, 40},
      {cv::IMWRITE_JPEG_PROGRESSIVE, 1},
      {cv::IMWRITE_JPEG_OPTIMIZE, 1},
      {cv::IMWRITE_JPEG_RST_INTERVAL, 3},
  };
  for (const int type : {CV_8UC1, CV_8UC3}) {
    for (const std::vector<int>& params : settings) {
      SCOPED_TRACE(testing::Message() << "type " << type << ", " << params.size() << " params");
      // Neither 66 nor 47 is a multiple of 8, so the last blocks in both directions are only
      // partly covered by the image.
      cv::Mat image(47, 66, type);
      rng.fill(image, cv::RNG::UNIFORM, 0, 256);
      ASSERT_TRUE(cv::imwrite(path, image, params));
      expectAsImageLibrary(path, true, NativeDecode::decoded);
    }
  }
}

TEST(ImageCodecs, DamagedFilesGiveWhatTheImageLibraryGives) {
  TempDir dir;
  const std::string png = dir.file("d.png"), jpeg = dir.file("d.jpg");
  writePng(png, {"", 40, 30, PNG_COLOR_TYPE_RGB, 8, false, false, 0}, 21);
  writeJpeg(jpeg, {"", 64, 48, 3, 2, 2, false, 0, false, {}}, 22);
  const std::string pngBytes = test_support::readWholeFile(png);
  const std::string jpegBytes = test_support::readWholeFile(jpeg);
  const std::string cutPng = dir.file("cut.png"), cutJpeg = dir.file("cut.jpg");
  // The last 12 bytes of a PNG are its whole end chunk, and the last 2 of a JPEG its end marker.
  // Byte 60 of the PNG lies in the compressed pixels, which start at 41, after the signature (8),
  // the header chunk (25) and a chunk's length and type (8). The damaged JPEG keeps its length: 40
  // bytes are replaced, beginning 300 before the end.
  const struct {
    const char* name;
    bool jpeg;
    std::string bytes;
    NativeDecode expected;
  } cases[] = {
      {"PNG cut in its pixels", false, pngBytes.substr(0, pngBytes.size() / 2),
       NativeDecode::unreadable},
      {"PNG without its end", false, pngBytes.substr(0, pngBytes.size() - 12),
       NativeDecode::unreadable},
      {"PNG signature alone", false, pngBytes.substr(0, 8), NativeDecode::unreadable},
      {"PNG pixels damaged", false,
       pngBytes.substr(0, 60) + std::string(1, char(pngBytes[60] ^ 0x5A)) + pngBytes.substr(61),
       NativeDecode::unreadable},
      {"JPEG cut in its scan", true, jpegBytes.substr(0, jpegBytes.size() * 2 / 3),
       NativeDecode::decoded},
      {"JPEG without its end marker", true, jpegBytes.substr(0, jpegBytes.size() - 2),
       NativeDecode::decoded},
      {"JPEG cut in its header", true, jpegBytes.substr(0, 100), NativeDecode::unreadable},
      {"JPEG scan damaged", true,
       jpegBytes.substr(0, jpegBytes.size() - 300) + std::string(40, '\x7F') +
           jpegBytes.substr(jpegBytes.size() - 260),
       NativeDecode::decoded},
  };
  // The two formats differ in what damage means: a PNG with broken pixels gives no image, while a
  // JPEG with a broken scan still gives one, and it has to equal the library's result byte for
  // byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.jpeg ? cutJpeg : cutPng;
    test_support::writeWholeFile(path, c.bytes);
    expectAsImageLibrary(path, c.jpeg, c.expected);
  }
}

TEST(ImageCodecs, OtherFormatsAndMissingFilesAsTheImageLibrary) {
  TempDir dir;
  const cv::Mat image = [] {
    cv::Mat m(19, 27, CV_8UC3);
    cv::RNG(9).fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
  }();
  for (const char* name : {"o.bmp", "o.tiff", "o.ppm", "o.webp"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(cv::imwrite(dir.file(name), image));
    for (const ReadMode mode : allModes) {
      SCOPED_TRACE(modeName(mode));
      const cv::Mat ours = readImage(dir.file(name), mode);
      // Needed beside the comparison below, because identical also accepts two empty images.
      EXPECT_FALSE(ours.empty());
      EXPECT_TRUE(identical(ours, cv::imread(dir.file(name), readFlag(mode))));
    }
  }
  // The name says PNG but the content does not, so neither reader may return an image on the
  // strength of the extension.
  test_support::writeWholeFile(dir.file("text.png"), "not an image\n");
  test_support::writeWholeFile(dir.file("empty.jpg"), "");
  for (const char* name : {"missing.png", "text.png", "empty.jpg"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(readImage(dir.file(name), ReadMode::colour).empty());
    EXPECT_TRUE(cv::imread(dir.file(name), cv::IMREAD_COLOR).empty());
  }
  // A directory exists as a path but holds no image; it has to give an empty result like a missing
  // file.
  EXPECT_TRUE(readImage(dir.path, ReadMode::colour).empty());
}

TEST(ImageCodecs, EncodingGivesTheImageLibrarysBytes) {
  cv::RNG rng(13);
  const struct {
    const char* extension;
    int type;
  } cases[] = {
      {".jpg", CV_8UC1},  {".jpg", CV_8UC3}, {".jpeg", CV_8UC1}, {".png", CV_8UC1},
      {".png", CV_8UC3},  {".png", CV_8UC4}, {".png", CV_16UC1}, {".png", CV_16UC3},
      {".png", CV_16UC4}, {".jpg", CV_8UC4}, {".bmp", CV_8UC3},  {".tiff", CV_8UC1},
  };
  for (const auto& c : cases) {
    for (const cv::Size size :
         {cv::Size(1, 1), cv::Size(8, 8), cv::Size(37, 23), cv::Size(256, 128)}) {
      SCOPED_TRACE(testing::Message() << c.extension << " type " << c.type << " " << size);
      cv::Mat image(size, c.type);
      // Noise fills the whole image first; the upper half is then made flat. At 1 x 1 the half has
      // 0 rows, so that image stays noise.
      rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(c.type) == CV_8U ? 256 : 65536);
      // A smooth part too, where the lossy and run-length coders differ most.
      image(cv::Rect(0, 0, size.width, size.height / 2)).setTo(cv::Scalar::all(90));
      std::vector<uint8_t> ours;
      std::vector<uchar> reference;
      // The library's encoder has to accept each case as well, so a combination it refuses cannot
      // be added to this table.
      ASSERT_TRUE(cv::imencode(c.extension, image, reference));
      ASSERT_TRUE(encodeImage(c.extension, image, ours));
      EXPECT_TRUE(ours == std::vector<uint8_t>(reference.begin(), reference.end()));
    }
  }
  std::vector<uint8_t> bytes;
  // An empty image and an unknown extension are both answered with false, so callers have a result
  // to test and need not expect an exception.
  EXPECT_FALSE(encodeImage(".png", cv::Mat(), bytes));
  EXPECT_FALSE(encodeImage(".nothing", cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), bytes));
}

}  // namespace
