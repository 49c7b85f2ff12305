/*
 * Routes each image read or write either to the native JPEG and PNG code or to the codec module,
 * which is loaded on the first request that needs it. A read looks at the file's first bytes and
 * tries the matching native decoder; only the answer notHandled, which is also the starting value,
 * leads on to the module. A write chooses by extension, depth and channel count instead. The
 * outcome of the one load attempt, entry point or reason for failure, is kept in function-level
 * statics for the rest of the run. The size, EXIF and rotation helpers serve the native decoders.
 */
#include "formats/images/image_codecs.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "common/program_modules.hpp"
#include "formats/images/codec_module.hpp"
#include "formats/images/image_codec_parts.hpp"

namespace tulvane {

const char* const codecModuleName = CODEC_MODULE_NAME;

namespace {

// Why the module is not there to use, once it was looked for; empty when it is.
std::string& moduleProblem() {
  // A local static is built on first use, so it exists whenever another initializer asks for the
  // module. openCodecModule is its only writer.
  static std::string problem;
  return problem;
}

// Tries the candidate paths in order and lets the first file that exists decide: a broken one ends
// the search with its reason instead of falling through to a later path. On success the problem
// text stays empty. The library handle is never closed, because the returned entry point lies
// inside it.
OrmiskCodecEntry openCodecModule() {
  std::string places;
  for (const std::string& path : moduleCandidates(programDirectory(), "ormisk", codecModuleName)) {
    places += (places.empty() ? "" : ", ") + path;
    if (!moduleFileExists(path)) continue;
    const std::string broken = "the codec module " + path + " is broken: ";
    if (moduleCutShort(path)) {  // would be a SIGBUS, not a failure
      moduleProblem() = broken + "the file is cut short";
      return nullptr;
    }
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = dlerror();
      moduleProblem() = broken + (why ? why : "it does not load");
      return nullptr;
    }
    const auto entry = reinterpret_cast<OrmiskCodecEntry>(dlsym(library, ormiskCodecEntryName));
    OrmiskCodecRequest check{};
    check.interfaceVersion = ormiskCodecInterface;
    check.operation = ormiskCodecCheck;
    // The symbol alone does not prove a match, so a check request is sent: the module compares
    // interfaceVersion with its own and answers ormiskCodecOk only when they agree. The request's
    // other fields stay zero, as the check does not use them.
    if (entry == nullptr || entry(&check) != ormiskCodecOk) {
      moduleProblem() = broken + "it is not a codec module of this version";
      return nullptr;
    }
    return entry;
  }
  moduleProblem() =
      std::string("the codec module ") + codecModuleName + " is missing (looked for " +
      (places.empty() ? std::string("nowhere: the program's folder is unknown") : "as " + places) +
      ")";
  return nullptr;
}

// The image library reads its size limits from the environment; a run that
// sets them gets the library's own reading throughout.
bool limitsFromEnvironment() {
  return std::getenv("OPENCV_IO_MAX_IMAGE_WIDTH") != nullptr ||
         std::getenv("OPENCV_IO_MAX_IMAGE_HEIGHT") != nullptr ||
         std::getenv("OPENCV_IO_MAX_IMAGE_PIXELS") != nullptr;
}

bool startsWith(const uint8_t* bytes, size_t n, const char* signature, size_t length) {
  return n >= length && std::memcmp(bytes, signature, length) == 0;
}

// A TIFF block's numbers in its own byte order, or nothing past its end.
struct TiffBlock {
  const uint8_t* data;
  size_t size;
  bool intel;
  // The sum is taken in 64 bits, so a 32-bit offset near its maximum plus a length cannot wrap
  // round and pass. u16 and u32 do no checking of their own; callers must have established the
  // range first.
  bool has(uint64_t offset, uint64_t length) const { return offset + length <= size; }
  unsigned u16(size_t at) const {
    return intel ? data[at] | (data[at + 1] << 8) : (data[at] << 8) | data[at + 1];
  }
  uint32_t u32(size_t at) const {
    return intel ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                       uint32_t(data[at + 3]) << 24
                 : uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                       uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]);
  }
};

// The bytes the image library reads beyond an entry's 12 for each tag it
// knows, as (number of 8-byte rationals at the entry's offset); -1 for a
// string; 0 for a value inside the entry.
int rationalsOfTag(unsigned tag) {
  switch (tag) {
    case 0x010E:  // image description
    case 0x010F:  // make
    case 0x0110:  // model
    case 0x0131:  // software
    case 0x0132:  // date and time
    case 0x8298:  // copyright
      return -1;
    case 0x011A:  // x resolution
    case 0x011B:  // y resolution
      return 1;
    case 0x013E:  // white point
      return 2;
    case 0x0211:  // YCbCr coefficients
      return 3;
    case 0x013F:  // primary chromaticities
    case 0x0214:  // reference black and white
      return 6;
    default:
      return 0;
  }
}

}  // namespace

int readFlag(ReadMode mode) {
  switch (mode) {
    case ReadMode::colour:
      return cv::IMREAD_COLOR;
    case ReadMode::grey:
      return cv::IMREAD_GRAYSCALE;
    case ReadMode::unchanged:
      break;
  }
  // Outside the switch, so that a value matching no enumerator still returns a flag.
  return cv::IMREAD_UNCHANGED;
}

bool withinImageLimits(int64_t width, int64_t height) {
  constexpr int64_t maxSide = int64_t(1) << 20, maxPixels = int64_t(1) << 30;
  // The side checks come first and stop the evaluation, so the product is at most 2^40 and cannot
  // overflow. For example, 2^20 x 1024 is exactly 2^30 pixels and passes, while 2^20 x 1025 does
  // not.
  return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
         width * height <= maxPixels;
}

bool tiffOrientation(const uint8_t* data, size_t size, int& orientation) {
  orientation = 1;
  // Ten bytes are the 8-byte header plus the 2-byte entry count, which is all that is read before
  // the per-entry checks begin.
  if (size < 10 || data[0] != data[1] || (data[0] != 'I' && data[0] != 'M')) return false;
  const TiffBlock block{data, size, data[0] == 'I'};
  if (block.u16(2) != 0x2A || block.u32(4) != 8) return false;
  const size_t entries = block.u16(8);
  bool found = false;
  for (size_t e = 0; e < entries; ++e) {
    // Entries of 12 bytes follow the count: the first is at 10, the third at 10 + 12 * 2 = 34.
    const size_t at = 10 + 12 * e;
    if (!block.has(at, 12)) return false;
    const unsigned tag = block.u16(at);
    const int rationals = rationalsOfTag(tag);
    if (rationals < 0) {
      // Up to 4 bytes inside the entry (the library then reads them from
      // offset 8 of the block), more at the offset it names.
      const uint32_t length = block.u32(at + 4);
      const uint64_t start = length > 4 ? block.u32(at + 8) : 8;
      if (!block.has(start, length) || start + length > UINT32_MAX) return false;
    } else if (rationals > 0) {
      // Six rationals, for instance, need 48 bytes from the offset stored in the entry.
      if (!block.has(block.u32(at + 8), 8 * uint64_t(rationals))) return false;
    } else if (tag == 0x0112 && !found) {
      // The 16-bit value sits in the first two bytes of the entry's value field, 8 bytes in. The
      // loop goes on after finding it, since a later entry that reaches past the block still makes
      // the result false; the caller must then disregard orientation.
      orientation = int(block.u16(at + 8));
      found = true;
    }
  }
  return true;
}

void applyOrientation(int orientation, cv::Mat& image) {
  switch (orientation) {
    case 2:
      cv::flip(image, image, 1);
      break;
    case 3:
      cv::flip(image, image, -1);
      break;
    case 4:
      cv::flip(image, image, 0);
      break;
    case 5:
      cv::transpose(image, image);
      break;
    // Transpose and left-right flip make a quarter turn clockwise: an image 3 wide and 2 high
    // becomes 2 wide and 3 high, and its top-left pixel ends up top right. Case 8 flips top to
    // bottom instead, which turns it the other way.
    case 6:
      cv::transpose(image, image);
      cv::flip(image, image, 1);
      break;
    case 7:
      cv::transpose(image, image);
      cv::flip(image, image, -1);
      break;
    case 8:
      cv::transpose(image, image);
      cv::flip(image, image, 0);
      break;
    default:
      break;
  }
}

OrmiskCodecEntry codecModule() {
  // Initialised once, even with several threads calling; a failed load is remembered as null and
  // not tried again.
  static const OrmiskCodecEntry entry = openCodecModule();
  return entry;
}

std::string codecModuleProblem() { return moduleProblem(); }

cv::Mat readImageThroughModule(const std::string& path, ReadMode mode) {
  const OrmiskCodecEntry module = codecModule();
  cv::Mat image;
  if (module == nullptr) return image;
  OrmiskCodecRequest request{};
  request.interfaceVersion = ormiskCodecInterface;
  request.operation = ormiskCodecRead;
  request.path = path.c_str();
  request.flags = readFlag(mode);
  request.image = &image;
  if (module(&request) != ormiskCodecOk) image.release();
  return image;
}

cv::Mat readImage(const std::string& path, ReadMode mode) {
  NativeDecode result = NativeDecode::notHandled;
  cv::Mat image;
  try {
    // The decoders read in small pieces: a larger buffer (the library's own
    // is 4 kB) saves system calls. Declared first, it outlives the stream.
    std::vector<char> buffer(size_t(1) << 20);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (file == nullptr) return image;
    std::setvbuf(file.get(), buffer.data(), _IOFBF, buffer.size());
    uint8_t signature[8];
    const size_t n = std::fread(signature, 1, sizeof signature, file.get());
    // The decoders start at the current position, so the signature bytes must be given back.
    std::rewind(file.get());
    // With a limit set in the environment, result stays notHandled and the file goes to the
    // module.
    if (!limitsFromEnvironment()) {
      if (startsWith(signature, n, "\xFF\xD8\xFF", 3))
        result = decodeJpeg(file.get(), mode, image);
      else if (startsWith(signature, n, "\x89PNG\r\n\x1A\n", 8))
        result = decodePng(file.get(), mode, image);
    }
  } catch (const std::bad_alloc&) {
    return cv::Mat();
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
  switch (result) {
    case NativeDecode::decoded:
      return image;
    case NativeDecode::unreadable:
      return cv::Mat();
    case NativeDecode::notHandled:
      break;
  }
  // The stream was closed at the end of the try block; the module opens the file again by its
  // path.
  return readImageThroughModule(path, mode);
}

bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (image.empty() || image.dims != 2) return false;
  const int depth = image.depth(), channels = image.channels();
  try {
    // The comparison is case-sensitive, so ".JPG" goes to the module, as does a 16-bit image for
    // ".jpg".
    if ((extension == ".jpg" || extension == ".jpeg") && depth == CV_8U &&
        (channels == 1 || channels == 3))
      return encodeJpeg(image, bytes);
    if (extension == ".png" && (depth == CV_8U || depth == CV_16U) &&
        (channels == 1 || channels == 3 || channels == 4))
      return encodePng(image, bytes);
  } catch (const std::bad_alloc&) {
    bytes.clear();
    return false;
  }
  const OrmiskCodecEntry module = codecModule();
  if (module == nullptr) return false;
  // The request takes a non-const image pointer. Copying the cv::Mat copies only its header; the
  // pixels stay shared.
  cv::Mat copy = image;
  OrmiskCodecRequest request{};
  request.interfaceVersion = ormiskCodecInterface;
  request.operation = ormiskCodecEncode;
  request.extension = extension.c_str();
  request.image = &copy;
  request.bytes = &bytes;
  return module(&request) == ormiskCodecOk;
}

}  // namespace tulvane
