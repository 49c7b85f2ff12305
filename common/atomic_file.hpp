// Output files that are never left half-written.
//
// An `AtomicOutput` writes into a temporary file in the target's own
// directory, so that the final rename stays on one file system. Where the
// file system allows it (Linux O_TMPFILE) the temporary has no name at all: a
// process killed while writing leaves nothing behind, and the file gets a
// name only when it is complete, first a short temporary one and then, by a
// rename, the target's (a kill in the instant between the two leaves that
// short name behind; a kill at any other time leaves nothing). Elsewhere it
// is a named file (the program's stem, ".tulvane-" or ".ormisk-", then six
// random characters), removed on every failure the process lives to see. Every name is taken
// relative to the target's directory, so a temporary name is never the reason a target whose own
// path the system accepts cannot be written.
//
// The target appears, complete, only when `finishAtomicOutput` succeeds; on
// any failure the temporary is dropped and an existing target stays as it
// was. The file gets the mode a plain create would give it (0666 less the
// umask).
//
// An `AtomicOutputSet` holds several outputs that appear together: each is
// written in full first, and only when every one is complete and on the disk
// do they take their names; when any fails, none appears. The names switch
// from the old set to the new one in a single rename, so that a reader, one
// that knows nothing of this, finds the old set or the new one at every
// instant, also when the writer is killed half way:
//   1. the new files go into a fresh hidden folder beside their targets
//      (`<stem><set>.<pid>.<random>.new`), the files the names hold now are
//      linked into another (`....old`);
//   2. a symbolic link `<stem><set>.set`, in the folder of the set's first
//      file, points at the old folder, and each name becomes a symbolic link
//      through it (still the old contents);
//   3. one rename points `<stem><set>.set` at the new folder: the switch;
//   4. each new file is renamed over its name (the same contents), files the
//      set retires go, and the links and folders are removed.
// At rest the targets are plain files, as a plain rename would leave them.
// Every link is relative, so a folder moved after a kill still reads whole;
// the hidden folders get 0777 less the umask, as the files do.
// `<set>` is the first file's name without its extension. A commit holds an
// exclusive flock on every folder of the set (its files' and those of the
// names it retires), taken in the order of their paths, so commits that share
// any folder follow one another (the last to finish wins, whole); which of
// the retired names hold a file is read under those locks. It first removes what
// killed writers of the same set left (names carrying the pid of a process
// that no longer runs); a writer still running keeps its temporaries. Where
// the file system refuses a step before the switch (no symbolic or hard
// links), everything is put back and the files are renamed into place one
// after the other.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <streambuf>
#include <string>
#include <vector>

namespace tulvane {

// How the temporary file is made.
enum class AtomicTemporary {
  unnamedWhereSupported,  // O_TMPFILE, falling back to a named file
  named,                  // always a named file
};

struct AtomicOutput {
  std::string path;      // the target
  std::string tempPath;  // a named temporary in the target's directory, while there is one
  std::FILE* file = nullptr;
  std::string buffer;    // bytes not yet handed to the file
  bool failed = false;   // a write has failed; the output will not appear
  int dirFd = -1;        // the target's directory
  std::string name;      // the target's name within it
  bool unnamed = false;  // the temporary is an O_TMPFILE file without a name
  std::string stem;      // how temporary names begin
  int error = 0;         // why it failed when settled (errno), 0: not known
};

// ---- one output ------------------------------------------------------------

// Creates the temporary file for `path`. False when it cannot be created, or
// when `path` names a directory (errno EISDIR); nothing is left behind then,
// and errno tells the system's reason.
bool openAtomicOutput(AtomicOutput& out, const std::string& path,
                      const char* tempStem = ".tulvane-",
                      AtomicTemporary kind = AtomicTemporary::unnamedWhereSupported);

// Appends bytes; they reach the file in blocks of about a megabyte.
void putAtomicOutput(AtomicOutput& out, const std::string& bytes);

// Hands every byte so far to the system, so that a write error shows now.
// False when any write of the output has failed.
bool flushAtomicOutput(AtomicOutput& out);

// Flushes, syncs, closes and renames into place. False, with the temporary
// removed, when any step (or an earlier write) failed.
bool finishAtomicOutput(AtomicOutput& out);

// Drops an open output: the target stays as it was, the temporary goes.
void discardAtomicOutput(AtomicOutput& out);

// The bytes of a stream writer into an open AtomicOutput:
//   AtomicStreamBuffer buffer(out); std::ostream stream(&buffer); write(stream, ...);
struct AtomicStreamBuffer : std::streambuf {
  explicit AtomicStreamBuffer(AtomicOutput& output) : out(output) {}
  std::streamsize xsputn(const char* bytes, std::streamsize n) override;
  int_type overflow(int_type c) override;
  AtomicOutput& out;
};

enum class AtomicWrite { ok, cannotOpen, cannotWrite };

// Writes `bytes` as the whole file `path`, atomically.
AtomicWrite writeFileAtomically(const std::string& path, const std::string& bytes,
                                const char* tempStem = ".tulvane-");

// ---- several outputs that appear together ------------------------------------

struct AtomicOutputSet {
  AtomicOutputSet() = default;
  AtomicOutputSet(const AtomicOutputSet&) = delete;
  AtomicOutputSet& operator=(const AtomicOutputSet&) = delete;
  ~AtomicOutputSet();                // drops whatever was not committed
  std::deque<AtomicOutput> outputs;  // a deque: references stay valid as it grows
  std::vector<std::string> retired;  // files that go when the set switches
  std::string name;                  // <set> in the temporaries' names; set by the first open
  std::string stem;                  // <stem>, the first open's
};

// Opens one more output of the set; null when it cannot be created (the set
// is left as it was).
AtomicOutput* openInOutputSet(AtomicOutputSet& set, const std::string& path,
                              const char* tempStem = ".tulvane-",
                              AtomicTemporary kind = AtomicTemporary::unnamedWhereSupported);

// Completes every output (flush, sync) and only then renames each into
// place. False when any output failed: then none appears, every temporary is
// removed and the set is empty. `failedPath` names the first output that
// failed.
bool commitOutputSet(AtomicOutputSet& set, std::string* failedPath = nullptr);

// Drops every output of the set.
void discardOutputSet(AtomicOutputSet& set);

// Completes an output of a set that gets no more bytes (flush, sync) and
// closes its file, so that a set of many outputs holds one descriptor (its
// folder's) for each until the commit. False when any write failed (the
// commit then fails on it); errno tells why.
bool settleInOutputSet(AtomicOutput& out);

// Names a file that disappears when the set switches (a deeper level an
// earlier run left); nothing happens to it when the set fails.
void retireInOutputSet(AtomicOutputSet& set, const std::string& path);

// For tests: when set, called before each step of a commit that changes a
// name (mkdir, link, symlink, rename, unlink), numbered from 1, so that a
// test can kill the writer there.
extern void (*atomicSetStepHook)(int step);

// For tests: when set, called once a commit knows its folders, before it
// takes their locks.
extern void (*atomicSetLockHook)();

// ---- room ---------------------------------------------------------------------

// The bytes that can still be written on the file system that would hold
// `path` (what the caller may use: root may use the reserved blocks too).
// False when the system cannot tell.
bool freeBytesFor(const std::string& path, uint64_t& bytes);

}  // namespace tulvane
