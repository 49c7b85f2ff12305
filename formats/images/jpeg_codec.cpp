// JPEG through libjpeg-turbo, with the image library's settings: the stdio
// source, APP1 markers kept for the EXIF orientation, the library's default
// (accurate integer) inverse DCT and fancy upsampling, BGR output made by the
// library, CMYK turned into BGR by the image library's own formula; for
// writing, the library defaults at quality 95 (baseline tables).
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "formats/images/image_codec_parts.hpp"
#include "formats/images/image_codecs.hpp"

namespace tulvane {

namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// The library's errors end the call, as in the image library; its warnings
// go to standard error as the library prints them.
[[noreturn]] void jumpOnError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

// The EXIF orientation as the image library reads it from the first APP1
// marker: 1 when there is none. False for markers whose reading is not
// reproduced here: an APP1 marker that is not a clean EXIF block whose first
// directory starts right after the header, or whose entries the image library
// would read past the block's end (it then keeps what it had read so far).
bool exifOrientation(const jpeg_decompress_struct& info, int& orientation) {
  orientation = 1;
  const jpeg_marker_struct* app1 = info.marker_list;
  while (app1 != nullptr && app1->marker != JPEG_APP0 + 1) app1 = app1->next;
  if (app1 == nullptr) return true;
  constexpr unsigned headerSize = 6;  // "Exif\0\0"
  // The image library reads nothing from a block no longer than its header.
  if (app1->data_length <= headerSize) return true;
  if (std::memcmp(app1->data, "Exif\0\0", headerSize) != 0) return false;
  return tiffOrientation(app1->data + headerSize, app1->data_length - headerSize, orientation);
}

// CMYK (as the library gives it, Adobe's inverted sense) to BGR, as the
// image library does it.
void cmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int width) {
  for (int i = 0; i < width; ++i, cmyk += 4, bgr += 3) {
    const int k = cmyk[3];
    const int c = k - ((255 - cmyk[0]) * k >> 8);
    const int m = k - ((255 - cmyk[1]) * k >> 8);
    const int y = k - ((255 - cmyk[2]) * k >> 8);
    bgr[2] = uint8_t(c);
    bgr[1] = uint8_t(m);
    bgr[0] = uint8_t(y);
  }
}

// True when the file brings none of the four Huffman tables (motion-JPEG
// frames), which the image library supplies itself.
bool lacksHuffmanTables(const jpeg_decompress_struct& info) {
  return info.ac_huff_tbl_ptrs[0] == nullptr && info.ac_huff_tbl_ptrs[1] == nullptr &&
         info.dc_huff_tbl_ptrs[0] == nullptr && info.dc_huff_tbl_ptrs[1] == nullptr;
}

// The decompressor, destroyed whatever way the decoding ends.
// (Destroying a structure that was never created is a no-op: it starts zeroed.)
struct Decompressor {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  ~Decompressor() { jpeg_destroy_decompress(&info); }
};

// Everything the decoding allocates is made before the library may jump, so
// that no destructor is skipped: the header step and the scan step are each
// one setjmp scope holding only plain values.
bool readHeader(Decompressor& d, std::FILE* file) {
  if (setjmp(d.failure.jump) != 0) return false;
  d.info.err = jpeg_std_error(&d.failure.manager);
  d.failure.manager.error_exit = jumpOnError;
  jpeg_create_decompress(&d.info);
  jpeg_stdio_src(&d.info, file);
  jpeg_save_markers(&d.info, JPEG_APP0 + 1, 0xffff);
  jpeg_read_header(&d.info, TRUE);
  d.info.scale_num = 1;
  d.info.scale_denom = 1;
  jpeg_calc_output_dimensions(&d.info);
  return true;
}

// Reads the scans into `image` (its rows), through `row` (4 bytes a pixel)
// for CMYK. True when every line was read; the end of the image is read
// afterwards and a failure there changes nothing, as in the image library.
bool readScans(Decompressor& d, cv::Mat& image, uint8_t* row, bool cmyk) {
  if (setjmp(d.failure.jump) != 0) return false;
  jpeg_start_decompress(&d.info);
  const int height = image.rows;
  for (int y = 0; y < height; ++y) {
    JSAMPROW target = cmyk ? row : image.ptr<uint8_t>(y);
    if (jpeg_read_scanlines(&d.info, &target, 1) != 1) return false;
    if (cmyk) cmykToBgr(row, image.ptr<uint8_t>(y), image.cols);
  }
  return true;
}

void finish(Decompressor& d) {
  if (setjmp(d.failure.jump) != 0) return;
  jpeg_finish_decompress(&d.info);
}

}  // namespace

NativeDecode decodeJpeg(std::FILE* file, ReadMode mode, cv::Mat& image) {
  image.release();
  Decompressor d;
  if (!readHeader(d, file)) return NativeDecode::unreadable;
  const bool fourComponents = d.info.num_components == 4;
  const bool colour =
      mode == ReadMode::colour || (mode == ReadMode::unchanged && d.info.num_components > 1);
  if (lacksHuffmanTables(d.info)) return NativeDecode::notHandled;
  // CMYK to grey has a formula of the image library's that is not repeated here.
  if (!colour && fourComponents) return NativeDecode::notHandled;
  int orientation = 1;
  if (mode != ReadMode::unchanged && !exifOrientation(d.info, orientation))
    return NativeDecode::notHandled;
  const int width = int(d.info.output_width), height = int(d.info.output_height);
  if (!withinImageLimits(width, height)) return NativeDecode::unreadable;

  cv::Mat decoded(height, width, colour ? CV_8UC3 : CV_8UC1);
  std::vector<uint8_t> row(fourComponents ? size_t(width) * 4 : 0);
  if (colour) {
    d.info.out_color_space = fourComponents ? JCS_CMYK : JCS_EXT_BGR;
    d.info.out_color_components = fourComponents ? 4 : 3;
  } else {
    d.info.out_color_space = JCS_GRAYSCALE;
    d.info.out_color_components = 1;
  }
  if (!readScans(d, decoded, row.data(), fourComponents)) return NativeDecode::unreadable;
  finish(d);
  applyOrientation(orientation, decoded);
  image = decoded;
  return NativeDecode::decoded;
}

namespace {

// Compressed bytes into a vector, in pieces of the image library's size.
struct VectorDestination {
  jpeg_destination_mgr manager;
  std::vector<uint8_t>* bytes;
  uint8_t buffer[4096];
};

void startDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  d->manager.next_output_byte = d->buffer;
  d->manager.free_in_buffer = sizeof d->buffer;
}

boolean emptyDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  d->bytes->insert(d->bytes->end(), d->buffer, d->buffer + sizeof d->buffer);
  d->manager.next_output_byte = d->buffer;
  d->manager.free_in_buffer = sizeof d->buffer;
  return TRUE;
}

void endDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<VectorDestination*>(info->dest);
  d->bytes->insert(d->bytes->end(), d->buffer,
                   d->buffer + (sizeof d->buffer - d->manager.free_in_buffer));
}

struct Compressor {
  jpeg_compress_struct info{};
  JpegFailure failure{};
  ~Compressor() { jpeg_destroy_compress(&info); }
};

bool compress(Compressor& c, jpeg_destination_mgr* destination, const cv::Mat& image,
              uint8_t* rgbRow) {
  if (setjmp(c.failure.jump) != 0) return false;
  c.info.err = jpeg_std_error(&c.failure.manager);
  c.failure.manager.error_exit = jumpOnError;
  jpeg_create_compress(&c.info);
  c.info.dest = destination;
  const int channels = image.channels();
  c.info.image_width = JDIMENSION(image.cols);
  c.info.image_height = JDIMENSION(image.rows);
  c.info.input_components = channels;
  c.info.in_color_space = channels > 1 ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c.info);
  c.info.restart_interval = 0;
  jpeg_set_quality(&c.info, jpegQuality, TRUE);
  jpeg_start_compress(&c.info, TRUE);
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* source = image.ptr<uint8_t>(y);
    JSAMPROW row = const_cast<uint8_t*>(source);
    if (channels == 3) {
      for (int x = 0; x < image.cols; ++x) {
        rgbRow[3 * x] = source[3 * x + 2];
        rgbRow[3 * x + 1] = source[3 * x + 1];
        rgbRow[3 * x + 2] = source[3 * x];
      }
      row = rgbRow;
    }
    jpeg_write_scanlines(&c.info, &row, 1);
  }
  jpeg_finish_compress(&c.info);
  return true;
}

}  // namespace

bool encodeJpeg(const cv::Mat& image, std::vector<uint8_t>& bytes) {
  bytes.clear();
  std::vector<uint8_t> rgbRow(image.channels() == 3 ? size_t(image.cols) * 3 : 0);
  VectorDestination destination;
  destination.bytes = &bytes;
  destination.manager.init_destination = startDestination;
  destination.manager.empty_output_buffer = emptyDestination;
  destination.manager.term_destination = endDestination;
  Compressor c;
  if (!compress(c, &destination.manager, image, rgbRow.data())) {
    bytes.clear();
    return false;
  }
  return true;
}

}  // namespace tulvane
