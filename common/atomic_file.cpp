#include "common/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <random>
#include <vector>

namespace tulvane {

namespace {

constexpr size_t flushBytes = size_t(1) << 20;

// The folder a path names its file in ("." for a bare name).
std::string folderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The name a path gives its file within that folder.
std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}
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
  if (out.file == nullptr) return !out.failed;  // settled already
  flushBuffer(out);
  if (std::fflush(out.file) != 0) out.failed = true;
  if (!out.failed && fsync(fileno(out.file)) != 0) out.failed = true;
  return !out.failed;
}

// After completeOutput: a name for the temporary, and the file closed.
bool readyForRename(AtomicOutput& out) {
  if (out.file == nullptr) return !out.failed;  // settled already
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
  const std::string dir = folderOfPath(path);
  out.name = fileNameOf(path);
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

void (*atomicSetStepHook)(int step) = nullptr;
void (*atomicSetLockHook)() = nullptr;

namespace {

// Long set names are cut, so that every temporary name stays a valid name.
constexpr size_t maxSetName = 160;

std::string setNameFor(const std::string& path) {
  std::string name = fileNameOf(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  if (name.size() > maxSetName) name.resize(maxSetName);
  return name;
}

// "<stem><set>." begins every temporary of the set; a writer's own end in
// "<pid>.<six letters or digits>" and maybe ".new", ".old" or ".link".
std::string setPrefix(const std::string& stem, const std::string& set) { return stem + set + "."; }
std::string writerPrefix(const std::string& stem, const std::string& set) {
  return setPrefix(stem, set) + std::to_string(getpid()) + ".";
}
std::string switchName(const std::string& stem, const std::string& set) {
  return setPrefix(stem, set) + "set";
}

// The pid in the name of a temporary of the set, or 0 when `name` is none.
pid_t writerOf(const std::string& name, const std::string& prefix) {
  if (name.compare(0, prefix.size(), prefix) != 0) return 0;
  size_t at = prefix.size();
  long long pid = 0;
  const size_t digits = at;
  while (at < name.size() && name[at] >= '0' && name[at] <= '9' && at - digits < 10)
    pid = pid * 10 + (name[at++] - '0');
  if (at == digits || at >= name.size() || name[at] != '.' || pid <= 0 || pid > INT_MAX) return 0;
  ++at;
  for (int k = 0; k < 6; ++k, ++at)
    if (at >= name.size() || !std::isalnum(static_cast<unsigned char>(name[at]))) return 0;
  const std::string rest = name.substr(at);
  if (!rest.empty() && rest != ".new" && rest != ".old" && rest != ".link") return 0;
  return pid_t(pid);
}

// A fresh reading of a folder (a dup would share, and lose, the position).
DIR* openFolder(int dirFd) {
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : fdopendir(fd);
  if (dir == nullptr && fd >= 0) close(fd);
  return dir;
}

bool writerIsGone(pid_t pid) { return pid != getpid() && kill(pid, 0) != 0 && errno == ESRCH; }

// One folder of the set's files: an fd that can be read, locked and synced.
struct SetFolder {
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;     // absolute, for links from another folder
  std::string newName;  // the folder of new files in it, once made
  std::string oldName;  // the folder of the old files' links, once made
};

// One name of the set: a new file (`out`) or one the set retires.
struct SetEntry {
  size_t folder = 0;
  std::string name;
  AtomicOutput* out = nullptr;
  std::string key;      // its name inside the set's folders
  bool linked = false;  // the name is our symbolic link now
  bool hadOld = false;  // the old file is linked into the old folder
};

struct SetSwitch {
  AtomicOutputSet& set;
  std::string stem;
  std::vector<SetFolder> folders;
  std::vector<SetEntry> entries;
  std::vector<size_t> retiredFolders;  // per retired path: its folder, SIZE_MAX for none
  std::string switchLink;
  int steps = 0;

  explicit SetSwitch(AtomicOutputSet& s) : set(s) {}
  ~SetSwitch() {
    for (SetFolder& folder : folders)
      if (folder.fd >= 0) close(folder.fd);  // also releases the lock
  }

  void step() {
    if (atomicSetStepHook) atomicSetStepHook(++steps);
  }
  int fd(const SetEntry& e) const { return folders[e.folder].fd; }

  // The folder of `dirFd`, added when it is new; false when it cannot be read.
  bool folderOf(int dirFd, size_t& index) {
    struct stat info;
    if (fstat(dirFd, &info) != 0) return false;
    for (index = 0; index < folders.size(); ++index)
      if (folders[index].device == info.st_dev && folders[index].inode == info.st_ino) return true;
    SetFolder folder;
    folder.fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd < 0) return false;
    folder.device = info.st_dev;
    folder.inode = info.st_ino;
    char path[PATH_MAX + 1];
    const ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(folder.fd)).c_str(), path, PATH_MAX);
    if (n <= 0 || path[0] != '/') {
      close(folder.fd);
      return false;
    }
    folder.path.assign(path, size_t(n));
    folders.push_back(std::move(folder));
    index = folders.size() - 1;
    return true;
  }

  // The set's new files and the folders of the names it may retire (whether
  // or not they hold them now). False when a folder cannot be read.
  bool gather() {
    for (AtomicOutput& out : set.outputs) {
      SetEntry e;
      if (!folderOf(out.dirFd, e.folder)) return false;
      e.name = out.name;
      e.out = &out;
      entries.push_back(e);
    }
    for (const std::string& path : set.retired) {
      const int dirFd = open(folderOfPath(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) {
        retiredFolders.push_back(SIZE_MAX);  // no folder, no file to retire
        continue;
      }
      size_t folder = 0;
      const bool known = folderOf(dirFd, folder);
      close(dirFd);
      if (!known) return false;
      retiredFolders.push_back(folder);
    }
    return !entries.empty();
  }

  // Every folder of the set locked, in one order for every writer (that of
  // their paths), so that two commits sharing any folder follow one another.
  bool lockFolders() {
    std::vector<size_t> order(folders.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return folders[a].path < folders[b].path; });
    for (const size_t k : order)
      while (flock(folders[k].fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
  }

  // Under the locks: the retired names that hold something now (what a
  // commit that finished while this one waited left is seen), then the keys.
  void gatherRetired() {
    for (size_t r = 0; r < set.retired.size(); ++r) {
      if (retiredFolders[r] == SIZE_MAX) continue;
      SetEntry e;
      e.folder = retiredFolders[r];
      e.name = fileNameOf(set.retired[r]);
      struct stat info;
      if (fstatat(folders[e.folder].fd, e.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          S_ISDIR(info.st_mode))
        continue;
      entries.push_back(e);
    }
    for (size_t k = 0; k < entries.size(); ++k) entries[k].key = std::to_string(k);
  }

  // The way from folder `from` to folder `to`, relative ("." for the same):
  // links made so still read whole when the folders move together.
  std::string relativeFolder(const std::string& to, const std::string& from) const {
    const std::string way = std::filesystem::path(to).lexically_relative(from).string();
    return way.empty() ? to : way;
  }

  bool isOurLink(int dirFd, const std::string& name, const SetFolder& folder) const {
    char target[PATH_MAX + 1];
    const ssize_t n = readlinkat(dirFd, name.c_str(), target, PATH_MAX);
    if (n <= 0) return false;
    const std::string text(target, size_t(n));
    const std::string through = switchLink + "/";
    const std::string& home = folders[0].path;
    // Relative links, and the absolute ones earlier writers made.
    const std::string relative = relativeFolder(home, folder.path) + "/" + through;
    return text.compare(0, through.size(), through) == 0 ||
           text.compare(0, relative.size(), relative) == 0 ||
           text.compare(0, home.size() + 1 + through.size(), home + "/" + through) == 0;
  }

  // Under the lock, before anything changes: a killed writer's link whose
  // name this set does not have would show one of this set's files under a
  // foreign name once the switch link points at them.
  void removeStrays() {
    char target[PATH_MAX + 1];
    if (readlinkat(folders[0].fd, switchLink.c_str(), target, PATH_MAX) <= 0) return;
    for (SetFolder& folder : folders) {
      std::vector<std::string> strays;
      DIR* dir = openFolder(folder.fd);
      if (dir == nullptr) continue;
      while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        bool ours = false;
        for (const SetEntry& e : entries) ours |= &folders[e.folder] == &folder && e.name == name;
        if (!ours && isOurLink(folder.fd, name, folder)) strays.push_back(name);
      }
      closedir(dir);
      for (const std::string& name : strays) {
        step();
        unlinkat(folder.fd, name.c_str(), 0);
      }
    }
  }

  // Under the lock, after the switch: what killed writers of this set left
  // behind goes; a writer still running keeps its temporaries.
  void removeStale() {
    const std::string prefix = setPrefix(stem, set.name);
    for (SetFolder& folder : folders) {
      std::vector<std::string> stale;
      DIR* dir = openFolder(folder.fd);
      if (dir == nullptr) continue;
      while (const dirent* entry = readdir(dir)) {
        const pid_t pid = writerOf(entry->d_name, prefix);
        if (pid != 0 && writerIsGone(pid)) stale.push_back(entry->d_name);
      }
      closedir(dir);
      for (const std::string& name : stale) removeTemporary(folder.fd, name);
    }
  }

  // A file, link or one of the set's folders (which hold files and links only).
  static void removeTemporary(int dirFd, const std::string& name) {
    if (unlinkat(dirFd, name.c_str(), 0) == 0 || errno != EISDIR) return;
    const int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = fdopendir(fd)) {
      std::vector<std::string> names;
      while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
          names.push_back(entry->d_name);
      for (const std::string& inner : names) unlinkat(dirfd(dir), inner.c_str(), 0);
      closedir(dir);
    } else {
      close(fd);
    }
    unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
  }

  // A fresh folder of the writer's in `folder`.
  bool makeFolder(SetFolder& folder, std::string& name, const char* suffix) {
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
      name = temporaryName(writerPrefix(stem, set.name).c_str()) + suffix;
      step();
      // 0777 less the umask, as the files get: a reader who may read the old
      // files may read through these folders at every instant.
      if (mkdirat(folder.fd, name.c_str(), 0777) == 0) return true;
      if (errno != EEXIST) break;
    }
    name.clear();
    return false;
  }

  // Makes `name` in `dirFd` a symbolic link to `target`, by a rename.
  bool linkByRename(int dirFd, const std::string& target, const std::string& name) {
    for (int attempt = 0; attempt < nameAttempts; ++attempt) {
      const std::string temp = temporaryName(writerPrefix(stem, set.name).c_str()) + ".link";
      step();
      if (symlinkat(target.c_str(), dirFd, temp.c_str()) != 0) {
        if (errno == EEXIST) continue;
        return false;
      }
      step();
      if (renameat(dirFd, temp.c_str(), dirFd, name.c_str()) == 0) return true;
      unlinkat(dirFd, temp.c_str(), 0);
      return false;
    }
    return false;
  }

  std::string viaSwitch(const SetEntry& e) const {
    const std::string inside = switchLink + "/" + e.key;
    return e.folder == 0 ? inside
                         : relativeFolder(folders[0].path, folders[e.folder].path) + "/" + inside;
  }

  // Steps 1 and 2: the new and old files in their folders, every name a link
  // through the switch link to the old folder. False when a step failed.
  bool prepare() {
    for (SetFolder& folder : folders)
      if (!makeFolder(folder, folder.newName, ".new") ||
          !makeFolder(folder, folder.oldName, ".old"))
        return false;
    SetFolder& home = folders[0];
    for (SetEntry& e : entries) {
      SetFolder& folder = folders[e.folder];
      if (e.out != nullptr) {
        const std::string inNew = folder.newName + "/" + e.key;
        step();
        if (renameat(folder.fd, e.out->tempPath.c_str(), folder.fd, inNew.c_str()) != 0)
          return false;
        e.out->tempPath = inNew;
        step();
        // From inside the home's new folder, one level below the home.
        if (e.folder != 0 &&
            symlinkat(("../" + relativeFolder(folder.path, home.path) + "/" + inNew).c_str(),
                      home.fd, (home.newName + "/" + e.key).c_str()) != 0)
          return false;
      }
      // The old file as the name shows it now (through a killed writer's
      // links too); a name that shows nothing stays without one.
      const std::string inOld = folder.oldName + "/" + e.key;
      step();
      if (linkat(folder.fd, e.name.c_str(), folder.fd, inOld.c_str(), AT_SYMLINK_FOLLOW) == 0)
        e.hadOld = true;
      else if (errno != ENOENT)
        return false;
      if (!e.hadOld && e.out == nullptr) {
        // A retired name that shows nothing (a killed writer's dangling link).
        step();
        unlinkat(folder.fd, e.name.c_str(), 0);
        continue;
      }
      step();
      if (e.hadOld && e.folder != 0 &&
          symlinkat(("../" + relativeFolder(folder.path, home.path) + "/" + inOld).c_str(), home.fd,
                    (home.oldName + "/" + e.key).c_str()) != 0)
        return false;
    }
    if (!linkByRename(home.fd, home.oldName, switchLink)) return false;
    for (SetEntry& e : entries) {
      if (!e.hadOld && e.out == nullptr) continue;
      if (!linkByRename(fd(e), viaSwitch(e), e.name)) return false;
      e.linked = true;
    }
    return true;
  }

  // Puts back what prepare() changed: every name holds its old file again,
  // and each new file is where a plain rename can take it.
  void undo() {
    for (SetEntry& e : entries) {
      if (e.linked) {
        const std::string inOld = folders[e.folder].oldName + "/" + e.key;
        if (!e.hadOld || renameat(fd(e), inOld.c_str(), fd(e), e.name.c_str()) != 0)
          unlinkat(fd(e), e.name.c_str(), 0);
      }
    }
    unlinkat(folders[0].fd, switchLink.c_str(), 0);
    for (SetEntry& e : entries)
      if (e.out != nullptr && e.out->tempPath.find('/') != std::string::npos) {
        const std::string back = temporaryName(writerPrefix(stem, set.name).c_str());
        if (renameat(fd(e), e.out->tempPath.c_str(), fd(e), back.c_str()) == 0)
          e.out->tempPath = back;
      }
    tidy();
  }

  // Steps 3 and 4: the switch, then plain files again. False, with
  // everything put back, when the switch itself cannot be made.
  bool finish() {
    SetFolder& home = folders[0];
    if (!linkByRename(home.fd, home.newName, switchLink)) {
      undo();
      return false;
    }
    bool plain = true;
    for (SetEntry& e : entries) {
      step();
      if (e.out != nullptr) {
        if (renameat(fd(e), e.out->tempPath.c_str(), fd(e), e.name.c_str()) == 0)
          e.out->tempPath.clear();
        else
          plain = false;
      } else {
        unlinkat(fd(e), e.name.c_str(), 0);
      }
    }
    if (!plain) {
      // A name still shows its file through the switch link: both stay, and
      // the next commit of the set takes them over.
      for (SetFolder& folder : folders) folder.newName.clear();
      for (SetEntry& e : entries)
        if (e.out != nullptr) e.out->tempPath.clear();
      tidy();
      return true;
    }
    step();
    unlinkat(home.fd, switchLink.c_str(), 0);
    tidy();
    removeStale();
    return true;
  }

  void tidy() {
    for (SetFolder& folder : folders) {
      if (!folder.newName.empty()) removeTemporary(folder.fd, folder.newName);
      if (!folder.oldName.empty()) removeTemporary(folder.fd, folder.oldName);
      folder.newName.clear();
      folder.oldName.clear();
    }
  }
};

// After readyForRename for every output: the whole switch, or false when
// it cannot be tried (then nothing has changed).
bool switchOutputSet(AtomicOutputSet& set) {
  SetSwitch sw(set);
  sw.stem = set.stem;
  sw.switchLink = switchName(sw.stem, set.name);
  if (!sw.gather()) return false;
  if (atomicSetLockHook) atomicSetLockHook();
  if (!sw.lockFolders()) return false;
  sw.gatherRetired();
  sw.removeStrays();
  if (!sw.prepare()) {
    sw.undo();
    return false;
  }
  if (!sw.finish()) return false;
  for (SetEntry& e : sw.entries)
    if (e.out != nullptr) {
      if (!e.out->tempPath.empty()) unlinkat(e.out->dirFd, e.out->tempPath.c_str(), 0);
      e.out->tempPath.clear();
      closeDirectory(*e.out);
    }
  return true;
}

}  // namespace

AtomicOutputSet::~AtomicOutputSet() { discardOutputSet(*this); }

AtomicOutput* openInOutputSet(AtomicOutputSet& set, const std::string& path, const char* tempStem,
                              AtomicTemporary kind) {
  if (set.outputs.empty()) {
    if (set.name.empty()) set.name = setNameFor(path);
    set.stem = tempStem;
  }
  // Temporaries carry the set and the writer, so that only the set's own
  // writers clean them up, and only once this one has gone.
  const std::string stem = writerPrefix(set.stem, set.name);
  AtomicOutput out;
  if (!openAtomicOutput(out, path, stem.c_str(), kind)) return nullptr;
  set.outputs.push_back(std::move(out));
  return &set.outputs.back();
}

void retireInOutputSet(AtomicOutputSet& set, const std::string& path) {
  set.retired.push_back(path);
}

bool commitOutputSet(AtomicOutputSet& set, std::string* failedPath) {
  const auto fail = [&](const AtomicOutput& out) {
    if (failedPath) *failedPath = out.path;
    const int cause = out.error != 0 ? out.error : errno;  // the caller's to report
    discardOutputSet(set);
    errno = cause;
    return false;
  };
  // Everything that can fail before any target changes...
  for (AtomicOutput& out : set.outputs)
    if (!completeOutput(out)) return fail(out);
  for (AtomicOutput& out : set.outputs)
    if (!readyForRename(out)) return fail(out);
  // ...then the switch of every name at once...
  if (!set.outputs.empty() && switchOutputSet(set)) {
    set.outputs.clear();
    set.retired.clear();
    return true;
  }
  // ...or, where the file system cannot, only renames within each target's directory.
  bool placed = true;
  for (AtomicOutput& out : set.outputs) {
    if (!renameIntoPlace(out) && placed) {
      placed = false;
      if (failedPath) *failedPath = out.path;
    }
  }
  if (placed)
    for (const std::string& path : set.retired) unlink(path.c_str());
  set.outputs.clear();
  set.retired.clear();
  return placed;
}

bool settleInOutputSet(AtomicOutput& out) {
  if (out.file == nullptr) return !out.failed;
  errno = 0;
  const bool complete = completeOutput(out);
  const int cause = errno;
  const bool named = readyForRename(out);
  if (!complete)
    out.error = errno = cause;
  else if (!named)
    out.error = errno;
  return complete && named;
}

void discardOutputSet(AtomicOutputSet& set) {
  for (AtomicOutput& out : set.outputs) discardAtomicOutput(out);
  set.outputs.clear();
  set.retired.clear();
}

// ---- room ---------------------------------------------------------------------

bool freeBytesFor(const std::string& path, uint64_t& bytes) {
  const std::string dir = folderOfPath(path);
  struct statvfs info;
  if (statvfs(dir.c_str(), &info) != 0) return false;
  const uint64_t blocks = geteuid() == 0 ? uint64_t(info.f_bfree) : uint64_t(info.f_bavail);
  bytes = blocks * uint64_t(info.f_frsize);
  return true;
}

}  // namespace tulvane
