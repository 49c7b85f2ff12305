// Runs of Ormisk with several arguments, and the parallel batch (--jobs).
//
// The parallel batch keeps up to `jobs` runs going at once. Each run's
// standard output and standard error go into pipes of their own and are
// printed whole, the output under the run's command line on standard output
// and then the errors on standard error, once the run has ended and every run
// before it in the list has been printed (as GNU parallel's grouping does):
// the log reads as the sequential batch's, and a library's warning never
// breaks into another run's lines or the progress line. Runs get an empty
// standard input (/dev/null), so a run that asks for Enter goes on at once.
// Each run is its own process, so the maps are those of the sequential batch.
// A run counts as ended when both its streams close; it is then waited for.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "common/progress_line.hpp"

namespace tulvane {

// One run of the batch: the line printed above its output and its arguments.
struct BatchRun {
  std::string commandLine;
  std::vector<std::string> arguments;
};

// Captured output kept per run; beyond it the rest is read and dropped, and a
// line saying so ends the run's output.
constexpr size_t maxCapturedOutput = 16u << 20;

// --- process ---------------------------------------------------------------

// Starts `program` with `arguments` (no shell; posix_spawnp when the name has
// no slash). `inputFd`, `outputFd` and `errorFd` become its standard input,
// output and error when not -1, else it inherits them. False, with no child,
// when it could not be started; when the system refused the arguments as too
// long (E2BIG) and `reason` is given, it receives ": " and the system's text
// for it.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  int inputFd, int outputFd, pid_t& child, std::string* reason = nullptr,
                  int errorFd = -1);

// Waits for `child`; true when it exited with status 0.
bool waitProgram(pid_t child);

// Runs `runs` with up to `jobs` (>= 1) at a time, printing as described
// above. When `progress` is true a progress line ("3/16 done, 12s elapsed,
// about 52s left") is kept up to date on standard error, and cleared at the
// end. After the last run, when any failed (exit status other than 0, a
// signal, or could not be started: "Cannot run <program>" is then its
// output, with the reason as startProgram gives it), prints "Failed <k> of <n> runs: <the image
// argument of each, in list order, separated by blanks>\n". Returns the number of failed runs.
// A run that cannot start for want of descriptors, processes or memory while
// others go on waits until one has ended (it fails only with none beside it).
// SIGINT or SIGTERM during the batch is passed on to every run going; runs
// still there 3 seconds later are killed, all are reaped, and the process
// then ends by that signal (the function does not return).
size_t runParallelBatch(const std::vector<BatchRun>& runs, const std::string& program, int jobs,
                        bool progress);

// --- query -----------------------------------------------------------------

// The progress line's text: progressText of common/progress_line.hpp.

}  // namespace tulvane
