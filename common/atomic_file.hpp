// Output files that are never left half-written.
//
// An `AtomicOutput` writes under a short temporary name (the program's stem,
// ".tulvane-" or ".ormisk-", then six random characters) in the target's own
// directory, so that the final rename stays on one file
// system and a long target name cannot make the temporary name too long. The
// target appears, complete, only when `finishAtomicOutput` succeeds; on any
// failure the temporary file is removed and an existing target stays as it
// was. The file gets the mode a plain create would give it (0666 less the
// umask).
#pragma once

#include <cstdio>
#include <streambuf>
#include <string>

struct AtomicOutput {
  std::string path;      // the target
  std::string tempPath;  // where the bytes go until the rename
  std::FILE* file = nullptr;
  std::string buffer;    // bytes not yet handed to the file
  bool failed = false;   // a write has failed; the output will not appear
};

// Creates the temporary file for `path`. False when it cannot be created, or
// when `path` names a directory; nothing is left behind then.
bool openAtomicOutput(AtomicOutput& out, const std::string& path,
                      const char* tempStem = ".tulvane-");

// Appends bytes; they reach the file in blocks of about a megabyte.
void putAtomicOutput(AtomicOutput& out, const std::string& bytes);

// Flushes, syncs, closes and renames into place. False, with the temporary
// removed, when any step (or an earlier write) failed.
bool finishAtomicOutput(AtomicOutput& out);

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
