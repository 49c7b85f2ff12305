// The benchmark's .mat files: the check of their structure before matio reads
// them, the humans of a ground truth and the ucm2 or segs of a result.
#include "formats/benchmark/truth_files.hpp"

#include <matio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "formats/benchmark/mat_bounds.hpp"

namespace tulvane {

namespace {

// ---- .mat ---------------------------------------------------------------------------

// matio does not promise to be thread-safe: one .mat file is read at a time.
std::mutex matioLock;

struct MatFile {
  mat_t* mat = nullptr;
  matvar_t* var = nullptr;
  ~MatFile() {
    if (var != nullptr) Mat_VarFree(var);
    if (mat != nullptr) Mat_Close(mat);
  }
};

// ---- .mat structure check ---------------------------------------------------------------
//
// matio sizes its allocations from the counts in a file. Before a file goes to
// matio, its whole element tree is walked here: every element must fit in the
// one holding it, compressed elements are inflated (their output is what the
// compressed bytes make, never what a header claims), and every array's
// element count must be covered by the bytes present: numeric data exactly,
// one nested element of at least 8 bytes per cell or struct field.

enum MatType : uint32_t {
  miINT8 = 1,
  miUINT8 = 2,
  miINT16 = 3,
  miUINT16 = 4,
  miINT32 = 5,
  miUINT32 = 6,
  miSINGLE = 7,
  miDOUBLE = 9,
  miINT64 = 12,
  miUINT64 = 13,
  miMATRIX = 14,
  miCOMPRESSED = 15,
  miUTF8 = 16,
  miUTF16 = 17,
  miUTF32 = 18
};

size_t matTypeBytes(uint32_t type) {
  switch (type) {
    case miINT8:
    case miUINT8:
    case miUTF8:
      return 1;
    case miINT16:
    case miUINT16:
    case miUTF16:
      return 2;
    case miINT32:
    case miUINT32:
    case miSINGLE:
    case miUTF32:
      return 4;
    case miDOUBLE:
    case miINT64:
    case miUINT64:
      return 8;
    default:
      return 0;
  }
}

struct MatCursor {
  const uint8_t* p;
  size_t left;
  bool swap;
};

uint32_t matWord(const uint8_t* p, bool swap) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// One element: its type, and its data as a cursor. False when it does not fit.
bool nextElement(MatCursor& c, uint32_t& type, MatCursor& data, bool topLevel) {
  if (c.left < 8) return false;
  const uint32_t first = matWord(c.p, c.swap);
  if ((first >> 16) != 0) {  // small element: type and size in one word, data in the next
    type = first & 0xffff;
    const uint32_t n = first >> 16;
    if (n > 4) return false;
    data = {c.p + 4, n, c.swap};
    c.p += 8;
    c.left -= 8;
    return true;
  }
  type = first;
  const uint64_t n = matWord(c.p + 4, c.swap);
  if (n > c.left - 8) return false;
  data = {c.p + 8, size_t(n), c.swap};
  // Elements are padded to 8 bytes, except a compressed one, and the last one
  // of a file may lack its padding.
  uint64_t step = 8 + n;
  if (type != miCOMPRESSED) step = (step + 7) / 8 * 8;
  if (step > c.left) {
    if (!topLevel && type != miMATRIX) return false;
    step = c.left;
  }
  c.p += step;
  c.left -= size_t(step);
  return true;
}

bool inflateAll(const MatCursor& in, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.p);
  z.avail_in = uInt(std::min<size_t>(in.left, 1u << 30));
  out.clear();
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t had = out.size();
    // deflate expands at most 1032 times: growing past that is no valid stream.
    if (had > 1032 * in.left + 4096) break;
    out.resize(had + 65536);
    z.next_out = out.data() + had;
    z.avail_out = 65536;
    status = inflate(&z, Z_NO_FLUSH);
    out.resize(had + 65536 - z.avail_out);
    if (had == 0 && !matInflatedHeadBounded(out.data(), out.size(), in.swap)) break;
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  return status == Z_STREAM_END;
}

bool checkMatrix(MatCursor m, int depth);

// The elements after an array's header: `count` nested arrays.
bool checkNested(MatCursor& m, uint64_t count, int depth) {
  if (count > m.left / 8 || !takeMatArrays(count)) return false;
  for (uint64_t k = 0; k < count; ++k) {
    uint32_t type;
    MatCursor data;
    if (!nextElement(m, type, data, false) || type != miMATRIX || !checkMatrix(data, depth + 1))
      return false;
  }
  return true;
}

bool checkMatrix(MatCursor m, int depth) {
  if (depth > 32) return false;
  if (m.left == 0) return true;  // an empty array
  uint32_t type;
  MatCursor flags, dims, name;
  if (!nextElement(m, type, flags, false) || type != miUINT32 || flags.left != 8) return false;
  const uint32_t word = matWord(flags.p, flags.swap);
  const uint32_t arrayClass = word & 0xff;
  const bool complex = (word & 0x0800) != 0;
  if (!nextElement(m, type, dims, false) || type != miINT32 || dims.left < 8 || dims.left % 4 != 0)
    return false;
  uint64_t count = 1;
  for (size_t k = 0; k < dims.left; k += 4) {
    const int32_t d = int32_t(matWord(dims.p + k, dims.swap));
    if (d < 0) return false;
    count *= uint64_t(d);
    if (count > (uint64_t(1) << 40)) return false;
  }
  if (!nextElement(m, type, name, false) || type != miINT8) return false;
  switch (arrayClass) {
    case 1:  // cell
      return checkNested(m, count, depth);
    case 2: {  // struct
      MatCursor length, names;
      if (!nextElement(m, type, length, false) || type != miINT32 || length.left != 4) return false;
      const uint32_t nameLength = matWord(length.p, length.swap);
      if (!nextElement(m, type, names, false) || type != miINT8) return false;
      if (nameLength == 0) return names.left == 0;
      if (names.left % nameLength != 0) return false;
      return checkNested(m, count * (names.left / nameLength), depth);
    }
    case 4:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: {  // char and numeric: real (and imaginary) data of `count` elements
      for (int part = 0; part < (complex ? 2 : 1); ++part) {
        MatCursor data;
        if (!nextElement(m, type, data, false)) return false;
        const size_t bytes = matTypeBytes(type);
        if (bytes == 0 || data.left != count * bytes) return false;
      }
      return true;
    }
    default:  // sparse, objects and the rest: not for ground truth
      return false;
  }
}

// False with the reason when the bytes are no MATLAB 5 / 7 file whose every
// count is covered by its data.
}  // namespace

bool checkMatFile(const std::string& bytes, std::string& reason) {
  if (bytes.size() < 128) {
    reason = "is not a MATLAB 5 or 7 .mat file";
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const bool little = p[126] == 'I' && p[127] == 'M', big = p[126] == 'M' && p[127] == 'I';
  if (!little && !big) {
    reason = "is not a MATLAB 5 or 7 .mat file";
    return false;
  }
  const bool swap = big;  // the host is little-endian
  const unsigned version = little ? p[124] | p[125] << 8 : p[124] << 8 | p[125];
  if (version == 0x0200) {
    reason = "is a MATLAB 7.3 .mat file (save it again with -v7)";
    return false;
  }
  if (!matVersionIsLevel5(p, swap)) {
    reason = "is not a MATLAB 5 or 7 .mat file";
    return false;
  }
  MatArrayBudget budget;
  MatCursor c{p + 128, bytes.size() - 128, swap};
  std::vector<uint8_t> inflated;
  while (c.left > 0) {
    uint32_t type;
    MatCursor data;
    if (!nextElement(c, type, data, true)) {
      reason = "is corrupt";
      return false;
    }
    if (type == miCOMPRESSED) {
      if (!inflateAll(data, inflated)) {
        reason = "is corrupt";
        return false;
      }
      MatCursor inner{inflated.data(), inflated.size(), swap};
      MatCursor matrix;
      if (!nextElement(inner, type, matrix, true) || type != miMATRIX || !checkMatrix(matrix, 0)) {
        reason = "is corrupt";
        return false;
      }
    } else if (type == miMATRIX) {
      if (!checkMatrix(data, 0)) {
        reason = "is corrupt";
        return false;
      }
    } else {
      reason = "is corrupt";
      return false;
    }
  }
  return true;
}

namespace {

size_t classBytes(matio_classes c) {
  switch (c) {
    case MAT_C_DOUBLE:
    case MAT_C_INT64:
    case MAT_C_UINT64:
      return 8;
    case MAT_C_SINGLE:
    case MAT_C_INT32:
    case MAT_C_UINT32:
      return 4;
    case MAT_C_INT16:
    case MAT_C_UINT16:
      return 2;
    case MAT_C_INT8:
    case MAT_C_UINT8:
      return 1;
    default:
      return 0;
  }
}

// Element i of a real numeric array, as a double (every label fits exactly
// below 2^53; larger ones are refused by the caller's range check).
// One stored value of type T at `p`, as a double.
template <typename T>
double storedValue(const char* p) {
  T x;
  std::memcpy(&x, p, sizeof x);
  return double(x);
}

double matElement(const matvar_t* v, size_t i) {
  const char* p = static_cast<const char*>(v->data) + i * classBytes(v->class_type);
  switch (v->class_type) {
    case MAT_C_DOUBLE:
      return storedValue<double>(p);
    case MAT_C_SINGLE:
      return storedValue<float>(p);
    case MAT_C_INT64:
      return storedValue<int64_t>(p);
    case MAT_C_UINT64:
      return storedValue<uint64_t>(p);
    case MAT_C_INT32:
      return storedValue<int32_t>(p);
    case MAT_C_UINT32:
      return storedValue<uint32_t>(p);
    case MAT_C_INT16:
      return storedValue<int16_t>(p);
    case MAT_C_UINT16:
      return storedValue<uint16_t>(p);
    case MAT_C_INT8:
      return storedValue<int8_t>(p);
    default:
      return storedValue<uint8_t>(p);
  }
}

// A 2-D real numeric array with its data all present: height = dims[0].
bool matImage(const matvar_t* v, int& width, int& height) {
  if (v == nullptr || v->rank != 2 || v->isComplex || v->data == nullptr) return false;
  const size_t bytes = classBytes(v->class_type);
  if (bytes == 0 || v->dims[0] < 1 || v->dims[1] < 1 || v->dims[0] > 1u << 20 ||
      v->dims[1] > 1u << 20)
    return false;
  const size_t n = v->dims[0] * v->dims[1];
  if (n > (size_t(1) << 31) - 1 || v->nbytes < n * bytes) return false;
  height = int(v->dims[0]);
  width = int(v->dims[1]);
  return true;
}

}  // namespace

namespace {

// Whether a stored value is a label: a whole number that fits 32 bits.
bool isLabel(double v) { return v >= -2147483648.0 && v <= 2147483647.0 && v == std::floor(v); }

// A numeric image of a .mat file, row-major, as doubles.
bool matValues(const matvar_t* v, int& width, int& height, std::vector<double>& values) {
  if (!matImage(v, width, height)) return false;
  values.resize(size_t(width) * height);
  for (int x = 0; x < width; ++x)
    for (int y = 0; y < height; ++y)
      values[size_t(y) * width + x] = matElement(v, size_t(x) * height + y);  // column-major
  return true;
}

}  // namespace

bool readMatResult(const std::string& path, MatResult& result, std::string& error) {
  result = MatResult{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot open file " + path;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  if (!checkMatFile(bytes, reason)) {
    error = "File " + path + " " + reason;
    return false;
  }
  std::lock_guard<std::mutex> one(matioLock);
  MatFile file;
  file.mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (file.mat == nullptr) {
    error = "Cannot read .mat file " + path;
    return false;
  }
  file.var = Mat_VarRead(file.mat, "ucm2");
  if (file.var != nullptr) {
    int w = 0, h = 0;
    std::vector<double> values;
    if (!matValues(file.var, w, h, values) || w < 3 || h < 3 || w % 2 == 0 || h % 2 == 0) {
      error = "File " + path + ": ucm2 is not a numeric map of 2 w + 1 by 2 h + 1";
      return false;
    }
    for (double v : values)
      if (!std::isfinite(v)) {
        error = "File " + path + ": ucm2 holds a value that is not finite";
        return false;
      }
    result.ucmWidth = w;
    result.ucmHeight = h;
    result.ucm = std::move(values);
    return true;
  }
  file.var = Mat_VarRead(file.mat, "segs");
  const matvar_t* cells = file.var;
  if (cells == nullptr || cells->class_type != MAT_C_CELL || cells->data == nullptr ||
      cells->rank < 1) {
    error = "File " + path + " holds neither ucm2 nor a cell array segs";
    return false;
  }
  size_t n = 1;
  for (int d = 0; d < cells->rank; ++d) n *= cells->dims[d];
  if (n == 0 || cells->nbytes < n * sizeof(matvar_t*)) {
    error = "File " + path + " holds no segmentation in segs";
    return false;
  }
  for (size_t k = 0; k < n; ++k) {
    matvar_t* cell = Mat_VarGetCell(file.var, int(k));
    LabelImage seg;
    std::vector<double> values;
    if (!matValues(cell, seg.width, seg.height, values) ||
        (k > 0 && (seg.width != result.segs[0].width || seg.height != result.segs[0].height))) {
      error = "File " + path + ": segs{" + std::to_string(k + 1) +
              "} is not a label image of the first one's size";
      result = MatResult{};
      return false;
    }
    seg.labels.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (!isLabel(values[i])) {
        error =
            "File " + path + ": segs{" + std::to_string(k + 1) + "} holds a value that is no label";
        result = MatResult{};
        return false;
      }
      seg.labels[i] = int32_t(values[i]);
    }
    result.segs.push_back(std::move(seg));
  }
  return true;
}

namespace {

// Checks the file at `path` with `checkMatFile`, then reads its variable
// `name` with matio into `file` (null when there is none), holding `lock` on
// matioLock from then on. False with the line in `error` ("Cannot open file
// PATH" and `openEnding` when it cannot be read).
bool readMatVariable(const std::string& path, const char* name, const char* openEnding,
                     std::unique_lock<std::mutex>& lock, MatFile& file, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot open file " + path + openEnding;
    return false;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  if (!checkMatFile(bytes, reason)) {
    error = "File " + path + " " + reason;
    return false;
  }
  lock.lock();
  file.mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (file.mat == nullptr) {
    error = "Cannot read .mat file " + path;
    return false;
  }
  file.var = Mat_VarRead(file.mat, name);
  return true;
}

}  // namespace

bool readContourMatFile(const std::string& path, std::vector<double>& values, int& rows, int& cols,
                        std::string& error) {
  values.clear();
  std::unique_lock<std::mutex> one(matioLock, std::defer_lock);
  MatFile file;
  if (!readMatVariable(path, "ucm2", " for reading", one, file, error)) return false;
  if (!matImage(file.var, cols, rows)) {
    error = "File " + path + " holds no numeric matrix ucm2";
    return false;
  }
  values.resize(size_t(rows) * size_t(cols));
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      values[size_t(r) * size_t(cols) + size_t(c)] =
          matElement(file.var, size_t(c) * size_t(rows) + size_t(r));  // column-major
  return true;
}

bool readMatTruth(const std::string& path, std::vector<HumanSegmentation>& humans,
                  std::string& error) {
  humans.clear();
  std::unique_lock<std::mutex> one(matioLock, std::defer_lock);
  MatFile file;
  if (!readMatVariable(path, "groundTruth", "", one, file, error)) return false;
  const matvar_t* cells = file.var;
  if (cells == nullptr || cells->class_type != MAT_C_CELL || cells->data == nullptr ||
      cells->rank < 1) {
    error = "File " + path + " holds no cell array groundTruth";
    return false;
  }
  size_t n = 1;
  for (int d = 0; d < cells->rank; ++d) n *= cells->dims[d];
  if (n == 0 || cells->nbytes < n * sizeof(matvar_t*)) {
    error = "File " + path + " holds no human segmentation";
    return false;
  }
  for (size_t k = 0; k < n; ++k) {
    matvar_t* cell = Mat_VarGetCell(file.var, int(k));
    const std::string which = "groundTruth{" + std::to_string(k + 1) + "}";
    if (cell == nullptr || cell->class_type != MAT_C_STRUCT) {
      error = "File " + path + ": " + which + " is not a struct";
      humans.clear();
      return false;
    }
    const matvar_t* seg = Mat_VarGetStructFieldByName(cell, "Segmentation", 0);
    const matvar_t* bdry = Mat_VarGetStructFieldByName(cell, "Boundaries", 0);
    HumanSegmentation human;
    int w = 0, h = 0;
    if (seg != nullptr) {
      if (!matImage(seg, w, h)) {
        error = "File " + path + ": " + which + ".Segmentation is not a numeric image";
        humans.clear();
        return false;
      }
      human.segmentation.width = w;
      human.segmentation.height = h;
      human.segmentation.labels.resize(size_t(w) * h);
      for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y) {
          const double v = matElement(seg, size_t(x) * h + y);  // column-major
          if (!isLabel(v)) {
            error = "File " + path + ": " + which + ".Segmentation holds a value that is no label";
            humans.clear();
            return false;
          }
          human.segmentation.labels[size_t(y) * w + x] = int32_t(v);
        }
    }
    if (bdry != nullptr) {
      int bw = 0, bh = 0;
      if (!matImage(bdry, bw, bh) || (seg != nullptr && (bw != w || bh != h))) {
        error = "File " + path + ": " + which + ".Boundaries is not an image of the labels' size";
        humans.clear();
        return false;
      }
      human.boundaries.width = bw;
      human.boundaries.height = bh;
      human.boundaries.pixels.resize(size_t(bw) * bh);
      for (int x = 0; x < bw; ++x)
        for (int y = 0; y < bh; ++y)
          human.boundaries.pixels[size_t(y) * bw + x] = matElement(bdry, size_t(x) * bh + y) != 0;
    } else if (seg == nullptr) {
      error = "File " + path + ": " + which + " has neither Segmentation nor Boundaries";
      humans.clear();
      return false;
    }
    humans.push_back(std::move(human));
  }
  return true;
}

}  // namespace tulvane
