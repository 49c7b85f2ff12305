// The progress line of a long run on a terminal: "<done>/<total> done,
// <elapsed> elapsed, about <left> left", redrawn in place on standard error
// and erased at the end, so that standard output and a log stay clean.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

namespace tulvane {

// The line's text for `done` of `total` after `elapsed` seconds: "<done>/<total>
// done, <elapsed> elapsed, about <left> left" with times as "42s", "3m07s" or
// "2h05m", the time left estimated from the mean so far ("estimating" before
// the first one ends).
std::string progressText(size_t done, size_t total, double elapsed);

// A line on `out` (null: none, as a caller off a terminal passes), drawn at
// once, redrawn by `advance` (any thread) at most every fifth of a second
// and at the last one, erased by `clear` or the destructor.
class ProgressLine {
 public:
  ProgressLine(std::FILE* out, size_t total);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void advance();
  void clear();

 private:
  void draw();  // with the lock held

  std::FILE* out_;
  size_t total_;
  size_t done_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_, drawn_;
  std::mutex mutex_;
};

}  // namespace tulvane
