// Ground truth as edge images, the form several edge datasets ship: per
// image, one binary PNG per human, `<stem>.png` for one or `<stem>_<k>.png`
// (k a decimal number, humans in increasing k) for several. A nonzero pixel
// is a boundary pixel, taken as it is: no label drawing, no thinning. The
// images are 8- or 16-bit grey (or colour with equal channels) holding at
// most two values, 0 and one other; a picture with more is a label image or
// a photograph and is refused. The humans of an image must be of one size.
//
// One kind of ground truth per folder: a folder of edge images holding a
// .mat file, a .tif label image or a sub-folder is refused, as is a stem
// given both as <stem>.png and as <stem>_<k>.png.
//
// Every function returns false with a one-line message in `error`.
#pragma once

#include <string>
#include <vector>

#include "formats/benchmark/truth_files.hpp"

namespace tulvane {

// False when the folder holds other kinds of ground truth too.
bool checkEdgeTruthFolder(const TruthFolder& folder, std::string& error);
// The edge images of `stem` (kind none when there are none).
bool findEdgeTruth(const TruthFolder& folder, const std::string& stem, TruthSource& source,
                   std::string& error);
// The stem each edge image belongs to when no map names it otherwise:
// `<stem>_<k>.png` belongs to <stem>, any other `<name>.png` to <name>.
std::vector<std::string> edgeTruthStems(const TruthFolder& folder);
// The humans of `source` (from findEdgeTruth): boundaries only.
bool readEdgeTruth(const TruthSource& source, std::vector<HumanSegmentation>& humans,
                   std::string& error);

}  // namespace tulvane
