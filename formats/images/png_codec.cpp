// PNG through libpng, with the image library's transforms: 16-bit samples
// stripped to 8 (or byte-swapped when kept), alpha stripped unless four
// channels are asked for (then tRNS becomes alpha), palettes expanded, grey
// of 1, 2 or 4 bits widened, BGR order, grey to colour or colour to grey
// (libpng's weights 0.299, 0.587), interlacing handled by libpng. For
// writing: filter sub, zlib level 1, run-length strategy, BGR order.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>

#include "formats/images/image_codec_parts.hpp"
#include "formats/images/image_codecs.hpp"

namespace tulvane {

namespace {

// The image library's type for a PNG header (CV_8UC1/3/4, CV_16U the same).
int headerType(int bitDepth, int colourType, bool transparency) {
  int channels = 1;
  switch (colourType) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE:
      channels = transparency ? 4 : 3;
      break;
    // Grey with alpha has no two-channel form here: it is widened to four channels, the grey value
    // repeated in the three colours.
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
      channels = 4;
      break;
    default:
      channels = 1;
  }
  // Examples: 4-bit grey gives CV_8UC1, a palette with transparency CV_8UC4, and 16-bit RGB
  // without it CV_16UC3.
  return CV_MAKETYPE(bitDepth == 16 ? CV_16U : CV_8U, channels);
}

// A read structure destroyed whatever way the decoding ends.
struct PngReader {
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end = nullptr;
  ~PngReader() {
    // The info pointers may still be null when creating them failed; libpng accepts that.
    if (png != nullptr) png_destroy_read_struct(&png, &info, &end);
  }
};

struct Header {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  bool transparency = false;
};

bool readHeader(PngReader& r, std::FILE* file, Header& h) {
  // libpng's errors jump back to here. Each step sets its own jump point, because one set in a
  // function that has returned must not be used. The vector and the image belong to the caller, so
  // a jump skips no destructor.
  if (setjmp(png_jmpbuf(r.png)) != 0) return false;
  png_init_io(r.png, file);
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &h.width, &h.height, &h.bitDepth, &h.colourType, nullptr, nullptr,
               nullptr);
  png_bytep trans = nullptr;
  int nTrans = 0;
  png_color_16p transValues = nullptr;
  // Grey files are not asked for tRNS, so nTrans stays 0 and a transparent grey value does not add
  // an alpha channel.
  if (h.colourType == PNG_COLOR_TYPE_RGB || h.colourType == PNG_COLOR_TYPE_PALETTE)
    png_get_tRNS(r.png, r.info, &trans, &nTrans, &transValues);
  h.transparency = nTrans > 0;
  return true;
}

// Chooses the transforms from the file's header and the type of `image`. Together they must yield
// rows of exactly that type's width, because libpng writes straight into the image's memory.
bool readPixels(PngReader& r, const Header& h, cv::Mat& image, png_bytep* rows) {
  if (setjmp(png_jmpbuf(r.png)) != 0) return false;
  const bool colour = image.channels() > 1;
  if (image.depth() == CV_8U && h.bitDepth == 16)
    png_set_strip_16(r.png);
  else
    png_set_swap(r.png);  // little-endian 16-bit samples; nothing for 8-bit ones
  if (image.channels() < 4)
    png_set_strip_alpha(r.png);
  else
    png_set_tRNS_to_alpha(r.png);
  if (h.colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
  if ((h.colourType & PNG_COLOR_MASK_COLOR) == 0 && h.bitDepth < 8)
    png_set_expand_gray_1_2_4_to_8(r.png);
  // The palette colour type carries the colour bit too, so palette files take the BGR branch once
  // expanded.
  if ((h.colourType & PNG_COLOR_MASK_COLOR) && colour)
    png_set_bgr(r.png);
  else if (colour)
    png_set_gray_to_rgb(r.png);
  else
    png_set_rgb_to_gray(r.png, 1, 0.299, 0.587);
  png_set_interlace_handling(r.png);
  // Must follow every transform setting and precede the first row, as it fixes the output row
  // layout.
  png_read_update_info(r.png, r.info);
  for (int y = 0; y < image.rows; ++y) rows[y] = image.ptr<uint8_t>(y);
  png_read_image(r.png, rows);
  // Chunks after the pixels are recorded in r.end, where hasExif looks for a late EXIF block.
  png_read_end(r.png, r.end);
  return true;
}

// Before readPixels has run, r.end is still empty, so the first call in decodePng can only find a
// block that precedes the pixels.
bool hasExif(const PngReader& r) {
  return png_get_valid(r.png, r.info, PNG_INFO_eXIf) != 0 ||
         png_get_valid(r.png, r.end, PNG_INFO_eXIf) != 0;
}

}  // namespace

NativeDecode decodePng(std::FILE* file, ReadMode mode, cv::Mat& image) {
  image.release();
  PngReader r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (r.png == nullptr) return NativeDecode::unreadable;
  r.info = png_create_info_struct(r.png);
  r.end = png_create_info_struct(r.png);
  if (r.info == nullptr || r.end == nullptr) return NativeDecode::unreadable;
  Header h;
  if (!readHeader(r, file, h)) return NativeDecode::unreadable;
  // An EXIF block before the pixels: its orientation is not applied here.
  if (mode != ReadMode::unchanged && hasExif(r)) return NativeDecode::notHandled;
  // Checked before the allocation, so a header claiming a huge size costs no memory; it also
  // guarantees that both sides fit the int casts below.
  if (!withinImageLimits(int64_t(h.width), int64_t(h.height))) return NativeDecode::unreadable;
  const int type = mode == ReadMode::colour ? CV_8UC3
                   : mode == ReadMode::grey ? CV_8UC1
                                            : headerType(h.bitDepth, h.colourType, h.transparency);
  cv::Mat decoded(int(h.height), int(h.width), type);
  std::vector<png_bytep> rows(h.height);
  if (!readPixels(r, h, decoded, rows.data())) return NativeDecode::unreadable;
  // One after the pixels likewise.
  if (mode != ReadMode::unchanged && hasExif(r)) return NativeDecode::notHandled;
  // Assigned only on success; on the other returns `image` stays empty from the release above.
  image = decoded;
  return NativeDecode::decoded;
}

namespace {

void appendBytes(png_structp png, png_bytep data, png_size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + size);
}

// A vector has nothing to flush, but a null function would make libpng use its default, which
// treats the output pointer as a FILE.
void noFlush(png_structp) {}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() {
    if (png != nullptr) png_destroy_write_struct(&png, &info);
  }
};

bool writePixels(PngWriter& w, const cv::Mat& image, std::vector<uint8_t>& bytes, png_bytep* rows) {
  if (setjmp(png_jmpbuf(w.png)) != 0) return false;
  png_set_write_fn(w.png, &bytes, appendBytes, noFlush);
  png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_level(w.png, Z_BEST_SPEED);
  png_set_compression_strategy(w.png, Z_RLE);
  const int channels = image.channels();
  png_set_IHDR(w.png, w.info, png_uint_32(image.cols), png_uint_32(image.rows),
               image.depth() == CV_8U ? 8 : 16,
               channels == 1   ? PNG_COLOR_TYPE_GRAY
               : channels == 3 ? PNG_COLOR_TYPE_RGB
                               : PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w.png, w.info);
  // These transforms apply to the rows, so they are set after the header is written and before the
  // first row. The swap affects 16-bit samples only: 0x1234 lies in memory as 34 12 and is stored
  // in the file as 12 34.
  png_set_bgr(w.png);
  png_set_swap(w.png);
  // The cast only satisfies libpng's row pointer type; the transforms work on its own copy of each
  // row.
  for (int y = 0; y < image.rows; ++y) rows[y] = const_cast<png_bytep>(image.ptr<uint8_t>(y));
  png_write_image(w.png, rows);
  png_write_end(w.png, w.info);
  return true;
}

}  // namespace

bool encodePng(const cv::Mat& image, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::vector<png_bytep> rows(size_t(image.rows));
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (w.png == nullptr) return false;
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) return false;
  if (!writePixels(w, image, bytes, rows.data())) {
    // Drops whatever was appended before the error, so a failed call never returns a partial file.
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace tulvane
