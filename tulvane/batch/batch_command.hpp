// The Tulvane program: its options (batch_options.hpp), then the classic batch
// (batch_runner.hpp), the same with options on the shared console, or the
// parallel batch (parallel_batch.hpp).
#pragma once

#include <string>
#include <vector>

namespace tulvane {

// The whole program over its arguments (program name excluded), running
// `program` as Ormisk; returns the exit status.
//
// --help and --version print and give 0; a refused option prints its line
// and gives -1; no list file prints "usage: Tulvane LISTFILE PREFIX\n" and
// gives -1. Without options: runBatch, unchanged. With options the list is
// read whole first; with --out, two names of the whole list (every shard
// included) giving one map name print "INPUT ERROR: <a> and <b> both give
// the map <map>\n" and give -1 before anything runs. Then, without --jobs:
// the same one-at-a-time batch on the shared console, each run given the map
// options and "--" before its path, only the names of the shard. With
// --jobs: the shard's runs go to runParallelBatch (a progress line when
// standard error is a terminal), and any failed run makes the status -1.
// "Cannot open file %s\n" and -1 when the list cannot be opened, as always.
int runBatchCommand(const std::vector<std::string>& args, const std::string& program);

}  // namespace tulvane
