// Replacing a file whole, so that a crash or a full disk leaves either the old
// contents or the new ones, never a mixture: the bytes go to "<path>.tmp",
// which is flushed to the disk and then renamed over the path.
#pragma once

#include <sys/types.h>

#include <string>

namespace tools {

// Logs the failing step (category "util") and returns false when the file was
// not replaced; the temporary is removed then and the old file is untouched.
// A new file gets `mode` (less the process's file-creation mask).
bool replace_file_contents(const std::string& path, const std::string& bytes, mode_t mode = 0644);

}  // namespace tools
