/*
 * Looks for the display library in two places worked out from the running program's own path,
 * opens it and hands back its entry point. Each step guards the next: the directory must be
 * absolute, the file must be regular and not cut short before dlopen maps it, and the entry must
 * accept a check request before it is returned. A regular file found at one place ends the search
 * there, whether it loads or not.
 */
#include "tulvane/hierarchy/display_library.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <vector>

const char* const displayLibraryName = DISPLAY_LIBRARY_NAME;

// Gives "/usr/bin" for a program at /usr/bin/x, and "/" for one at /x, where cutting at the slash
// would leave an empty string, which here means unknown. readlink writes no terminating zero, so
// the path is built from the returned length.
std::string programDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || size_t(n) >= sizeof buffer) return "";  // none, or cut short
  const std::string path(buffer, size_t(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> displayLibraryCandidates(const std::string& programDir) {
  // Never a path relative to the working directory.
  if (programDir.empty() || programDir[0] != '/') return {};
  const std::string dir = programDir.back() == '/' ? programDir : programDir + "/";
  return {dir + displayLibraryName, dir + "../libexec/tulvane/" + displayLibraryName};
}

namespace {

bool readAt(int fd, void* to, size_t n, uint64_t at) {
  return pread(fd, to, n, off_t(at)) == ssize_t(n);
}

}  // namespace

bool libraryCutShort(const std::string& path) {
  // The loader maps the file's segments; a segment past the end of a file
  // cut short is a SIGBUS on first touch, not an error dlopen could report.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // False means only that no cut was found: dlopen still judges the file and supplies the reason.
  if (fd < 0) return false;
  struct stat info;
  unsigned char ident[EI_NIDENT] = {};
  Elf64_Ehdr header;
  bool elf = fstat(fd, &info) == 0 && readAt(fd, ident, sizeof ident, 0) &&
             std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_CLASS] == ELFCLASS64;
  if (!elf) {
    close(fd);
    return false;  // the loader's own reason says what it is
  }
  const uint64_t size = uint64_t(info.st_size);
  // Subtracting, rather than adding offset and bytes, keeps a huge value from wrapping round. In a
  // file of 1000 bytes, offset 900 with 200 bytes does not fit, as only 100 remain.
  const auto fits = [&](uint64_t offset, uint64_t bytes) {
    return offset <= size && bytes <= size - offset;
  };
  // A file with a 64-bit ELF ident that ends before its full header also counts as cut short.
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

TulvaneDisplayEntry loadDisplayLibrary(std::string& failureLine) {
  const std::vector<std::string> candidates = displayLibraryCandidates(programDirectory());
  for (const std::string& path : candidates) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (libraryCutShort(path)) {
      failureLine = "Cannot load the display library " + path + ": the file is cut short\n";
      return nullptr;
    }
    // RTLD_NOW resolves all symbols here, so a missing one fails with a reason now and not during
    // a later call.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = dlerror();
      failureLine = "Cannot load the display library " + path + ": " +
                    (reason ? reason : "unknown reason") + "\n";
      return nullptr;
    }
    void* entry = dlsym(library, tulvaneDisplayEntryName);
    if (entry == nullptr) {
      failureLine = "Cannot load the display library " + path + ": no entry point " +
                    tulvaneDisplayEntryName + "\n";
      return nullptr;
    }
    const TulvaneDisplayEntry display = reinterpret_cast<TulvaneDisplayEntry>(entry);
    TulvaneDisplayRequest check{};
    check.interfaceVersion = tulvaneDisplayInterface;
    check.operation = tulvaneDisplayCheck;
    if (display(&check) != tulvaneDisplayOk) {
      failureLine = "Cannot load the display library " + path + ": made for another version\n";
      return nullptr;
    }
    return display;
  }
  // This case must come before back(), which needs an element.
  if (candidates.empty()) {
    failureLine = std::string("Cannot load the display library ") + displayLibraryName +
                  ": the program's directory is unknown\n";
    return nullptr;
  }
  // For a program in /opt/bin the directory printed is /opt/bin/../libexec/tulvane/.
  const std::string& installed = candidates.back();
  failureLine = std::string("Cannot load the display library ") + displayLibraryName +
                ": not beside the program or in " + installed.substr(0, installed.rfind('/') + 1) +
                "\n";
  return nullptr;
}
