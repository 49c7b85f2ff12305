#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace {

constexpr size_t flushBytes = size_t(1) << 20;
// Tries at a free temporary name before giving up (each one is 62^6 to one).
constexpr int nameAttempts = 100;

void flushBuffer(AtomicOutput& out) {
  if (!out.failed && !out.buffer.empty() &&
      std::fwrite(out.buffer.data(), 1, out.buffer.size(), out.file) != out.buffer.size())
    out.failed = true;
  out.buffer.clear();
}

std::string temporaryName(const char* stem) {
  static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = stem;
  for (int k = 0; k < 6; ++k) name += letters[random() % (sizeof letters - 1)];
  return name;
}

// A new named file in `dirFd`; its name goes into `name`.
int createNamedTemporary(int dirFd, const char* stem, std::string& name) {
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    name = temporaryName(stem);
    const int fd = openat(dirFd, name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the unnamed temporary a short name in the target's directory, the
// step before the rename (a file cannot be linked over an existing one).
bool nameUnnamedTemporary(AtomicOutput& out) {
  const int fd = fileno(out.file);
  const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < nameAttempts; ++attempt) {
    const std::string name = temporaryName(out.stem.c_str());
    // AT_EMPTY_PATH needs a capability most users lack; /proc does the same.
    int linked = linkat(fd, "", out.dirFd, name.c_str(), AT_EMPTY_PATH);
    if (linked != 0 && errno != EEXIST)
      linked = linkat(AT_FDCWD, byDescriptor.c_str(), out.dirFd, name.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0) {
      out.tempPath = name;
      out.unnamed = false;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

// Every byte on the disk; the file stays open.
bool completeOutput(AtomicOutput& out) {
  flushBuffer(out);
  if (std::fflush(out.file) != 0) out.failed = true;
  if (!out.failed && fsync(fileno(out.file)) != 0) out.failed = true;
  return !out.failed;
}

// After completeOutput: a name for the temporary, and the file closed.
bool readyForRename(AtomicOutput& out) {
  if (!out.failed && out.unnamed && !nameUnnamedTemporary(out)) out.failed = true;
  if (std::fclose(out.file) != 0) out.failed = true;
  out.file = nullptr;
  return !out.failed;
}

void closeDirectory(AtomicOutput& out) {
  if (out.dirFd >= 0) close(out.dirFd);
  out.dirFd = -1;
}

void dropOutput(AtomicOutput& out) {
  if (out.file != nullptr) std::fclose(out.file);
  out.file = nullptr;
  if (!out.tempPath.empty()) unlinkat(out.dirFd, out.tempPath.c_str(), 0);
  out.tempPath.clear();
  out.failed = true;
  closeDirectory(out);
}

bool renameIntoPlace(AtomicOutput& out) {
  if (renameat(out.dirFd, out.tempPath.c_str(), out.dirFd, out.name.c_str()) != 0) {
    dropOutput(out);
    return false;
  }
  out.tempPath.clear();
  closeDirectory(out);
  return true;
}

}  // namespace

bool openAtomicOutput(AtomicOutput& out, const std::string& path, const char* tempStem,
                      AtomicTemporary kind) {
  out = AtomicOutput{};
  out.path = path;
  out.stem = tempStem;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  out.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (out.name.empty()) {
    errno = EISDIR;
    return false;
  }
  out.dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (out.dirFd < 0) return false;
  struct stat info;
  if (fstatat(out.dirFd, out.name.c_str(), &info, 0) == 0 && S_ISDIR(info.st_mode)) {
    closeDirectory(out);
    errno = EISDIR;
    return false;
  }
  int fd = -1;
  if (kind == AtomicTemporary::unnamedWhereSupported)
    fd = openat(out.dirFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  out.unnamed = fd >= 0;
  // Not every file system has unnamed files; a named one is the fallback.
  if (fd < 0) fd = createNamedTemporary(out.dirFd, tempStem, out.tempPath);
  if (fd < 0) {
    out.tempPath.clear();
    closeDirectory(out);
    return false;
  }
  out.file = fdopen(fd, "wb");
  if (out.file == nullptr) {
    close(fd);
    dropOutput(out);
    return false;
  }
  return true;
}

void putAtomicOutput(AtomicOutput& out, const std::string& bytes) {
  out.buffer += bytes;
  if (out.buffer.size() >= flushBytes) flushBuffer(out);
}

bool flushAtomicOutput(AtomicOutput& out) {
  flushBuffer(out);
  if (std::fflush(out.file) != 0) out.failed = true;
  return !out.failed;
}

bool finishAtomicOutput(AtomicOutput& out) {
  if (!completeOutput(out) || !readyForRename(out)) {
    dropOutput(out);
    return false;
  }
  return renameIntoPlace(out);
}

void discardAtomicOutput(AtomicOutput& out) {
  if (out.file != nullptr || out.dirFd >= 0) dropOutput(out);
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

// ---- sets ---------------------------------------------------------------------

AtomicOutputSet::~AtomicOutputSet() { discardOutputSet(*this); }

AtomicOutput* openInOutputSet(AtomicOutputSet& set, const std::string& path, const char* tempStem,
                              AtomicTemporary kind) {
  AtomicOutput out;
  if (!openAtomicOutput(out, path, tempStem, kind)) return nullptr;
  set.outputs.push_back(std::move(out));
  return &set.outputs.back();
}

bool commitOutputSet(AtomicOutputSet& set, std::string* failedPath) {
  const auto fail = [&](const AtomicOutput& out) {
    if (failedPath) *failedPath = out.path;
    discardOutputSet(set);
    return false;
  };
  // Everything that can fail before any target changes...
  for (AtomicOutput& out : set.outputs)
    if (!completeOutput(out)) return fail(out);
  for (AtomicOutput& out : set.outputs)
    if (!readyForRename(out)) return fail(out);
  // ...then only renames within each target's directory.
  bool placed = true;
  for (AtomicOutput& out : set.outputs) {
    if (!renameIntoPlace(out) && placed) {
      placed = false;
      if (failedPath) *failedPath = out.path;
    }
  }
  set.outputs.clear();
  return placed;
}

void discardOutputSet(AtomicOutputSet& set) {
  for (AtomicOutput& out : set.outputs) discardAtomicOutput(out);
  set.outputs.clear();
}

// ---- room ---------------------------------------------------------------------

bool freeBytesFor(const std::string& path, uint64_t& bytes) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct statvfs info;
  if (statvfs(dir.c_str(), &info) != 0) return false;
  const uint64_t blocks = geteuid() == 0 ? uint64_t(info.f_bfree) : uint64_t(info.f_bavail);
  bytes = blocks * uint64_t(info.f_frsize);
  return true;
}
