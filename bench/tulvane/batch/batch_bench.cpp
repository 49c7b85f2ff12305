// A batch of 16 photographs through the real programs: the classic batch, one
// run after another, against --jobs with every core (and a few counts in
// between). The photographs are the two bundled samples at their native
// sizes, each as it is, mirrored, flipped and both, and the same four of a
// centre crop; written once, outside the timed loop. Figure: seconds per
// batch; the ratio of the sequential time to a --jobs time is the speed-up.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

extern char** environ;

namespace {

struct Photos {
  std::string dir;  // holds the images and list.txt; maps go to dir/maps
  bool ok = false;
};

const Photos& photos() {
  static const Photos made = [] {
    Photos p;
    p.dir = (std::filesystem::temp_directory_path() /
             ("tulvane-batch-bench-" + std::to_string(getpid())))
                .string();
    std::filesystem::create_directories(p.dir + "/imgs");
    std::string list;
    int n = 0;
    for (const char* sample : {"coffee", "chelsea"}) {
      const cv::Mat full =
          cv::imread(std::string(SAMPLES_DIR "/images/") + sample + ".png", cv::IMREAD_COLOR);
      if (full.empty()) return p;
      const cv::Mat crop =
          full(cv::Rect(full.cols / 8, full.rows / 8, full.cols * 3 / 4, full.rows * 3 / 4));
      for (const cv::Mat& base : {full, crop}) {
        for (int flip : {2, 1, 0, -1}) {  // 2: as it is
          cv::Mat image;
          if (flip == 2)
            image = base.clone();
          else
            cv::flip(base, image, flip);
          const std::string name = "p" + std::to_string(n++) + ".png";
          if (!cv::imwrite(p.dir + "/imgs/" + name, image)) return p;
          list += name + "\n";
        }
      }
    }
    FILE* f = std::fopen((p.dir + "/list.txt").c_str(), "w");
    if (!f) return p;
    std::fputs(list.c_str(), f);
    std::fclose(f);
    p.ok = n == 16;
    return p;
  }();
  return made;
}

// Runs Tulvane in the photos' folder, its output and input on /dev/null.
bool runTulvane(const std::vector<std::string>& options) {
  std::vector<std::string> args{TULVANE_PATH};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", "list.txt", "imgs/"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(photos().dir);
  pid_t child;
  const int failed = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  std::filesystem::current_path(cwd);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return false;
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_Batch16Photos(benchmark::State& state) {
  if (!photos().ok) return state.SkipWithError("cannot make the photographs");
  const int jobs = static_cast<int>(state.range(0));
  // The maps go into a folder of their own (--out): the classic batch writes
  // them beside the images, the cost is the same.
  std::vector<std::string> options{"--out", "maps"};
  if (jobs > 0) options.insert(options.end(), {"--jobs", std::to_string(jobs)});
  for (auto _ : state) {
    if (!runTulvane(jobs > 0 ? options : std::vector<std::string>{}))
      return state.SkipWithError("a run failed");
  }
  state.SetLabel(jobs == 0 ? "sequential" : "--jobs " + std::to_string(jobs));
  state.counters["s/batch"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void batchArguments(benchmark::internal::Benchmark* b) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  b->Arg(0);
  for (int jobs : {2, 4, 8}) {
    if (jobs < cores) b->Arg(jobs);
  }
  b->Arg(cores);
}

BENCHMARK(BM_Batch16Photos)
    ->Apply(batchArguments)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!photos().dir.empty()) std::filesystem::remove_all(photos().dir);
  return 0;
}
