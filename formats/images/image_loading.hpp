// Checks made on an image file before it is decoded.
//
// The image library reads what it can: a JPEG whose data ends early decodes
// to a picture whose missing part is grey, with no more than a warning, and
// opening a FIFO waits for a writer that may never come. An image file is
// therefore looked at first: it must be a regular file, and a JPEG must reach
// its end-of-image marker. The other formats the library reads refuse a file
// that ends early by themselves. The checks read the file once, in small
// pieces, and allocate nothing that grows with it, so they come before the
// picture or any working set exists.
#pragma once

#include <istream>
#include <string>

namespace tulvane {

// What a byte stream holds, as far as JPEG structure goes.
enum class JpegCheck {
  notJpeg,    // does not begin with the JPEG start-of-image signature
  complete,   // reaches its end-of-image marker (bytes after it are ignored)
  endsEarly,  // ends inside a segment or a scan, before the end-of-image marker
  damaged,    // a segment length shorter than the length field itself
};

// Walks the JPEG marker structure of `in`: segments are skipped by their
// lengths (an embedded thumbnail with its own end marker stays inside its
// segment), entropy-coded data is scanned for the next marker (stuffed bytes
// and restart markers belong to the data). Stray bytes between segments are
// passed over as the decoder does.
JpegCheck checkJpeg(std::istream& in);

// True when `path` names a regular file that the decoder can be given: not a
// directory, FIFO, device or socket (none of them is opened in a way that
// could block), and, when it is a JPEG, one that is complete.
// False also when the file cannot be opened.
bool imageFileLoadable(const std::string& path);

}  // namespace tulvane
