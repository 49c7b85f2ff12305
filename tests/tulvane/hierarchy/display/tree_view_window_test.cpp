// The real window of `TulvaneHierarchy --view`, end to end, under a virtual X
// server: the program builds a small segmentation set, opens the window
// "tree", and the test presses keys with xdotool, captures the window with
// ImageMagick's import and looks for the exact first picture in it.
//
// Skipped only when Xvfb cannot be started. Every wait is bounded; the
// program and the server are killed when a test ends, however it ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/random_generator.hpp"
#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

using Clock = std::chrono::steady_clock;

// A process in its own process group, killed with its group on scope exit.
struct Process {
  pid_t pid = -1;
  int status = -1;  // exit status once `waitFor` saw the end
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }
  // Kills the process with its group, if it still runs.
  void stop() {
    if (pid > 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
  // True when the process ended within `seconds`.
  bool waitFor(double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (pid > 0) {
      int raw = 0;
      const pid_t r = waitpid(pid, &raw, WNOHANG);
      if (r == pid) {
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid = -1;
        return true;
      }
      if (Clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
};

// Starts argv with extra environment entries; standard input from /dev/null,
// standard output into `outFd` and standard error into `errFd` (/dev/null for
// -1); `keepFd` stays open in the child.
void start(Process& p, const std::vector<std::string>& argv, const std::vector<std::string>& env,
           int outFd, int keepFd = -1, int errFd = -1) {
  std::fflush(stdout);
  p.pid = fork();
  if (p.pid != 0) return;
  setpgid(0, 0);
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  dup2(outFd >= 0 ? outFd : null, 1);
  dup2(errFd >= 0 ? errFd : null, 2);
  for (int fd = 3; fd < 1024; ++fd)
    if (fd != keepFd) close(fd);
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// The standard output of a shell command, given at most 10 seconds.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(("timeout 10 " + command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Retries `attempt` until it gives true or `seconds` pass.
template <typename Attempt>
bool within(double seconds, Attempt attempt) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (true) {
    if (attempt()) return true;
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int32_t int32At(const std::string& bytes, size_t offset) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k)
    u |= uint32_t(static_cast<unsigned char>(bytes[offset + k])) << (8 * k);
  return static_cast<int32_t>(u);
}

// What the test needs of the written ".edge" and ".nodamat" files.
struct WrittenTree {
  int32_t count = 0;
  std::vector<int32_t> firstRegion, secondRegion;  // per id
  std::vector<std::vector<Point>> pts;             // per id
  std::vector<std::vector<int32_t>> children;      // per id, increasing id = attach order
  std::vector<int32_t> preOrder;                   // without the root
};

WrittenTree readWrittenTree(const std::string& edgePath, const std::string& matPath) {
  WrittenTree t;
  const std::string edge = test_support::readWholeFile(edgePath);
  const std::string mat = test_support::readWholeFile(matPath);
  t.count = int32At(edge, 0);
  size_t at = 4;
  for (int32_t k = 0; k < t.count; ++k) {
    t.firstRegion.push_back(int32At(edge, at + 4));
    t.secondRegion.push_back(int32At(edge, at + 8));
    const int32_t n = int32At(edge, at + 12);
    std::vector<Point> pts;
    for (int32_t j = 0; j < n; ++j)
      pts.push_back({int32At(edge, at + 16 + 8 * j), int32At(edge, at + 20 + 8 * j)});
    t.pts.push_back(pts);
    at += 16 + 8 * static_cast<size_t>(n);
  }
  t.children.resize(t.count);
  for (int32_t p = 0; p < t.count; ++p)
    for (int32_t c = 0; c < t.count; ++c)
      if (mat[4 + static_cast<size_t>(p) * t.count + c] == 1) t.children[p].push_back(c);
  std::vector<int32_t> stack(t.children[0].rbegin(), t.children[0].rend());
  while (!stack.empty()) {
    const int32_t id = stack.back();
    stack.pop_back();
    t.preOrder.push_back(id);
    stack.insert(stack.end(), t.children[id].rbegin(), t.children[id].rend());
  }
  return t;
}

// 240 x 160 image (the window toolkit scales much smaller pictures up):
// level 0 three vertical stripes, level 1 two, level 2 one region (not used). Region records: 0 the
// left stripe (both levels), 1 the middle, 2 the right, 3 middle and right together.
constexpr int W = 240, H = 160;

int32_t level0Label(int x) { return x < 80 ? 0 : x < 160 ? 1 : 2; }
int32_t level1Label(int x) { return x < 80 ? 0 : 1; }
int32_t labelAt(int32_t level, int x) { return level == 0 ? level0Label(x) : level1Label(x); }

fixtures::SegmentationSet windowSet() {
  fixtures::SegmentationSet set;
  set.imageName = "stripes";
  fixtures::LevelFixture l0{3, {}}, l1{2, {}}, l2{1, {}};
  for (int y = 0; y < H; ++y) {
    std::vector<int32_t> r0, r1, r2;
    for (int x = 0; x < W; ++x) {
      r0.push_back(level0Label(x) + 1);
      r1.push_back(level1Label(x) + 1);
      r2.push_back(1);
    }
    l0.rows.push_back(r0);
    l1.rows.push_back(r1);
    l2.rows.push_back(r2);
  }
  set.levels = {l0, l1, l2};
  auto pixels = [](int x0, int x1) {
    std::vector<Point> pts;
    for (int y = 0; y < H; ++y)
      for (int x = x0; x < x1; ++x) pts.push_back({x, y});
    return pts;
  };
  set.regions = {{501, {}, pixels(0, 80)},
                 {502, {}, pixels(80, 160)},
                 {503, {}, pixels(160, 240)},
                 {504, {}, pixels(80, 240)}};
  set.corr = {{0, 1, 2}, {0, 3}};
  return set;
}

cv::Scalar firstRandomColour() {
  RandomGenerator g;  // the program's generator, never seeded: state 1
  const int r = nextRandom(g) % 255;
  const int gr = nextRandom(g) % 255;
  const int b = nextRandom(g) % 255;
  return cv::Scalar(b, gr, r);
}

// True when `picture` appears pixel for pixel somewhere in `capture`.
bool containsExactly(const cv::Mat& capture, const cv::Mat& picture) {
  if (capture.empty() || capture.cols < picture.cols || capture.rows < picture.rows) return false;
  cv::Mat a, b, score;
  capture.convertTo(a, CV_32FC3);
  picture.convertTo(b, CV_32FC3);
  cv::matchTemplate(a, b, score, cv::TM_SQDIFF);
  double least = 0;
  cv::minMaxLoc(score, &least);
  return least < 0.5;
}

// Reads the numbers of a region view's two lines ("seg: ..., r1: ..., r2: ..."
// and "nPts1: ..., nPts2: ...") from the printed output.
bool parseRegionLines(const std::string& out, int& seg, int& r1, int& r2, int& n1, int& n2) {
  const size_t at = out.find("seg: ");
  return at != std::string::npos &&
         std::sscanf(out.c_str() + at, "seg: %d, r1: %d, r2: %d\nnPts1: %d, nPts2: %d\n", &seg, &r1,
                     &r2, &n1, &n2) == 5;
}

class TreeViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!startServer()) GTEST_SKIP() << "Xvfb could not be started";
    paths_ = fixtures::writeSegmentationSet(dir_.path, windowSet());
  }

  // Starts a fresh Xvfb; it picks a free display number itself and writes it
  // to the pipe once it accepts connections.
  bool startServer() {
    server_.stop();
    int fds[2];
    if (pipe(fds) != 0) return false;
    start(server_,
          {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1920x480x24", "-nolisten",
           "tcp"},
          {}, -1, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    const auto end = Clock::now() + std::chrono::seconds(15);
    while (number.find('\n') == std::string::npos && Clock::now() < end) {
      if (poll(&pfd, 1, 200) <= 0) continue;
      char c[64];
      const ssize_t n = read(fds[0], c, sizeof c);
      if (n <= 0) break;
      number.append(c, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }

  // Runs the program with `--view view` and waits for its window. Once, on a
  // machine's very first run, the toolkit aborted before its window appeared
  // on a server that had just started; such a run is tried once more on a
  // fresh server before the test fails.
  void startView(const std::string& view) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) {
        ASSERT_TRUE(startServer()) << "Xvfb could not be started again";
      }
      launch(view);
      within(30, [&] {
        window_ = commandOutput("env DISPLAY=" + display_ + " xdotool search --name '^tree$'");
        window_ = window_.substr(0, window_.find('\n'));
        return !window_.empty() || program_.waitFor(0);
      });
      if (!window_.empty()) return;
      program_.stop();
    }
    FAIL() << "no window \"tree\"; printed:\n" << output() << "errors:\n" << errors();
  }

  void launch(const std::string& view) {
    outFd_ = open(dir_.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(outFd_, 0);
    const int errFd = open(dir_.file("err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(errFd, 0);
    start(program_,
          {TULVANE_HIERARCHY, "--labels", paths_.labelsDir, "--regions", paths_.regionsDir, "--out",
           paths_.hierarchyDir, "--image", "stripes", "--view", view},
          // The window toolkit's own allocations are no concern of the leak checker.
          {"DISPLAY=" + display_, "ASAN_OPTIONS=detect_leaks=0", "QT_QPA_PLATFORM=xcb"}, outFd_, -1,
          errFd);
    close(outFd_);
    close(errFd);
  }

  std::string output() const { return test_support::readWholeFile(dir_.file("out.txt")); }

  // What the program wrote to standard error (the window toolkit's complaints).
  std::string errors() const { return test_support::readWholeFile(dir_.file("err.txt")); }

  bool outputEndsWith(const std::string& tail) const {
    const std::string out = output();
    return out.size() >= tail.size() &&
           out.compare(out.size() - tail.size(), tail.size(), tail) == 0;
  }

  void press(const std::string& key) {
    commandOutput("env DISPLAY=" + display_ + " xdotool key --window " + window_ + " " + key);
  }

  // Captures the window until `picture` shows in it (the toolkit paints late).
  bool windowShows(const cv::Mat& picture) {
    const std::string file = dir_.file("capture.png");
    return within(20, [&] {
      commandOutput("env DISPLAY=" + display_ + " import -window " + window_ + " " + file);
      return containsExactly(cv::imread(file, cv::IMREAD_COLOR), picture);
    });
  }

  WrittenTree written() const {
    return readWrittenTree(paths_.hierarchyDir + "stripes.edge",
                           paths_.hierarchyDir + "stripes.nodamat");
  }

  std::string buildLines(int32_t count) const {
    return fixtures::hierarchyBuiltLines(count) + "Write edges\nWrite tree\n";
  }

  test_support::TempDir dir_;
  fixtures::SegmentationPaths paths_;
  Process server_, program_;
  std::string display_, window_;
  int outFd_ = -1;
};

TEST_F(TreeViewWindow, PointsViewShowsTheFirstNodeInWhiteAndEscapeEndsTheWalk) {
  ASSERT_NO_FATAL_FAILURE(startView("points"));
  const WrittenTree t = written();
  ASSERT_GE(t.preOrder.size(), 2u) << "the fixture should make two nodes at least";
  const int32_t first = t.preOrder[0];
  const std::string firstLine = "display node " + std::to_string(first) + " 0 " +
                                std::to_string(t.children[first].size()) + " children\n";
  ASSERT_TRUE(within(20, [&] { return outputEndsWith(firstLine); })) << output();

  cv::Mat picture(H, W, CV_8UC3, cv::Scalar::all(0));
  for (const Point& p : t.pts[first])
    cv::circle(picture, {p.x, p.y}, 1, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  EXPECT_TRUE(windowShows(picture)) << "the first picture is not in the window";

  // A plain key goes on: one picture per child of the first node, then the next node's.
  for (size_t k = 0; k <= t.children[first].size(); ++k) press("n");
  const int32_t second = t.preOrder[1];
  int32_t parentOfSecond = 0;
  for (int32_t p = 0; p < t.count; ++p)
    for (int32_t c : t.children[p])
      if (c == second) parentOfSecond = p;
  const std::string secondLine = "display node " + std::to_string(second) + " " +
                                 std::to_string(parentOfSecond) + " " +
                                 std::to_string(t.children[second].size()) + " children\n";
  ASSERT_TRUE(within(20, [&] { return outputEndsWith(secondLine); })) << output();

  press("Escape");
  ASSERT_TRUE(program_.waitFor(20)) << "Escape did not end the walk";
  EXPECT_EQ(program_.status, 0);
  EXPECT_EQ(output(), buildLines(t.count) + firstLine + secondLine + "Free memory\n");
}

TEST_F(TreeViewWindow, LabelsViewShowsGreenAndRedRegionsUnderTheEdge) {
  ASSERT_NO_FATAL_FAILURE(startView("labels"));
  const WrittenTree t = written();
  ASSERT_GE(t.preOrder.size(), 1u);
  const int32_t first = t.preOrder[0];
  const std::string tail = "display node --> " + std::to_string(first) + "\n";
  ASSERT_TRUE(within(20, [&] { return outputEndsWith(tail); })) << output();

  // The printed level and labels must name the regions the ".edge" file names.
  const std::string out = output();
  int seg = -9, r1 = -9, r2 = -9, n1 = -9, n2 = -9;
  ASSERT_TRUE(parseRegionLines(out, seg, r1, r2, n1, n2)) << out;
  ASSERT_TRUE(seg == 0 || seg == 1) << seg;
  const fixtures::SegmentationSet set = windowSet();
  ASSERT_TRUE(r1 >= 0 && r1 < static_cast<int>(set.corr[seg].size()));
  ASSERT_TRUE(r2 >= 0 && r2 < static_cast<int>(set.corr[seg].size()));
  EXPECT_EQ(set.regions[set.corr[seg][r1]].regionId, t.firstRegion[first]);
  EXPECT_EQ(set.regions[set.corr[seg][r2]].regionId, t.secondRegion[first]);
  EXPECT_EQ(out, buildLines(t.count) + "seg: " + std::to_string(seg) +
                     ", r1: " + std::to_string(r1) + ", r2: " + std::to_string(r2) + "\nnPts1: " +
                     std::to_string(n1) + ", nPts2: " + std::to_string(n2) + "\n" + tail);

  cv::Mat picture(H, W, CV_8UC3, cv::Scalar::all(0));
  int count1 = 0, count2 = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (labelAt(seg, x) == r1) picture.at<cv::Vec3b>(y, x) = {0, 255, 0}, ++count1;
      if (labelAt(seg, x) == r2) picture.at<cv::Vec3b>(y, x) = {0, 0, 255}, ++count2;
    }
  EXPECT_EQ(n1, count1);
  EXPECT_EQ(n2, count2);
  const cv::Scalar colour = firstRandomColour();
  for (const Point& p : t.pts[first]) cv::circle(picture, {p.x, p.y}, 3, colour, 1, cv::LINE_8);
  EXPECT_TRUE(windowShows(picture)) << "the first picture is not in the window";

  press("Escape");
  ASSERT_TRUE(program_.waitFor(20)) << "Escape did not end the walk";
  EXPECT_EQ(program_.status, 0);
  EXPECT_TRUE(outputEndsWith(tail + "Free memory\n")) << output();
}

TEST_F(TreeViewWindow, RegionsViewShowsTheRecordsTheTableNames) {
  ASSERT_NO_FATAL_FAILURE(startView("regions"));
  const WrittenTree t = written();
  ASSERT_GE(t.preOrder.size(), 1u);
  const int32_t first = t.preOrder[0];
  const std::string tail = "display node --> " + std::to_string(first) + "\n";
  ASSERT_TRUE(within(20, [&] { return outputEndsWith(tail); })) << output();

  // Here the printed numbers are region-table positions.
  const std::string out = output();
  int seg = -9, a = -9, b = -9, n1 = -9, n2 = -9;
  ASSERT_TRUE(parseRegionLines(out, seg, a, b, n1, n2)) << out;
  const fixtures::SegmentationSet set = windowSet();
  ASSERT_TRUE(a >= 0 && a < static_cast<int>(set.regions.size())) << a;
  ASSERT_TRUE(b >= 0 && b < static_cast<int>(set.regions.size())) << b;
  EXPECT_EQ(set.regions[a].regionId, t.firstRegion[first]);
  EXPECT_EQ(set.regions[b].regionId, t.secondRegion[first]);
  EXPECT_EQ(n1, static_cast<int>(set.regions[a].ptsB.size()));
  EXPECT_EQ(n2, static_cast<int>(set.regions[b].ptsB.size()));

  cv::Mat picture(H, W, CV_8UC3, cv::Scalar::all(0));
  for (const Point& p : set.regions[a].ptsB) picture.at<cv::Vec3b>(p.y, p.x) = {0, 255, 0};
  for (const Point& p : set.regions[b].ptsB) picture.at<cv::Vec3b>(p.y, p.x) = {0, 0, 255};
  const cv::Scalar colour = firstRandomColour();
  for (const Point& p : t.pts[first]) cv::circle(picture, {p.x, p.y}, 3, colour, 1, cv::LINE_8);
  EXPECT_TRUE(windowShows(picture)) << "the first picture is not in the window";

  press("Escape");
  ASSERT_TRUE(program_.waitFor(20)) << "Escape did not end the walk";
  EXPECT_EQ(program_.status, 0);
}

}  // namespace

// ---- the command's view and render options, without a window ------------------------

namespace {

std::vector<std::string> sampleCommand(const std::string& out) {
  return {TULVANE_HIERARCHY,
          "--labels",
          fixtures::sampleLabelsDir,
          "--regions",
          fixtures::sampleRegionsDir,
          "--out",
          out,
          "--image",
          fixtures::sampleImage};
}

std::vector<std::string> with(std::vector<std::string> argv, const std::vector<std::string>& more) {
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

const std::string sampleBuildLines =
    fixtures::hierarchyBuiltLines(fixtures::sampleNodes) + "Write edges\nWrite tree\n";

struct RefusalCase {
  std::string name;
  std::vector<std::string> options;
  std::string firstLine;  // the whole output starts with it
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TulvaneHierarchyRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TulvaneHierarchyRefuses, BeforeBuildingAnything) {
  test_support::TempDir dir;
  unsetenv("DISPLAY");
  const auto result = test_support::runProgram(with(sampleCommand(dir.path), GetParam().options));
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.output.compare(0, GetParam().firstLine.size(), GetParam().firstLine), 0)
      << result.output;
  EXPECT_EQ(result.output.find("Read labels"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

INSTANTIATE_TEST_SUITE_P(
    Options, TulvaneHierarchyRefuses,
    ::testing::Values(
        RefusalCase{
            "ViewWithoutDisplay", {"--view", "points"}, "Cannot open a window: no display\n"},
        RefusalCase{"ViewAndRenderWithoutDisplay",
                    {"--view", "regions", "--render", "x.png"},
                    "Cannot open a window: no display\n"},
        RefusalCase{"UnknownView", {"--view", "all"}, "Unknown view all\nUsage: TulvaneHierarchy"},
        RefusalCase{"PhotoWithoutRender",
                    {"--photo", fixtures::samplePhoto},
                    "--photo needs --render\nUsage: TulvaneHierarchy"},
        RefusalCase{"UnreadablePhoto",
                    {"--render", "x.png", "--photo", std::string(SAMPLES_DIR "/images/absent.png")},
                    "Cannot open file " SAMPLES_DIR "/images/absent.png for reading\n"}),
    [](const auto& info) { return info.param.name; });

TEST(TulvaneHierarchyOptions, NoDisplayMessageIsTheWholeOutput) {
  test_support::TempDir dir;
  unsetenv("DISPLAY");
  const auto result = test_support::runProgram(with(sampleCommand(dir.path), {"--view", "labels"}));
  EXPECT_EQ(result.output, "Cannot open a window: no display\n");
  EXPECT_EQ(result.status, 255);
}

// Three runs of the sample: over black twice (same bytes), over the photograph once.
TEST(TulvaneHierarchyOptions, RenderWritesTheSamplePictureTheSameEachRun) {
  test_support::TempDir dir;
  std::string bytes[3];
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    const std::string png = dir.file(run == 2 ? "photo.png" : "coffee.png");
    std::vector<std::string> options = {"--render", png};
    if (run == 2) options = with(options, {"--photo", fixtures::samplePhoto, "--photo-resize"});
    const auto result = test_support::runProgram(with(sampleCommand(dir.path), options));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, std::string(sampleBuildLines) + "Free memory\n");
    EXPECT_TRUE(test_support::fileExists(dir.file("coffee.edge")));
    bytes[run] = test_support::readWholeFile(png);
    const cv::Mat picture = cv::imread(png, cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    EXPECT_EQ(picture.cols, 240);
    EXPECT_GT(picture.rows, 160);  // the legend strip lies below the canvas
  }
  EXPECT_EQ(bytes[1], bytes[0]);
  EXPECT_NE(bytes[2], bytes[0]);
}

// A picture that cannot be written is found before the build: no file appears.
TEST(TulvaneHierarchyOptions, RenderIntoAMissingDirectoryFailsAndLeavesNoFile) {
  test_support::TempDir dir;
  const std::string png = dir.file("missing/coffee.png");
  const auto result = test_support::runProgram(with(sampleCommand(dir.path), {"--render", png}));
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.output, "Cannot open file " + png + " for writing\n");
  EXPECT_TRUE(test_support::filesIn(dir.path).empty());
}

}  // namespace
