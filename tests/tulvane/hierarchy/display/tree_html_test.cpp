/*
 * Checks the web page of a hierarchy from its pieces up to the finished program: the pre-order
 * list of nodes, the JSON text, string and base64 encoding, the embedded photograph, the filled
 * template and its writing to disk. Small cases build a tree in memory, while the sample cases run
 * a real build in a child process and read what it printed or wrote. Later expectations are
 * computed with hierarchyJson, photoPng and hierarchyPage, which are checked further up, so when
 * several tests fail the first is the place to start.
 */
#include "tulvane/hierarchy/display/tree_html.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/fixtures/finished_build.hpp"
#include "tests/fixtures/test_tree.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tulvane/hierarchy/display/tree_display.hpp"
#include "tulvane/hierarchy/display/tree_render.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::fileExists;
using test_support::readWholeFile;
using test_support::runInChild;
using test_support::runProgram;
using test_support::TempDir;

const std::string samples = SAMPLES_DIR;
const std::string pageDir = TREE_PAGE_DIR;

// Attached in the order of their ids, walked in another:
//   root(0) ─┬─ A(1) ─┬─ B(2) ── C(3)
//            │        └─ E(5)
//            └─ D(4)
struct BranchedTree : TestTree {
  // Ids follow the order of the add calls, and the three numbers after the points come back as
  // seg, r1 and r2 in the JSON. Node 5 is attached after node 4 but sits under A, which is what
  // tells a pre-order walk from a walk by id.
  BranchedTree() {
    EdgeNode* a = add(root, {{0, 0}, {1, 0}}, 2, 0, 1);
    EdgeNode* b = add(a, {{1, 1}}, 1, 3, 4);
    // The second point lies left of the 4 by 3 canvas and below it, and must still be listed in
    // the page's data.
    add(b, {{2, 2}, {-1, 5}}, 0, 6, 7);
    add(root, {{3, 0}}, 2, 1, 2);
    add(a, {}, 1, 5, 2);
  }
};

// Keeps the rest of each line that starts with the prefix, so two logs that differ just in their
// prefix can be compared as whole vectors. A line shorter than the prefix compares unequal and is
// dropped.
std::vector<std::string> lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line.substr(prefix.size()));
  return out;
}

// Counts overlapping matches too, since the search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// ---- pre-order ----------------------------------------------------------------

TEST(TreeHtml, NodesComeInPreOrderWithDepthAndParent) {
  BranchedTree t;
  struct Row {
    int32_t id;
    int depth;
    int32_t parent;
  };
  // Node 5 comes before node 4: the whole subtree of A is finished before the walk moves on to D.
  // The root carries -1 as its parent.
  const Row expected[] = {{0, 0, -1}, {1, 1, 0}, {2, 2, 1}, {3, 3, 2}, {5, 2, 1}, {4, 1, 0}};
  const std::vector<PageNode> nodes = pageNodes(t.root);
  ASSERT_EQ(nodes.size(), std::size(expected));
  for (size_t k = 0; k < nodes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(nodes[k].node->id, expected[k].id);
    EXPECT_EQ(nodes[k].depth, expected[k].depth);
    EXPECT_EQ(nodes[k].parent, expected[k].parent);
  }
  EXPECT_TRUE(pageNodes(nullptr).empty());
}

// The page lists the nodes exactly as the points view walks and prints them.
TEST(TreeHtml, PreOrderIsThePointsViewsOnTheSample) {
  TempDir dir;
  const ChildResult r = runInChild([&] {
    HierarchySettings settings;
    settings.labelsDir = samples + "/segmentations/labels/";
    settings.regionsDir = samples + "/segmentations/regions/";
    settings.hierarchyDir = dir.path + "/";
    settings.imageName = "coffee";
    buildEdgeHierarchy(settings, fixtures::inspectOnly([](const HierarchyBuild& build) {
                         cv::Mat canvas(build.levels.height, build.levels.width, CV_8UC3);
                         // This seam takes the place of the window: showing a picture does nothing
                         // and each request for a key answers 'n', so the view runs without a
                         // display or a user.
                         const DisplaySeam seam{[](const cv::Mat&) {}, [] { return int('n'); }};
                         displayTreePoints(build.tree.root, canvas, seam);
                         for (const PageNode& entry : pageNodes(build.tree.root)) {
                           // The view prints no line for the root, whose parent is -1, so it is
                           // left out here as well.
                           if (entry.parent < 0) continue;
                           std::printf("page node %d %d %d children\n", entry.node->id,
                                       entry.parent, entry.node->children->count);
                         }
                       }));
  });
  ASSERT_EQ(r.status, 0) << r.output;
  const std::vector<std::string> view = lines(r.output, "display node ");
  // The fixed count keeps the comparison below from passing on two empty lists.
  EXPECT_EQ(view.size(), 368u);
  EXPECT_EQ(lines(r.output, "page node "), view);
}

// ---- JSON -----------------------------------------------------------------------

TEST(TreeHtml, JsonOfASmallTree) {
  BranchedTree t;
  // Points are flattened to x, y, x, y, so node 3 holds 2, 2, -1, 5. There are three colours, for
  // depths 1 to 3, and none for the root. With no photograph the field stays, as an empty string.
  const std::string expected =
      "{\"image\": \"cup\", \"width\": 4, \"height\": 3,\n"
      "\"depthColours\": [\"#56b4e9\", \"#e69f00\", \"#009e73\"],\n"
      "\"photo\": \"\",\n"
      "\"nodes\": [\n"
      "{\"id\": 0, \"depth\": 0, \"parent\": -1, \"children\": [1, 4], \"seg\": -1, \"r1\": 0, "
      "\"r2\": 0, \"points\": []},\n"
      "{\"id\": 1, \"depth\": 1, \"parent\": 0, \"children\": [2, 5], \"seg\": 2, \"r1\": 0, "
      "\"r2\": 1, \"points\": [0, 0, 1, 0]},\n"
      "{\"id\": 2, \"depth\": 2, \"parent\": 1, \"children\": [3], \"seg\": 1, \"r1\": 3, "
      "\"r2\": 4, \"points\": [1, 1]},\n"
      "{\"id\": 3, \"depth\": 3, \"parent\": 2, \"children\": [], \"seg\": 0, \"r1\": 6, "
      "\"r2\": 7, \"points\": [2, 2, -1, 5]},\n"
      "{\"id\": 5, \"depth\": 2, \"parent\": 1, \"children\": [], \"seg\": 1, \"r1\": 5, "
      "\"r2\": 2, \"points\": []},\n"
      "{\"id\": 4, \"depth\": 1, \"parent\": 0, \"children\": [], \"seg\": 2, \"r1\": 1, "
      "\"r2\": 2, \"points\": [3, 0]}\n"
      "]}";
  EXPECT_EQ(hierarchyJson(t.root, 4, 3, "cup", ""), expected);
}

TEST(TreeHtml, JsonOfARootAloneAndOfNoTree) {
  TestTree t;
  EXPECT_EQ(hierarchyJson(t.root, 1, 1, "a", ""),
            "{\"image\": \"a\", \"width\": 1, \"height\": 1,\n\"depthColours\": [],\n"
            "\"photo\": \"\",\n\"nodes\": [\n{\"id\": 0, \"depth\": 0, \"parent\": -1, "
            "\"children\": [], \"seg\": -1, \"r1\": 0, \"r2\": 0, \"points\": []}\n]}");
  // A null root gives the same frame with no nodes in it, still well-formed JSON.
  EXPECT_EQ(hierarchyJson(nullptr, 1, 1, "a", ""),
            "{\"image\": \"a\", \"width\": 1, \"height\": 1,\n\"depthColours\": [],\n"
            "\"photo\": \"\",\n\"nodes\": [\n]}");
}

// Past the palette's length the colours repeat, as in the clear picture.
TEST(TreeHtml, DepthColoursAreTheColourSafePalette) {
  TestTree t;
  EdgeNode* node = t.root;
  // Two more depths than the palette has colours, so the last two entries must be the colours of
  // depths 1 and 2 again.
  for (int d = 1; d <= safePaletteSize + 2; ++d) node = t.add(node, {{0, 0}});
  std::string expected = "\"depthColours\": [";
  for (int d = 1; d <= safePaletteSize + 2; ++d) {
    const cv::Vec3b c = safeDepthColour(d);
    char hex[8];
    // OpenCV stores blue first, so the channels are printed backwards: depth 1 holds 233, 180, 86
    // and becomes #56b4e9.
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c[2], c[1], c[0]);
    expected += std::string(d > 1 ? ", " : "") + "\"" + hex + "\"";
  }
  EXPECT_NE(hierarchyJson(t.root, 1, 1, "x", "").find(expected + "],"), std::string::npos);
}

TEST(TreeHtml, JsonStrings) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The '<' is escaped so that text cannot close the script element around the data. Valid UTF-8
  // passes through as it is, while each byte of a broken sequence gets a replacement character of
  // its own: two bytes cut from a three-byte character give two. The last case passes its length,
  // because a plain literal would end at the zero byte.
  const Case cases[] = {
      {"", "\"\""},
      {"coffee 28075", "\"coffee 28075\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nfeed\ttab\x01\x1f\x7f", "\"line\\u000afeed\\u0009tab\\u0001\\u001f\\u007f\""},
      {"</script><b>", "\"\\u003c/script>\\u003cb>\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"\x80", "\"\\ufffd\""},                                   // a continuation byte alone
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                        // overlong
      {"\xe2\x82", "\"\\ufffd\\ufffd\""},                        // cut short
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},             // a surrogate
      {"\xf5\x80\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},  // beyond U+10FFFF
      {std::string("a\0b", 3), "\"a\\u0000b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(jsonString(c.text), c.json);
  }
}

TEST(TreeHtml, Base64) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The lengths cover the three remainders by 3, and so two, one and no '='. For "f", 0x66 splits
  // into 011001 and 100000, which are Z and g. The last case has bytes above 0x7f, which a signed
  // char would turn negative.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x80", 4), "//4AgA=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64Encode(c.bytes), c.text);
  }
}

// ---- photograph -----------------------------------------------------------------

cv::Mat decodedPhoto(const std::string& png) {
  // IMREAD_UNCHANGED keeps the channels and depth found in the PNG, so a stray alpha channel shows
  // up as a different type in sameImage.
  return cv::imdecode(std::vector<uchar>(png.begin(), png.end()), cv::IMREAD_UNCHANGED);
}

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// The page shows the very pixels the render picture draws on.
TEST(TreeHtml, PhotoIsTheRenderPicturesBackground) {
  const cv::Mat photo = readPhoto(samples + "/images/coffee.png");
  ASSERT_FALSE(photo.empty());
  TestTree rootAlone;  // no depth, no legend: the render picture is its canvas
  struct Size {
    int32_t width, height;
  };
  for (const Size s : {Size{240, 160}, Size{photo.cols, photo.rows}, Size{7, 1}}) {
    SCOPED_TRACE(s.width);
    const std::string png = photoPng(photo, s.width, s.height);
    EXPECT_TRUE(
        sameImage(decodedPhoto(png), renderHierarchy(rootAlone.root, s.width, s.height, photo)));
    // Encoding twice must give the same bytes; the test of repeated program runs depends on it.
    EXPECT_EQ(photoPng(photo, s.width, s.height), png);
  }
  EXPECT_EQ(photoPng(cv::Mat(), 4, 4), "");
  BranchedTree t;
  const std::string png = photoPng(photo, 4, 3);
  EXPECT_NE(hierarchyJson(t.root, 4, 3, "cup", png)
                .find("\n\"photo\": \"data:image/png;base64," + base64Encode(png) + "\",\n"),
            std::string::npos);
}

// ---- the page -----------------------------------------------------------------

TEST(TreeHtml, PageIsTheTemplateWithTheDataAndTheScript) {
  BranchedTree t;
  const cv::Mat photo(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  std::string expected = readWholeFile(pageDir + "/tree_page.html");
  const std::string script = readWholeFile(pageDir + "/tree_page.js");
  // Each marker must occur once, as the replacements below fill just the first hit.
  ASSERT_EQ(occurrences(expected, "@TREE_DATA@"), 1u);
  ASSERT_EQ(occurrences(expected, "@TREE_SCRIPT@"), 1u);
  // 13 and 11 are the lengths of the two markers. The data goes in last, so nothing taken from the
  // tree or the name is searched for a marker.
  expected.replace(expected.find("@TREE_SCRIPT@"), 13, script);
  expected.replace(expected.find("@TREE_DATA@"), 11,
                   hierarchyJson(t.root, 4, 3, "cup", photoPng(photo, 4, 3)));
  EXPECT_EQ(hierarchyPage(t.root, 4, 3, photo, "cup"), expected);
}

TEST(TreeHtml, PageNamesNoOutsideAddressAndKeepsItsScriptBlocks) {
  BranchedTree t;
  const std::string page = hierarchyPage(t.root, 4, 3, cv::Mat(), "cup");
  // No absolute address may appear anywhere in the page, and the policy on the next line tells the
  // browser to load nothing that is not explicitly allowed.
  EXPECT_EQ(page.find("://"), std::string::npos);
  EXPECT_NE(page.find("content=\"default-src 'none';"), std::string::npos);
  // A name cannot end the data block or start a script of its own.
  const std::string name = "</script><script src=\"x.js\"></script><!--";
  const std::string named = hierarchyPage(t.root, 4, 3, cv::Mat(), name);
  // The page has two script elements, one for the data and one for the code, and this name must
  // add none.
  EXPECT_EQ(occurrences(named, "<script"), 2u);
  EXPECT_EQ(occurrences(named, "</script>"), 2u);
  EXPECT_EQ(occurrences(named, "<!--"), occurrences(page, "<!--"));
}

TEST(TreeHtml, WritesThePageOrNothing) {
  BranchedTree t;
  TempDir dir;
  const std::string path = dir.file("cup.html");
  ASSERT_TRUE(writeHierarchyPage(t.root, 4, 3, cv::Mat(), "cup", path));
  EXPECT_EQ(readWholeFile(path), hierarchyPage(t.root, 4, 3, cv::Mat(), "cup"));
  EXPECT_FALSE(writeHierarchyPage(t.root, 4, 3, cv::Mat(), "cup", dir.file("absent/cup.html")));
  EXPECT_FALSE(fileExists(dir.file("absent")));
  std::filesystem::create_directory(dir.file("taken"));
  EXPECT_FALSE(writeHierarchyPage(t.root, 4, 3, cv::Mat(), "cup", dir.file("taken")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("taken")));
  // Counting the entries also catches a temporary left beside the target by one of the failed
  // writes.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                          std::filesystem::directory_iterator()),
            2);  // cup.html and taken: no temporary left
}

// ---- the program ----------------------------------------------------------------

std::vector<std::string> sampleCommand(const std::string& out, std::vector<std::string> more) {
  std::vector<std::string> argv = {TULVANE_HIERARCHY_BIN,
                                   "--labels",
                                   samples + "/segmentations/labels",
                                   "--regions",
                                   samples + "/segmentations/regions",
                                   "--out",
                                   out,
                                   "--image",
                                   "coffee"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

const std::string sampleBuildLines =
    fixtures::hierarchyBuiltLines(fixtures::sampleNodes) + "Write edges\nWrite tree\n";

TEST(TulvaneHierarchyHtml, WritesThePageOfTheSampleTheSameOnEveryRun) {
  TempDir dir;
  const std::string photo = samples + "/images/coffee.png";
  // The page the library makes of the same build.
  const ChildResult inProcess = runInChild([&] {
    HierarchySettings settings;
    settings.labelsDir = samples + "/segmentations/labels/";
    settings.regionsDir = samples + "/segmentations/regions/";
    settings.hierarchyDir = dir.path + "/";
    settings.imageName = "coffee";
    buildEdgeHierarchy(settings, fixtures::inspectOnly([&](const HierarchyBuild& build) {
                         writeHierarchyPage(build.tree.root, build.levels.width,
                                            build.levels.height, readPhoto(photo), "coffee",
                                            dir.file("expected.html"));
                       }));
  });
  ASSERT_EQ(inProcess.status, 0) << inProcess.output;
  // Both runs write into the same directory, so the second starts with what the first left there
  // and must still match byte for byte.
  for (const std::string name : {"first.html", "second.html"}) {
    SCOPED_TRACE(name);
    const ChildResult r = runProgram(
        sampleCommand(dir.path, {"--html", dir.file(name), "--photo", photo, "--photo-resize"}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, sampleBuildLines + "Free memory\n");
    EXPECT_EQ(readWholeFile(dir.file(name)), readWholeFile(dir.file("expected.html")));
  }
}

// A page that cannot be written is found before the build: no file appears.
TEST(TulvaneHierarchyHtml, AnUnwritablePageEndsTheRunAndLeavesNoFile) {
  TempDir dir;
  const std::string page = dir.file("absent/coffee.html");
  const ChildResult r = runProgram(sampleCommand(dir.path, {"--html", page}));
  EXPECT_EQ(r.status, 255);
  // The message is the whole output: none of the build's lines come before it.
  EXPECT_EQ(r.output, "Cannot open file " + page + " for writing\n");
  EXPECT_EQ(test_support::filesIn(dir.path), std::vector<std::string>{});
}

}  // namespace
