/*
 * Draws a one-line progress display that overwrites itself. Each advance takes the mutex, counts a
 * step and may redraw through draw, which gets its text from progressText; clear erases the line
 * and ends later drawing.
 */
#include "common/progress_line.hpp"

namespace tulvane {

namespace {

std::string duration(double seconds) {
  // Rounding comes before the unit is chosen, so 59.6 seconds becomes 60 and prints as 1m00s, not
  // 60s.
  const long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  if (s < 60)
    std::snprintf(text, sizeof text, "%lds", s);
  else if (s < 3600)
    std::snprintf(text, sizeof text, "%ldm%02lds", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ldh%02ldm", s / 3600, (s % 3600) / 60);
  return text;
}

void print(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

std::string progressText(size_t done, size_t total, double elapsed) {
  std::string text = std::to_string(done) + "/" + std::to_string(total) + " done, " +
                     duration(elapsed) + " elapsed, ";
  if (done == 0) return text + "estimating";
  // Mean time per finished item times the items left: 3 of 16 after 12 s gives 4 * 13 = 52 s.
  const double left = elapsed / static_cast<double>(done) * static_cast<double>(total - done);
  return text + "about " + duration(left) + " left";
}

ProgressLine::ProgressLine(std::FILE* out, size_t total)
    : out_(out), total_(total), start_(std::chrono::steady_clock::now()), drawn_(start_) {
  std::lock_guard<std::mutex> lock(mutex_);
  draw();
}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::advance() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_ < total_) ++done_;
  const auto now = std::chrono::steady_clock::now();
  if (done_ == total_ || now - drawn_ >= std::chrono::milliseconds(200)) draw();
}

void ProgressLine::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (shown_) print(out_, "\r\x1b[K");
  shown_ = false;
  // With out_ null, a late advance still counts but draws nothing.
  out_ = nullptr;
}

void ProgressLine::draw() {
  if (out_ == nullptr) return;
  drawn_ = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(drawn_ - start_).count();
  // The closing escape erases what a longer earlier text left behind.
  print(out_, "\r" + progressText(done_, total_, elapsed) + "\x1b[K");
  shown_ = true;
}

}  // namespace tulvane
