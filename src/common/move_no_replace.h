// Moving a finished file to its name without ever replacing what stands
// there: a download or a copy takes its final name only where no file is,
// and the check and the move are one step, so a file that appears at the
// name meanwhile stays as it was.
//
// The move is a rename that the system refuses when the name is taken
// (renameat2 with RENAME_NOREPLACE). Where the system has no such call, or
// the file system does not take the flag, a hard link is made instead (the
// link refuses a taken name the same way) and the source removed. Either
// works where the other cannot: many network and FUSE file systems refuse
// the flag, and vfat and others have no hard links.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace tools {

// Moves `source` to `target` where nothing is at `target`. The error code
// holds errno: std::errc::file_exists when something is there (a dangling
// symbolic link included), which leaves both files as they were.
std::error_code move_file_no_replace(const std::string& source, const std::string& target);

// Test seam: the system calls of the move, each returning 0, or -1 with
// errno set, as the system's do.
struct move_file_calls {
  std::function<int(const char* source, const char* target)> rename_no_replace;
  std::function<int(const char* source, const char* target)> link;
};
// The system's own calls; a system without the refusing rename gets one
// that fails with ENOSYS.
move_file_calls system_move_file_calls();
// Replaces the calls; system_move_file_calls() restores them.
void set_move_file_calls_for_test(move_file_calls calls);

}  // namespace tools
