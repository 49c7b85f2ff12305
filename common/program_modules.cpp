/*
 * Works out where a private library may lie and whether its file is complete enough to load. The
 * directory from programDirectory feeds moduleCandidates, whose paths can then go through
 * moduleFileExists and moduleCutShort; an unknown directory is passed on as an empty string and
 * gives no candidates.
 */
#include "common/program_modules.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace tulvane {

std::string programDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || size_t(n) >= sizeof buffer) return "";  // none, or cut short
  // readlink writes no terminating zero, so the length must come from n.
  const std::string path(buffer, size_t(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A program in the root directory gives "/", since an empty result means unknown.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> moduleCandidates(const std::string& programDir, const std::string& folder,
                                          const std::string& name) {
  if (programDir.empty() || programDir[0] != '/') return {};
  const std::string dir = programDir.back() == '/' ? programDir : programDir + "/";
  return {dir + name, dir + "../libexec/" + folder + "/" + name};
}

bool moduleFileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

bool readAt(int fd, void* to, size_t n, uint64_t at) {
  return pread(fd, to, n, off_t(at)) == ssize_t(n);
}

}  // namespace

bool moduleCutShort(const std::string& path) {
  // The loader maps the file's segments; a segment past the end of a file
  // cut short is a SIGBUS on first touch, not an error dlopen could report.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  unsigned char ident[EI_NIDENT] = {};
  Elf64_Ehdr header;
  const bool elf = fstat(fd, &info) == 0 && readAt(fd, ident, sizeof ident, 0) &&
                   std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == ELFCLASS64;
  if (!elf) {
    close(fd);
    return false;  // the loader's own reason says what it is
  }
  const uint64_t size = uint64_t(info.st_size);
  const auto fits = [&](uint64_t offset, uint64_t bytes) {
    // Comparing with size - offset avoids a wrapped sum: with size 100, offset 90 and bytes 20, 20
    // exceeds the 10 left.
    return offset <= size && bytes <= size - offset;
  };
  // The header read must come first, as the later tests use its fields; the entry size must match
  // because the loop below steps by sizeof(Elf64_Phdr). A failed read counts as cut short.
  bool whole = readAt(fd, &header, sizeof header, 0) && header.e_phentsize == sizeof(Elf64_Phdr) &&
               fits(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr)) &&
               fits(header.e_shoff, uint64_t(header.e_shnum) * header.e_shentsize);
  for (uint16_t k = 0; whole && k < header.e_phnum; ++k) {
    Elf64_Phdr segment;
    whole = readAt(fd, &segment, sizeof segment, header.e_phoff + uint64_t(k) * sizeof segment) &&
            fits(segment.p_offset, segment.p_filesz);
  }
  close(fd);
  return !whole;
}

}  // namespace tulvane
