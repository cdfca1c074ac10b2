// Starting external programs.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Runs the program file (by its path; PATH is not searched) with the argument
// vector (argv[0] first) and an empty environment; standard input is closed and
// no other descriptor but standard output and error is inherited.
//
// wait false: returns 0 once the program has been started on its own; nothing
// is left for the caller to reap, and the SIGCHLD disposition is not touched. A
// program that cannot be executed is reported on standard error by the child.
// wait true: returns the program's exit status once it has ended.
// -1 when no process could be started, the wait failed, or the program was
// ended by a signal.
int spawn(const char* filename, const std::vector<std::string>& args, bool wait);

}  // namespace tools
