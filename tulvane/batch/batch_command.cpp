#include "tulvane/batch/batch_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/output_folder.hpp"
#include "common/parallel_batch.hpp"
#include "common/version.hpp"
#include "tulvane/batch/batch_options.hpp"
#include "tulvane/batch/batch_runner.hpp"

namespace tulvane {

using namespace ormisk;

namespace {

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // A child may write to the same console: our lines must be out first.
  std::fflush(stdout);
}

std::FILE* openList(const std::string& listPath) {
  struct stat info;
  // A folder opens for reading but yields nothing: it is no list.
  const bool isFolder = stat(listPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  return isFolder ? nullptr : std::fopen(listPath.c_str(), "r");
}

// The runs of the shard, in list order. The whole list is read: with an
// output folder every name counts, since all shards share it.
std::vector<BatchRun> readRuns(std::FILE* list, const BatchSettings& settings, std::string& refusal,
                               size_t& names) {
  std::vector<BatchRun> runs;
  std::vector<std::string> inputs;
  std::string name;
  for (names = 0; readNextName(list, name); ++names) {
    const size_t position = names;
    const std::string input = settings.prefix + name;
    if (!settings.ormisk.outDir.empty()) inputs.push_back(input);
    if (!inShard(position, settings)) continue;
    BatchRun run;
    run.arguments = runArguments(settings, input);
    run.commandLine = runCommandLine(run.arguments);
    runs.push_back(std::move(run));
  }
  std::fclose(list);
  std::string first, second, map;
  if (findSharedMapName(inputs, settings.ormisk, first, second, map)) {
    refusal = "INPUT ERROR: " + first + " and " + second + " both give the map " + map + "\n";
  }
  return runs;
}

// One run at a time on the shared console. With `strict`, a run that fails
// (an exit status other than 0, a signal, or not started) is listed at the
// end, as the parallel batch lists it, and the status is -1.
int runSequentially(const std::vector<BatchRun>& runs, const std::string& program, bool strict) {
  bool anyNotStarted = false;
  size_t failed = 0;
  std::string which;
  for (const BatchRun& run : runs) {
    print(run.commandLine + "\n");
    pid_t child;
    std::string reason;
    bool ok = false;
    if (startProgram(program, run.arguments, -1, -1, child, &reason)) {
      ok = waitProgram(child);
    } else {
      print("Cannot run " + program + reason + "\n");
      anyNotStarted = true;
    }
    if (!ok) {
      ++failed;
      which += " " + run.arguments.back();
    }
  }
  if (strict && failed > 0)
    print("Failed " + std::to_string(failed) + " of " + std::to_string(runs.size()) +
          " runs:" + which + "\n");
  print("done\n");
  return anyNotStarted || (strict && failed > 0) ? -1 : 0;
}

}  // namespace

int runBatchCommand(const std::vector<std::string>& args, const std::string& program) {
  const BatchCommand command = parseBatchCommand(args);
  switch (command.action) {
    case BatchAction::help:
      print(batchUsage());
      return 0;
    case BatchAction::version:
      print(versionLine("Tulvane"));
      return 0;
    case BatchAction::usage:
      print("usage: Tulvane LISTFILE PREFIX\n");
      return -1;
    case BatchAction::refused:
      print(command.error);
      return -1;
    case BatchAction::run:
      break;
  }
  const BatchSettings& settings = command.settings;
  if (isClassicBatch(settings)) return runBatch(settings.listPath, settings.prefix, program);
  std::FILE* list = openList(settings.listPath);
  if (!list) {
    print("Cannot open file " + settings.listPath + "\n");
    return -1;
  }
  std::string refusal;
  size_t names = 0;
  const std::vector<BatchRun> runs = readRuns(list, settings, refusal, names);
  if (!refusal.empty()) {
    print(refusal);
    return -1;
  }
  // Made once before the runs, which would each find it unusable.
  if (!settings.ormisk.outDir.empty() && !runs.empty()) {
    const FolderProblem folder = makeOutputFolder(settings.ormisk.outDir);
    if (folder.failed) {
      print(folderProblemLine(folder) + "\n");
      return -1;
    }
  }
  if (settings.jobs == 0) return runSequentially(runs, program, settings.strict);
  const size_t failed = runParallelBatch(runs, program, settings.jobs, isatty(2) == 1);
  // The summary is ours here: a list without a name is worth a word (a
  // shard without one is not: other shards have the names).
  print(names == 0 ? "No names in " + settings.listPath + "\n" : "done\n");
  return failed > 0 ? -1 : 0;
}

}  // namespace tulvane
