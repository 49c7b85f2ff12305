/*
 * Finds and reads what a segmentation evaluation compares: grey maps, label images, level files
 * and human ground truth, from images or .mat files. The listing functions sort the names of a
 * folder, findTruth and findLevels pick the files of one image stem, and the readers turn those
 * paths into row-major arrays. A .mat file must pass checkMatFile before matio opens it, and matio
 * then works under one mutex shared by the process. Failures come back as false with a text for
 * the user, and the readers clear their output first, so nothing of an earlier call survives.
 */
#include "tulvane/evaluate/truth_files.hpp"

#include <matio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "common/text_format.hpp"
#include "ormisk/image_codecs.hpp"
#include "ormisk/image_loading.hpp"
#include "tulvane/evaluate/mat_bounds.hpp"
#include "tulvane/hierarchy/segmentation/segmentation_files.hpp"

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Eighteen digits at most stay below 2^63, so std::stoll on an accepted string cannot throw. An
// empty string is no number.
bool allDigits(const std::string& s) {
  return !s.empty() && s.size() <= 18 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An empty `dir` leaves the name relative to the current directory, and a trailing slash is not
// doubled: "a/" and "b" give "a/b".
std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isLabelImageName(const std::string& name) {
  return endsWith(name, ".png") || endsWith(name, ".tif") || endsWith(name, ".tiff");
}

// The part of `name` between `stem_` and the image ending when it is a number.
bool numberedName(const std::string& name, const std::string& stem, const std::string& ending,
                  int64_t& number) {
  const std::string head = stem + "_";
  // The size test demands at least one character between stem and ending, which also keeps the
  // length of the substr below from wrapping. With stem "12" and ending ".png", "12_3.png" gives
  // 3, while "12_3_4.png" fails because "3_4" is not all digits.
  if (name.size() <= head.size() + ending.size() || name.compare(0, head.size(), head) != 0 ||
      !endsWith(name, ending))
    return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - ending.size());
  if (!allDigits(digits)) return false;
  // Leading zeros vanish here, so "_3" and "_03" give the same number. findLevels relies on its
  // map to notice such pairs.
  number = std::stoll(digits);
  return true;
}

// Appends to `files` and `folders` without clearing them, so callers pass empty lists. Both come
// back sorted, which the binary searches in findTruth need. `folders` may be null when subfolders
// do not matter.
bool listFolder(const std::string& dir, std::vector<std::string>& files,
                std::vector<std::string>* folders, std::string& error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    error = "Cannot list folder " + dir;
    return false;
  }
  // A failing increment turns the iterator into the end iterator and sets `ec`, so the loop stops
  // and the test after it reports the error instead of returning half a list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A separate code for the entry's kind: an entry that cannot be examined, such as a dangling
    // link, is skipped and does not count as a failure of the listing.
    std::error_code kind;
    const std::string name = it->path().filename().string();
    if (it->is_directory(kind)) {
      if (folders != nullptr) folders->push_back(name);
    } else if (it->is_regular_file(kind)) {
      files.push_back(name);
    }
  }
  if (ec) {
    error = "Cannot list folder " + dir;
    return false;
  }
  std::sort(files.begin(), files.end());
  if (folders != nullptr) std::sort(folders->begin(), folders->end());
  return true;
}

// ---- .mat ---------------------------------------------------------------------------

// matio does not promise to be thread-safe: one .mat file is read at a time.
std::mutex matioLock;

// Owns the matio handle and the variable read through it, freeing the variable before the file is
// closed. It is handed on by reference, since a copy would free both twice.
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
  // These values are stored in the file itself, gaps included, so they cannot be renumbered.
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

// Zero means a type without a fixed element size, such as miMATRIX. checkMatrix refuses it as
// array data.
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

// A view that owns nothing: `p` points into the file's bytes or the inflated buffer and is valid
// only as long as that buffer is unchanged. Passing it by value lets a callee advance without
// moving the caller's position.
struct MatCursor {
  const uint8_t* p;
  size_t left;
  bool swap;
};

// Needs four readable bytes at `p`, which callers check first. memcpy is used because the address
// need not be aligned for a uint32_t.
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
    // For example 0x00040005 is type 5 (miINT32) with four data bytes. They lie in the second half
    // of the same 8 bytes, so the cursor moves by exactly 8.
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
  // At least 8 bytes are left at this point, so the subtraction cannot wrap. Comparing this way
  // round keeps a huge stored size from passing.
  if (n > c.left - 8) return false;
  data = {c.p + 8, size_t(n), c.swap};
  // Elements are padded to 8 bytes, except a compressed one, and the last one
  // of a file may lack its padding.
  uint64_t step = 8 + n;
  // With 12 data bytes the step is 20 and is rounded up to 24. A compressed element would move on
  // by exactly 20.
  if (type != miCOMPRESSED) step = (step + 7) / 8 * 8;
  if (step > c.left) {
    // The data fits but its padding does not. That is accepted at the top level and for a nested
    // array, and the cursor then stops at the end of the holder. Any other element inside an array
    // must have its padding.
    if (!topLevel && type != miMATRIX) return false;
    step = c.left;
  }
  c.p += step;
  c.left -= size_t(step);
  return true;
}

// Inflates one compressed element into `out`, whose storage is reused from call to call. Data that
// ends before the stream does makes inflate return an error, so the result is false.
bool inflateAll(const MatCursor& in, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in.p);
  // avail_in is only 32 bits wide, so the length is capped at 1 GiB. It is not refilled later, so
  // a stream that does not end within that much input fails.
  z.avail_in = uInt(std::min<size_t>(in.left, 1u << 30));
  out.clear();
  int status = Z_OK;
  while (status == Z_OK) {
    const size_t had = out.size();
    // deflate expands at most 1032 times: growing past that is no valid stream.
    if (had > 1032 * in.left + 4096) break;
    // Adds room for 64 KiB behind the bytes already made. The resize after inflate cuts the unused
    // part off again, so out.size() is the true output length on every pass.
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

// Declared early because checkNested and checkMatrix call each other, one level deeper for each
// nested array.
bool checkMatrix(MatCursor m, int depth);

// The elements after an array's header: `count` nested arrays.
bool checkNested(MatCursor& m, uint64_t count, int depth) {
  // Each nested array needs at least an 8-byte tag, so 40 bytes left can hold five at most and a
  // count of 6 fails before the loop starts.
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
  // The outermost array has depth 0. The limit keeps a deeply nested file from exhausting the
  // stack.
  if (depth > 32) return false;
  if (m.left == 0) return true;  // an empty array
  uint32_t type;
  MatCursor flags, dims, name;
  if (!nextElement(m, type, flags, false) || type != miUINT32 || flags.left != 8) return false;
  // The low byte is the array class and bit 0x0800 marks complex data. For example 0x0806 is class
  // 6 with a real and an imaginary part.
  const uint32_t word = matWord(flags.p, flags.swap);
  const uint32_t arrayClass = word & 0xff;
  const bool complex = (word & 0x0800) != 0;
  // Dimensions are 32-bit integers and there are at least two of them, hence 8 bytes or more in
  // steps of 4.
  if (!nextElement(m, type, dims, false) || type != miINT32 || dims.left < 8 || dims.left % 4 != 0)
    return false;
  uint64_t count = 1;
  for (size_t k = 0; k < dims.left; k += 4) {
    const int32_t d = int32_t(matWord(dims.p + k, dims.swap));
    // Refused before the cast below, which would turn -1 into a huge count. Zero is allowed and
    // stands for an array without elements.
    if (d < 0) return false;
    count *= uint64_t(d);
    if (count > (uint64_t(1) << 40)) return false;
  }
  // The name may be empty; only its type matters here.
  if (!nextElement(m, type, name, false) || type != miINT8) return false;
  switch (arrayClass) {
    case 1:  // cell
      return checkNested(m, count, depth);
    case 2: {  // struct
      // Field names are stored one after another in slots of `nameLength` bytes. With slots of 32
      // bytes, 64 bytes of names mean two fields, so a 1 x 3 struct array must be followed by 6
      // nested arrays.
      MatCursor length, names;
      if (!nextElement(m, type, length, false) || type != miINT32 || length.left != 4) return false;
      const uint32_t nameLength = matWord(length.p, length.swap);
      if (!nextElement(m, type, names, false) || type != miINT8) return false;
      // A slot length of zero is right only for a struct without fields. Returning here also keeps
      // the remainder below from dividing by zero.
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
        // The size comes from the stored type and not from the array class, because the two may
        // differ: a 2 x 3 double array needs 48 bytes when stored as miDOUBLE but only 6 as
        // miUINT8.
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

// Reads the 128-byte header, then walks the top-level elements until no bytes are left. A header
// with nothing behind it passes. `reason` is the end of a sentence, which readMatVariable puts
// after "File PATH ".
bool checkMatFile(const std::string& bytes, std::string& reason) {
  if (bytes.size() < 128) {
    reason = "is not a MATLAB 5 or 7 .mat file";
    return false;
  }
  const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
  // The last two header bytes tell the byte order: "IM" is a little-endian file and "MI" a
  // big-endian one.
  const bool little = p[126] == 'I' && p[127] == 'M', big = p[126] == 'M' && p[127] == 'I';
  if (!little && !big) {
    reason = "is not a MATLAB 5 or 7 .mat file";
    return false;
  }
  const bool swap = big;  // the host is little-endian
  // Put together by hand in the file's own byte order. The bytes 00 02 of a little-endian file and
  // 02 00 of a big-endian one both give 0x0200.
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
  // Kept outside the loop so that its storage is reused. The cursors `inner` and `matrix` point
  // into it and are done with before the next element is inflated.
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
      // Inflated data must start with an array, so a compressed element inside a compressed one is
      // refused.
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

// Zero marks a class that is not plain numeric, such as a cell, struct or char array. matImage
// turns those away.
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
  // memcpy reads the value whatever the alignment of `p`.
  std::memcpy(&x, p, sizeof x);
  return double(x);
}

// Checks neither class nor index, so `v` must have passed matImage and `i` must be below width
// times height. The index counts in matio's column-major order.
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
    // After matImage only MAT_C_UINT8 can arrive here, since classBytes gives 0 for the classes
    // not listed.
    default:
      return storedValue<uint8_t>(p);
  }
}

// A 2-D real numeric array with its data all present: height = dims[0].
bool matImage(const matvar_t* v, int& width, int& height) {
  // A null `v` is the normal sign of a variable the file does not have, so callers need no test of
  // their own. On failure width and height keep their old values.
  if (v == nullptr || v->rank != 2 || v->isComplex || v->data == nullptr) return false;
  const size_t bytes = classBytes(v->class_type);
  if (bytes == 0 || v->dims[0] < 1 || v->dims[1] < 1 || v->dims[0] > 1u << 20 ||
      v->dims[1] > 1u << 20)
    return false;
  const size_t n = v->dims[0] * v->dims[1];
  // Both sides are at most 2^20, so a 64-bit product cannot wrap. The total must still fit an int:
  // 2^20 x 2^11 is 2^31 and is refused.
  if (n > (size_t(1) << 31) - 1 || v->nbytes < n * bytes) return false;
  height = int(v->dims[0]);
  width = int(v->dims[1]);
  return true;
}

}  // namespace

// ---- process ------------------------------------------------------------------------

BoundaryImage boundariesOfLabels(const LabelImage& in) {
  // Marks a pixel when its label differs from the one to its right or below, so an edge is drawn
  // on one side only: the row 5 5 7 gives 0 1 0. The bottom right pixel has neither neighbour and
  // stays 0.
  BoundaryImage out;
  out.width = in.width;
  out.height = in.height;
  out.pixels.assign(in.labels.size(), 0);
  const int w = in.width, h = in.height;
  for (int y = 0; y < h; ++y) {
    const int32_t* row = in.labels.data() + size_t(y) * w;
    uint8_t* dst = out.pixels.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      // The position is tested before the neighbour is read, which keeps the last column and the
      // last row from reading outside the labels.
      const bool right = x + 1 < w && row[x + 1] != row[x];
      const bool lower = y + 1 < h && row[x + w] != row[x];
      dst[x] = (right || lower) ? 1 : 0;
    }
  }
  return out;
}

// ---- folders ------------------------------------------------------------------------

bool listMaps(const std::string& dir, const std::vector<std::string>& suffixes,
              std::vector<MapFile>& maps, std::string& error) {
  maps.clear();
  std::vector<std::string> files;
  if (!listFolder(dir, files, nullptr, error)) return false;
  std::map<std::string, std::string> byStem;
  for (const std::string& name : files) {
    for (const std::string& suffix : suffixes) {
      // A name that is nothing but the suffix would give an empty stem and is passed over.
      if (name.size() <= suffix.size() || !endsWith(name, suffix)) continue;
      const std::string stem = name.substr(0, name.size() - suffix.size());
      const std::string path = joinPath(dir, name);
      // emplace keeps the first entry, so on a clash such as "a.png" and "a.tif" `it->second` is
      // still the earlier path and both can be named in the error.
      auto [it, fresh] = byStem.emplace(stem, path);
      if (!fresh) {
        error = "Maps " + it->second + " and " + path + " are both for image " + stem;
        return false;
      }
      // The first suffix that matches decides, so their order matters: "a_x.png" has stem "a" when
      // "_x.png" is listed before ".png", and stem "a_x" the other way round.
      break;
    }
  }
  // The map is ordered, so the result is sorted by stem.
  for (const auto& [stem, path] : byStem) maps.push_back({stem, path});
  return true;
}

bool listTruthFolder(const std::string& dir, TruthFolder& folder, std::string& error) {
  // Lists the folder once, so that findTruth can look up many stems without reading it again.
  folder = TruthFolder{};
  folder.dir = dir;
  return listFolder(dir, folder.files, &folder.folders, error);
}

bool findTruth(const TruthFolder& folder, const std::string& stem, TruthSource& source,
               std::string& error) {
  // Collects the ground truth for `stem` in up to three forms: a .mat file, numbered images or a
  // subfolder. Finding none is no error: the result is true and `source` keeps its default value,
  // so callers must look at it. More than one form is an error, as nothing tells which should
  // count.
  source = TruthSource{};
  std::vector<TruthSource> found;
  if (std::binary_search(folder.files.begin(), folder.files.end(), stem + ".mat"))
    found.push_back({TruthKind::matFile, {joinPath(folder.dir, stem + ".mat")}});

  // Numbered images: all names starting with "<stem>_" lie together in sorted order.
  std::vector<std::pair<int64_t, std::string>> numbered;
  const std::string head = stem + "_";
  // In "12.mat", "120_1.png", "12_1.png", "12_2.png" the search for "12_" lands on "12_1.png", and
  // the loop stops at the first name without that beginning.
  for (auto it = std::lower_bound(folder.files.begin(), folder.files.end(), head);
       it != folder.files.end() && it->compare(0, head.size(), head) == 0; ++it) {
    int64_t k;
    for (const char* ending : {".png", ".tif", ".tiff"})
      if (numberedName(*it, stem, ending, k)) numbered.push_back({k, *it});
  }
  if (!numbered.empty()) {
    // Sorts by number, so 2 comes before 10, which the order of names would reverse. Equal numbers
    // with different endings are all kept, ordered by name.
    std::sort(numbered.begin(), numbered.end());
    TruthSource s{TruthKind::numberedImages, {}};
    for (const auto& [k, name] : numbered) s.paths.push_back(joinPath(folder.dir, name));
    found.push_back(s);
  }

  if (std::binary_search(folder.folders.begin(), folder.folders.end(), stem)) {
    const std::string sub = joinPath(folder.dir, stem);
    std::vector<std::string> files;
    if (!listFolder(sub, files, nullptr, error)) return false;
    TruthSource s{TruthKind::folder, {}};
    for (const std::string& name : files)
      if (isLabelImageName(name)) s.paths.push_back(joinPath(sub, name));
    // A subfolder without label images does not count as ground truth. Its images stay in name
    // order, so "10.png" comes before "2.png".
    if (!s.paths.empty()) found.push_back(s);
  }

  if (found.size() > 1) {
    error = "Ground truth for image " + stem + " is given more than once in " + folder.dir;
    return false;
  }
  if (!found.empty()) source = found[0];
  return true;
}

bool findLevels(const std::string& levelsDir, const std::string& stem,
                std::vector<LevelFile>& levels, std::string& error) {
  // Level files lie in a subfolder named after the stem. They are keyed by number, which finds
  // duplicates and returns them in rising numeric order.
  levels.clear();
  const std::string sub = joinPath(levelsDir, stem);
  std::vector<std::string> files;
  if (!listFolder(sub, files, nullptr, error)) return false;
  std::map<int64_t, std::string> byLevel;
  for (const std::string& name : files) {
    int64_t t;
    for (const char* ending : {".label", ".png"}) {
      if (!numberedName(name, stem, ending, t)) continue;
      const std::string path = joinPath(sub, name);
      // Catches "a_3.label" next to "a_3.png", and also "a_03.png", which has the same number.
      auto [it, fresh] = byLevel.emplace(t, path);
      if (!fresh) {
        error = "Level files " + it->second + " and " + path + " have the same level";
        return false;
      }
    }
  }
  if (byLevel.empty()) {
    error = "No level files " + stem + "_<t>.label or .png in " + sub;
    return false;
  }
  for (const auto& [t, path] : byLevel) levels.push_back({t, path});
  return true;
}

bool listLevelStems(const std::string& levelsDir, std::vector<std::string>& stems,
                    std::string& error) {
  // The subfolder names are the stems, as findLevels expects. listFolder needs a place for plain
  // files too, and that list is dropped.
  std::vector<std::string> files;
  stems.clear();
  return listFolder(levelsDir, files, &stems, error);
}

// ---- readers --------------------------------------------------------------------------

bool readGreyMap(const std::string& path, GreyMap& map, std::string& error) {
  map = GreyMap{};
  // Only a regular file, and a JPEG only whole (see ormisk/image_loading.hpp).
  const cv::Mat image = imageFileLoadable(path) ? readImage(path, ReadMode::unchanged) : cv::Mat();
  if (image.empty()) {
    error = "Cannot read image " + path;
    return false;
  }
  if (image.depth() != CV_8U || image.dims != 2 ||
      (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
    error = "Map " + path + " is not an 8-bit grey image";
    return false;
  }
  map.width = image.cols;
  map.height = image.rows;
  map.values.resize(size_t(image.cols) * image.rows);
  const int c = image.channels();
  for (int y = 0; y < image.rows; ++y) {
    const uint8_t* row = image.ptr<uint8_t>(y);
    for (int x = 0; x < image.cols; ++x) {
      const uint8_t* p = row + size_t(x) * c;
      // Colour files are accepted when the first three channels agree in every pixel: (80, 80, 80)
      // becomes 80, while (80, 80, 81) is refused. A fourth channel is ignored.
      if (c > 1 && (p[1] != p[0] || p[2] != p[0])) {
        error = "Map " + path + " is not an 8-bit grey image";
        // Part of the map is already filled, so it is emptied again before failing.
        map = GreyMap{};
        return false;
      }
      map.values[size_t(y) * image.cols + x] = p[0];
    }
  }
  return true;
}

bool readLabelImage(const std::string& path, LabelImage& labels, std::string& error) {
  labels = LabelImage{};
  // Only a regular file, and a JPEG only whole (see ormisk/image_loading.hpp).
  const cv::Mat image = imageFileLoadable(path) ? readImage(path, ReadMode::unchanged) : cv::Mat();
  if (image.empty()) {
    error = "Cannot read image " + path;
    return false;
  }
  // Depth and channel count are tested together, so 16-bit colour or an image with an alpha
  // channel is refused.
  const int type = image.type();
  if (image.dims != 2 ||
      (type != CV_8UC1 && type != CV_16UC1 && type != CV_32SC1 && type != CV_8UC3)) {
    error = "Image " + path + " is not a label image (8- or 16-bit grey, 32-bit or 8-bit colour)";
    return false;
  }
  labels.width = image.cols;
  labels.height = image.rows;
  labels.labels.resize(size_t(image.cols) * image.rows);
  for (int y = 0; y < image.rows; ++y) {
    int32_t* dst = labels.labels.data() + size_t(y) * image.cols;
    for (int x = 0; x < image.cols; ++x) {
      switch (type) {
        case CV_8UC1:
          dst[x] = image.at<uint8_t>(y, x);
          break;
        case CV_16UC1:
          dst[x] = image.at<uint16_t>(y, x);
          break;
        case CV_32SC1:
          dst[x] = image.at<int32_t>(y, x);
          break;
        default: {
          const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
          // Packs three channels into one number so that different colours get different labels:
          // (1, 2, 3) gives 1 + 512 + 196608 = 197121. The result stays below 2^24 and is never
          // negative.
          dst[x] = int32_t(p[0]) | int32_t(p[1]) << 8 | int32_t(p[2]) << 16;
        }
      }
    }
  }
  return true;
}

bool readLevelFile(const std::string& path, LabelImage& labels, std::string& error) {
  // Only the ending decides the format: a path that does not end in ".label" is read as a label
  // image.
  if (!endsWith(path, ".label")) return readLabelImage(path, labels, error);
  labels = LabelImage{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot open file " + path;
    return false;
  }
  int32_t width, height, nRegions;
  const ReadStatus status = readLabels(in, labels.labels, width, height, nRegions);
  if (status != ReadStatus::ok) {
    error = "File " + path + (status == ReadStatus::truncated ? " is truncated" : " is corrupt");
    // The reader may have stored part of the labels before it failed.
    labels = LabelImage{};
    return false;
  }
  labels.width = width;
  labels.height = height;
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
  // Taken only after the check, so several threads can check their files at once and wait only for
  // matio. The caller must pass the lock unlocked, since locking it twice throws.
  lock.lock();
  file.mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (file.mat == nullptr) {
    error = "Cannot read .mat file " + path;
    return false;
  }
  // A missing variable is not a failure here. Callers test for null and word their own message.
  file.var = Mat_VarRead(file.mat, name);
  return true;
}

}  // namespace

bool readContourMatFile(const std::string& path, std::vector<double>& values, int& rows, int& cols,
                        std::string& error) {
  values.clear();
  // Must be declared before `file`: locals are destroyed in reverse order, so matio frees and
  // closes while the mutex is still held.
  std::unique_lock<std::mutex> one(matioLock, std::defer_lock);
  MatFile file;
  if (!readMatVariable(path, "ucm2", " for reading", one, file, error)) return false;
  if (!matImage(file.var, cols, rows)) {
    error = "File " + path + " holds no numeric matrix ucm2";
    return false;
  }
  values.resize(size_t(rows) * size_t(cols));
  // Turns matio's column-major order into row-major. With 2 rows and 3 columns, the value at row
  // 0, column 2 is read from index 4 and stored at index 2.
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      values[size_t(r) * size_t(cols) + size_t(c)] =
          matElement(file.var, size_t(c) * size_t(rows) + size_t(r));  // column-major
  return true;
}

bool readMatTruth(const std::string& path, std::vector<HumanSegmentation>& humans,
                  std::string& error) {
  // Each cell of groundTruth is one person's segmentation, a struct with Segmentation, Boundaries
  // or both. An error in any cell empties `humans`, so callers never get part of a file.
  humans.clear();
  std::unique_lock<std::mutex> one(matioLock, std::defer_lock);
  MatFile file;
  if (!readMatVariable(path, "groundTruth", "", one, file, error)) return false;
  const matvar_t* cells = file.var;
  // A null variable means the file has no groundTruth and is reported like one of the wrong class.
  if (cells == nullptr || cells->class_type != MAT_C_CELL || cells->data == nullptr ||
      cells->rank < 1) {
    error = "File " + path + " holds no cell array groundTruth";
    return false;
  }
  size_t n = 1;
  for (int d = 0; d < cells->rank; ++d) n *= cells->dims[d];
  // The data of a cell array is a list of pointers, so it must hold one for each cell before they
  // are fetched.
  if (n == 0 || cells->nbytes < n * sizeof(matvar_t*)) {
    error = "File " + path + " holds no human segmentation";
    return false;
  }
  for (size_t k = 0; k < n; ++k) {
    matvar_t* cell = Mat_VarGetCell(file.var, int(k));
    // Messages count from 1 as MATLAB does, while matio counts from 0.
    const std::string which = "groundTruth{" + std::to_string(k + 1) + "}";
    if (cell == nullptr || cell->class_type != MAT_C_STRUCT) {
      error = "File " + path + ": " + which + " is not a struct";
      humans.clear();
      return false;
    }
    // Both fields are optional by themselves; a null pointer means the struct lacks that field.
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
          // The range is tested before the cast, because converting a double outside int32_t is
          // undefined. The negated form also catches NaN, which fails both comparisons, and the
          // floor test refuses values such as 2.5.
          if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) {
            error = "File " + path + ": " + which + ".Segmentation holds a value that is no label";
            humans.clear();
            return false;
          }
          human.segmentation.labels[size_t(y) * w + x] = int32_t(v);
        }
    }
    if (bdry != nullptr) {
      int bw = 0, bh = 0;
      // When both fields exist they must describe the same pixels. Without labels, `w` and `h` are
      // still 0 and no size is compared.
      if (!matImage(bdry, bw, bh) || (seg != nullptr && (bw != w || bh != h))) {
        error = "File " + path + ": " + which + ".Boundaries is not an image of the labels' size";
        humans.clear();
        return false;
      }
      human.boundaries.width = bw;
      human.boundaries.height = bh;
      human.boundaries.pixels.resize(size_t(bw) * bh);
      // Stored boundaries are preferred to derived ones. Each value that is not zero becomes 1,
      // again going from column-major to row-major.
      for (int x = 0; x < bw; ++x)
        for (int y = 0; y < bh; ++y)
          human.boundaries.pixels[size_t(y) * bw + x] = matElement(bdry, size_t(x) * bh + y) != 0;
    } else if (seg != nullptr) {
      human.boundaries = boundariesOfLabels(human.segmentation);
    } else {
      error = "File " + path + ": " + which + " has neither Segmentation nor Boundaries";
      humans.clear();
      return false;
    }
    humans.push_back(std::move(human));
  }
  return true;
}

bool readTruth(const TruthSource& source, std::vector<HumanSegmentation>& humans,
               std::string& error) {
  // Gives the same result for both kinds of source: one entry per person, with boundaries filled
  // in and all of one size. Plain images carry labels only, so their boundaries are derived.
  humans.clear();
  if (source.kind == TruthKind::none || source.paths.empty()) {
    error = "No ground truth";
    return false;
  }
  if (source.kind == TruthKind::matFile) {
    if (!readMatTruth(source.paths[0], humans, error)) return false;
  } else {
    for (const std::string& path : source.paths) {
      HumanSegmentation human;
      if (!readLabelImage(path, human.segmentation, error)) {
        humans.clear();
        return false;
      }
      human.boundaries = boundariesOfLabels(human.segmentation);
      humans.push_back(std::move(human));
    }
  }
  // Each entry is compared with the first, so a single segmentation needs no check.
  for (size_t k = 1; k < humans.size(); ++k) {
    if (humans[k].boundaries.width != humans[0].boundaries.width ||
        humans[k].boundaries.height != humans[0].boundaries.height) {
      // A .mat file has one path for all its entries, while image sources have one path per entry
      // in the same order.
      const std::string& where =
          source.kind == TruthKind::matFile ? source.paths[0] : source.paths[k];
      error = "Human segmentations differ in size in " + where + ": " +
              sizeText(humans[k].boundaries.width, humans[k].boundaries.height) + " and " +
              sizeText(humans[0].boundaries.width, humans[0].boundaries.height);
      humans.clear();
      return false;
    }
  }
  return true;
}
