#include "common/atomic_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

constexpr size_t flushBytes = size_t(1) << 20;

void flushBuffer(AtomicOutput& out) {
  if (!out.failed && !out.buffer.empty() &&
      std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    out.failed = true;
  out.buffer.clear();
}

}  // namespace

bool openAtomicOutput(AtomicOutput& out, const std::string& path, const char* tempStem) {
  out = AtomicOutput{};
  out.path = path;
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) return false;
  const size_t slash = path.rfind('/');
  const std::string temp =
      (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + tempStem + "XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return false;
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  out.tempPath = name.data();
  out.file = fdopen(fd, "wb");
  if (out.file == nullptr) {
    close(fd);
    unlink(out.tempPath.c_str());
    return false;
  }
  return true;
}

void putAtomicOutput(AtomicOutput& out, const std::string& bytes) {
  out.buffer += bytes;
  if (out.buffer.size() >= flushBytes) flushBuffer(out);
}

bool finishAtomicOutput(AtomicOutput& out) {
  flushBuffer(out);
  if (std::fflush(out.file) != 0) out.failed = true;
  if (!out.failed && fsync(fileno(out.file)) != 0) out.failed = true;
  if (std::fclose(out.file) != 0) out.failed = true;
  out.file = nullptr;
  if (!out.failed && std::rename(out.tempPath.c_str(), out.path.c_str()) != 0) out.failed = true;
  if (out.failed) unlink(out.tempPath.c_str());
  return !out.failed;
}

std::streamsize AtomicStreamBuffer::xsputn(const char* bytes, std::streamsize n) {
  putAtomicOutput(out, std::string(bytes, size_t(n)));
  return n;
}

AtomicStreamBuffer::int_type AtomicStreamBuffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof()))
    putAtomicOutput(out, std::string(1, traits_type::to_char_type(c)));
  return traits_type::not_eof(c);
}

AtomicWrite writeFileAtomically(const std::string& path, const std::string& bytes,
                                const char* tempStem) {
  AtomicOutput out;
  if (!openAtomicOutput(out, path, tempStem)) return AtomicWrite::cannotOpen;
  putAtomicOutput(out, bytes);
  return finishAtomicOutput(out) ? AtomicWrite::ok : AtomicWrite::cannotWrite;
}
