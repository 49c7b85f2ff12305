#include "formats/segmentation/segmentation_files.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>

namespace tulvane {

namespace {

// A stream with the number of bytes it still holds, so that every count can
// be checked against the data before anything is allocated for it.
struct Source {
  std::istream& in;
  int64_t left;
};

// Bytes from the current position to the end, or -1 when the stream cannot
// tell (it does not seek). Reads nothing.
int64_t bytesLeft(std::istream& in) {
  const std::streampos here = in.tellg();
  if (here == std::streampos(-1)) return -1;
  in.seekg(0, std::ios::end);
  const std::streampos end = in.tellg();
  in.seekg(here);
  if (end == std::streampos(-1) || !in) {
    in.clear();
    in.seekg(here);
    return -1;
  }
  return static_cast<int64_t>(end - here);
}

bool hostIsLittleEndian() {
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Little-endian two's complement, whatever the host's byte order.
int32_t decodeInt32(const unsigned char* b) {
  const uint32_t u =
      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  if (u < 0x80000000u) return static_cast<int32_t>(u);
  return -static_cast<int32_t>(~u) - 1;
}

// Decodes `n` label values read raw into `values` in place and takes them
// from 1-based to 0-based; false when one lies outside 1..nRegions (its entry
// then holds no meaningful value).
bool toZeroBasedLabels(int32_t* values, size_t n, int32_t nRegions) {
  const uint32_t count = uint32_t(nRegions);
  uint32_t outside = 0;
  if (hostIsLittleEndian()) {
    for (size_t k = 0; k < n; ++k) {
      const uint32_t label = uint32_t(values[k]) - 1u;
      outside |= uint32_t(label >= count);
      values[k] = int32_t(label);
    }
  } else {
    for (size_t k = 0; k < n; ++k) {
      const uint32_t label =
          uint32_t(decodeInt32(reinterpret_cast<const unsigned char*>(values + k))) - 1u;
      outside |= uint32_t(label >= count);
      values[k] = int32_t(label);
    }
  }
  return outside == 0;
}

// Reads `count` integers (after checking that they are there) and hands each
// to `take(index, value)`, in chunks so that no second copy of the data is held.
template <typename Take>
ReadStatus readInts(Source& src, int64_t count, Take take) {
  if (count < 0) return ReadStatus::corrupt;
  if (count > src.left / 4) return ReadStatus::truncated;
  constexpr int64_t chunkInts = 4096;
  unsigned char buffer[chunkInts * 4];
  for (int64_t done = 0; done < count;) {
    const int64_t n = count - done < chunkInts ? count - done : chunkInts;
    src.in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n * 4));
    // The stream may hold less than it said (a file shrinking under us).
    if (src.in.gcount() != n * 4) return ReadStatus::truncated;
    src.left -= n * 4;
    for (int64_t k = 0; k < n; ++k) take(done + k, decodeInt32(buffer + 4 * k));
    done += n;
  }
  return ReadStatus::ok;
}

ReadStatus readInt(Source& src, int32_t& value) {
  return readInts(src, 1, [&](int64_t, int32_t v) { value = v; });
}

// A count of points and then the points; a negative count is corrupt.
ReadStatus readPoints(Source& src, int32_t n, std::vector<Point>& pts) {
  if (n < 0) return ReadStatus::corrupt;
  if (int64_t(n) > src.left / 8) return ReadStatus::truncated;
  pts.assign(static_cast<size_t>(n), Point{0, 0});
  return readInts(src, 2 * int64_t(n), [&](int64_t i, int32_t v) {
    if (i % 2 == 0)
      pts[size_t(i / 2)].x = v;
    else
      pts[size_t(i / 2)].y = v;
  });
}

// Runs `body` on a source over `in`. A stream that cannot tell its size is
// first read to its end into memory, so the size checks hold there too.
template <typename Body>
ReadStatus withSource(std::istream& in, Body body) {
  const int64_t left = bytesLeft(in);
  if (left >= 0) {
    Source src{in, left};
    return body(src);
  }
  std::ostringstream rest;
  rest << in.rdbuf();
  std::istringstream copy(rest.str());
  Source src{copy, static_cast<int64_t>(rest.str().size())};
  return body(src);
}

}  // namespace

// ---- stream readers ---------------------------------------------------------

ReadStatus readLabels(std::istream& in, LabelMap& labels, int32_t& width, int32_t& height,
                      int32_t& nRegions) {
  return withSource(in, [&](Source& src) {
    labels.clear();
    ReadStatus s;
    if ((s = readInt(src, width)) != ReadStatus::ok) return s;
    if ((s = readInt(src, height)) != ReadStatus::ok) return s;
    if ((s = readInt(src, nRegions)) != ReadStatus::ok) return s;
    if (width < 1 || height < 1 || nRegions < 1) return ReadStatus::corrupt;
    // Pixels are indexed by 32-bit integers downstream, and every region of a
    // level owns at least one pixel.
    const int64_t pixels = int64_t(width) * int64_t(height);
    if (pixels > std::numeric_limits<int32_t>::max() || nRegions > pixels)
      return ReadStatus::corrupt;
    if (pixels > src.left / 4) return ReadStatus::truncated;
    // Straight into the map, in large blocks (a file stream hands those to
    // the system without copying them through its buffer), then decoded in place.
    labels.resize(static_cast<size_t>(pixels));
    constexpr int64_t blockInts = int64_t(1) << 20;
    bool inRange = true;
    for (int64_t done = 0; done < pixels;) {
      const int64_t n = std::min(pixels - done, blockInts);
      int32_t* block = labels.data() + done;
      src.in.read(reinterpret_cast<char*>(block), static_cast<std::streamsize>(n * 4));
      // The stream may hold less than it said (a file shrinking under us).
      if (src.in.gcount() != n * 4) return ReadStatus::truncated;
      src.left -= n * 4;
      inRange = toZeroBasedLabels(block, size_t(n), nRegions) && inRange;
      done += n;
    }
    return inRange ? ReadStatus::ok : ReadStatus::corrupt;
  });
}

ReadStatus readLabelSize(std::istream& in, int32_t& width, int32_t& height) {
  return withSource(in, [&](Source& src) {
    ReadStatus s;
    if ((s = readInt(src, width)) != ReadStatus::ok) return s;
    if ((s = readInt(src, height)) != ReadStatus::ok) return s;
    if (width < 1 || height < 1 ||
        int64_t(width) * int64_t(height) > std::numeric_limits<int32_t>::max())
      return ReadStatus::corrupt;
    return ReadStatus::ok;
  });
}

namespace {

// The region table's record count, checked against the bytes left: a record
// takes at least its three integers.
ReadStatus readRegionCount(Source& src, int32_t& numRegions) {
  const ReadStatus s = readInt(src, numRegions);
  if (s != ReadStatus::ok) return s;
  if (numRegions < 0) return ReadStatus::corrupt;
  if (int64_t(numRegions) > src.left / 12) return ReadStatus::truncated;
  return ReadStatus::ok;
}

// Passes over a list of `n` points by seeking, with the checks readPoints makes.
ReadStatus skipPoints(Source& src, int32_t n) {
  if (n < 0) return ReadStatus::corrupt;
  if (int64_t(n) > src.left / 8) return ReadStatus::truncated;
  if (n > 0) {
    src.in.seekg(static_cast<std::streamoff>(8 * int64_t(n)), std::ios::cur);
    if (!src.in) return ReadStatus::truncated;
    src.left -= 8 * int64_t(n);
  }
  return ReadStatus::ok;
}

// The region table; with `whole` false each record's id alone, its point
// lists passed over.
ReadStatus readRegionTable(std::istream& in, std::vector<RegionRecord>& table, bool whole) {
  return withSource(in, [&](Source& src) {
    table.clear();
    int32_t numRegions = 0;
    ReadStatus s;
    if ((s = readRegionCount(src, numRegions)) != ReadStatus::ok) return s;
    table.resize(static_cast<size_t>(numRegions));
    auto pointList = [&](int32_t& n, std::vector<Point>& pts) {
      ReadStatus status = readInt(src, n);
      if (status != ReadStatus::ok) return status;
      if (whole) return readPoints(src, n, pts);
      status = skipPoints(src, n);
      n = 0;
      return status;
    };
    for (RegionRecord& r : table) {
      if ((s = readInt(src, r.regionId)) != ReadStatus::ok) return s;
      if ((s = pointList(r.nPtsA, r.ptsA)) != ReadStatus::ok) return s;
      if ((s = pointList(r.nPtsB, r.ptsB)) != ReadStatus::ok) return s;
    }
    return ReadStatus::ok;
  });
}

}  // namespace

ReadStatus readRegions(std::istream& in, std::vector<RegionRecord>& table) {
  return readRegionTable(in, table, true);
}

ReadStatus readRegionIds(std::istream& in, std::vector<RegionRecord>& table) {
  return readRegionTable(in, table, false);
}

ReadStatus readRegionPixelSummaries(std::istream& in, int32_t width, int32_t height,
                                    std::vector<RegionPixelSummary>& table) {
  return withSource(in, [&](Source& src) {
    table.clear();
    int32_t numRegions = 0;
    ReadStatus s;
    if ((s = readRegionCount(src, numRegions)) != ReadStatus::ok) return s;
    table.resize(static_cast<size_t>(numRegions));
    // The display's points are not looked at: passed over.
    auto skippedList = [&]() {
      int32_t n = 0;
      const ReadStatus status = readInt(src, n);
      return status != ReadStatus::ok ? status : skipPoints(src, n);
    };
    // A point count and its points, each handed to `take(k, point)`, as readPoints checks them.
    auto pointList = [&](auto take) {
      int32_t n = 0;
      ReadStatus status = readInt(src, n);
      if (status != ReadStatus::ok) return status;
      if (n < 0) return ReadStatus::corrupt;
      if (int64_t(n) > src.left / 8) return ReadStatus::truncated;
      int32_t x = 0;
      return readInts(src, 2 * int64_t(n), [&](int64_t i, int32_t v) {
        if (i % 2 == 0)
          x = v;
        else
          take(i / 2, Point{x, v});
      });
    };
    for (RegionPixelSummary& r : table) {
      int32_t regionId = 0;
      if ((s = readInt(src, regionId)) != ReadStatus::ok) return s;
      if ((s = skippedList()) != ReadStatus::ok) return s;
      s = pointList([&](int64_t k, const Point& p) {
        if (k == 0) {
          r.first = p;
          r.hasPixels = true;
        }
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) r.inside = false;
      });
      if (s != ReadStatus::ok) return s;
    }
    return ReadStatus::ok;
  });
}

ReadStatus readCorr(std::istream& in, int32_t numLevels, const std::vector<int32_t>& nRegions,
                    CorrTable& table) {
  return withSource(in, [&](Source& src) {
    table.clear();
    if (numLevels < 0 || size_t(numLevels) > nRegions.size()) return ReadStatus::corrupt;
    int32_t skipped = 0;
    ReadStatus s;
    if ((s = readInt(src, skipped)) != ReadStatus::ok) return s;  // N
    table.resize(static_cast<size_t>(numLevels));
    for (int32_t l = 0; l < numLevels; ++l) {
      if ((s = readInt(src, skipped)) != ReadStatus::ok) return s;  // NLABELS
      const int32_t n = nRegions[size_t(l)];
      if (n < 0) return ReadStatus::corrupt;
      if (int64_t(n) > src.left / 4) return ReadStatus::truncated;
      std::vector<int32_t>& row = table[size_t(l)];
      row.assign(static_cast<size_t>(n), 0);
      if ((s = readInts(src, n, [&](int64_t i, int32_t v) { row[size_t(i)] = v; })) !=
          ReadStatus::ok)
        return s;
    }
    return ReadStatus::ok;
  });
}

ReadStatus readRegionSummaries(std::istream& in, std::vector<RegionSummaryRecord>& table) {
  return withSource(in, [&](Source& src) {
    table.clear();
    int32_t n = 0;
    ReadStatus s;
    if ((s = readInt(src, n)) != ReadStatus::ok) return s;
    if (n < 0) return ReadStatus::corrupt;
    // A record takes at least its four integers.
    if (int64_t(n) > src.left / 16) return ReadStatus::truncated;
    table.resize(static_cast<size_t>(n));
    for (RegionSummaryRecord& r : table) {
      if ((s = readInt(src, r.valueA)) != ReadStatus::ok) return s;
      if ((s = readInt(src, r.valueB)) != ReadStatus::ok) return s;
      if ((s = readInt(src, r.valueC)) != ReadStatus::ok) return s;
      if ((s = readInt(src, r.nPts)) != ReadStatus::ok) return s;
      if ((s = readPoints(src, r.nPts, r.pts)) != ReadStatus::ok) return s;
    }
    return ReadStatus::ok;
  });
}

}  // namespace tulvane
