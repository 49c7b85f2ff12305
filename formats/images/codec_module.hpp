// The codec module: the image library's own readers and writers as a library
// the programs open at run time, for the formats and the kinds of JPEG and
// PNG file that image_codecs.hpp does not decode itself. It is one plain C
// entry point taking a small request record, like the display library of
// TulvaneHierarchy; a program that reads only JPEG and PNG never opens it.
#pragma once

#include <cstdint>
#include <vector>

namespace cv {
class Mat;
}

extern "C" {

// Changed whenever the record or the operations change; a module of another
// version refuses every request.
constexpr int32_t ormiskCodecInterface = 1;

enum OrmiskCodecOperation : int32_t {
  ormiskCodecRead = 1,    // *image = cv::imread(path, flags)
  ormiskCodecEncode = 2,  // cv::imencode(extension, *image, *bytes)
  ormiskCodecCheck = 3,   // nothing: ok when the module speaks this interface version
};

enum OrmiskCodecResult : int32_t {
  ormiskCodecOk = 0,
  ormiskCodecFailed,      // no image, or not encoded
  ormiskCodecBadRequest,  // another interface version, an unknown operation
};

struct OrmiskCodecRequest {
  int32_t interfaceVersion;     // ormiskCodecInterface
  int32_t operation;            // OrmiskCodecOperation
  const char* path;             // read
  int32_t flags;                // read: a cv::IMREAD_* value
  cv::Mat* image;               // read: out; encode: in
  const char* extension;        // encode
  std::vector<uint8_t>* bytes;  // encode: out
};

constexpr const char* ormiskCodecEntryName = "ormiskImageCodecs";
using OrmiskCodecEntry = int32_t (*)(OrmiskCodecRequest* request);

// Carries out one request; returns an OrmiskCodecResult. Never throws.
int32_t ormiskImageCodecs(OrmiskCodecRequest* request);

}  // extern "C"

// The file name of the codec module, looked for beside the program, then in
// <prefix>/libexec/ormisk/ (common/program_modules.hpp).
extern const char* const codecModuleName;

// The module's entry point, opened on the first call (once per process, by
// whichever thread comes first); null when it cannot be found or loaded, or
// speaks another version.
OrmiskCodecEntry codecModule();
