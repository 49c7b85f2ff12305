// The entry point of the codec module (codec_module.hpp).
#include <new>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "formats/images/codec_module.hpp"

namespace tulvane {

// The catch clauses turn cv::Exception and std::bad_alloc into a status code, so neither crosses
// the C entry point into the program that loaded the module.
extern "C" __attribute__((visibility("default"))) int32_t ormiskImageCodecs(
    OrmiskCodecRequest* request) {
  if (request == nullptr || request->interfaceVersion != ormiskCodecInterface)
    return ormiskCodecBadRequest;
  try {
    switch (request->operation) {
      case ormiskCodecRead:
        if (request->path == nullptr || request->image == nullptr) return ormiskCodecBadRequest;
        *request->image = cv::imread(request->path, request->flags);
        // cv::imread reports most failures as an empty image rather than by throwing, so emptiness
        // has to be tested here.
        return request->image->empty() ? ormiskCodecFailed : ormiskCodecOk;
      case ormiskCodecEncode:
        if (request->extension == nullptr || request->image == nullptr || request->bytes == nullptr)
          return ormiskCodecBadRequest;
        return cv::imencode(request->extension, *request->image, *request->bytes)
                   ? ormiskCodecOk
                   : ormiskCodecFailed;
      case ormiskCodecCheck:
        return ormiskCodecOk;
      default:
        return ormiskCodecBadRequest;
    }
  } catch (const cv::Exception&) {
  } catch (const std::bad_alloc&) {
  }
  // Reached only after a caught exception; the read case has already found image non-null, and
  // releasing it leaves the caller no stale picture.
  if (request->operation == ormiskCodecRead) request->image->release();
  return ormiskCodecFailed;
}

}  // namespace tulvane
