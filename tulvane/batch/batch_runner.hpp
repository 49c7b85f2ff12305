// The batch runner: runs the boundary-map program once for every image name of
// a list file.
//
// The list file is plain text holding image names separated by whitespace
// (blanks, tabs, line ends, in any mix); there are no comments and no quoting.
// For each name, in file order and one at a time, the runner prints the
// command line the run stands for ("Ormisk " followed by the argument), then
// starts the program with exactly one argument, the prefix immediately
// followed by the name, and waits for it to end. No shell sees the argument:
// every character of prefix and name reaches the program unchanged. The child
// shares the runner's standard input and output, so a child waiting for Enter
// holds the batch too. A run that started is never judged by its exit status.
//
// Console lines (standard output): the command line of each run; "done\n"
// after the last; "Cannot open file %s\n" when the list cannot be opened;
// "Cannot run %s\n" for each run whose program could not be started, with
// the system's reason after ": " when it was the argument that was too long
// for the system (E2BIG); "Name too long: %s...\n" (the name's first 40
// characters) for a name that cannot be a path; "List is no text: names end
// at its first NUL byte\n" for a list holding one.
#pragma once

#include <cstdio>
#include <string>

namespace tulvane {

// Name of the boundary-map program as printed before each run.
extern const char* const kOrmiskProgramName;

// The program to start: `Ormisk` in the folder of the running executable
// `selfPath` when it is executable there, else the first executable `Ormisk`
// on the search path `searchPath` (colon-separated), else the bare name.
std::string findOrmisk(const std::string& selfPath, const std::string& searchPath);

// Where readNextName reports what it refuses: one line, as printed.
using NameReport = void (*)(const std::string& line);

// Prints the line on standard output at once.
void printNameReport(const std::string& line);

// Reads the next whitespace-separated name from `list` into `name`, skipping
// the whitespace before it. Returns false, leaving `name` empty, when the
// file ends before a name begins. Memory stays bounded whatever the list
// holds:
//   - a name longer than PATH_MAX - 1 characters cannot be a path: it is
//     reported ("Name too long: %s...\n") and skipped, and the next name read;
//   - a NUL byte ends the list (a text file holds none, and an endless source
//     of them, such as /dev/zero, would otherwise be read for ever): it is
//     reported and false returned; a name it cuts is dropped.
bool readNextName(std::FILE* list, std::string& name, NameReport report = printNameReport);

// Starts `program` with the single argument `argument` (no shell), inheriting
// standard input and output, and waits until it has ended. Returns false only
// when the program could not be started; how it ended is not looked at. When
// the system refused the argument as too long (E2BIG) and `reason` is given,
// it receives ": " and the system's text for it.
bool runProgramOnce(const std::string& program, const std::string& argument,
                    std::string* reason = nullptr);

// Runs the whole batch. Returns the exit status: 0 after the whole list,
// -1 when the list cannot be opened or any run could not be started.
int runBatch(const std::string& listPath, const std::string& prefix, const std::string& program);

}  // namespace tulvane
