// Replacing a file whole, so that a crash or a full disk leaves either the old
// contents or the new ones, never a mixture: the bytes go to "<path>.tmp",
// which is flushed to the disk and then renamed over the path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace tools {

// A replacement of the file at `path` under way. The bytes go to the
// temporary as they are written; commit() flushes them to the disk and
// renames the temporary over the path. Each write also starts its bytes on
// their way to the disk, so that a writer making a large file piece by piece
// has the disk busy while it makes the next piece, and the flush at the end
// waits for little more than the last one. A replacement that is not
// committed removes its temporary and leaves the file as it was.
//
// The first failing step is kept as a line for the caller to log (the step,
// the file and the system's reason); from then on the replacement refuses
// further writes and its commit.
class file_replacement {
 public:
  // Creates the temporary; a new file gets `mode` (less the process's
  // file-creation mask).
  explicit file_replacement(const std::string& path, mode_t mode = 0644);
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // No step has failed and nothing was committed yet.
  bool good() const noexcept { return m_fd >= 0; }
  bool write(const char* bytes, std::size_t size);
  // False when the file was not replaced.
  bool commit();
  // What failed and why ("Failed to write <path>.tmp: No space left on
  // device"); empty while nothing has failed.
  const std::string& failure() const noexcept { return m_failure; }

 private:
  void fail(const std::string& step, const std::string& reason);
  void abandon();

  const std::string m_path;
  const std::string m_temporary;
  int m_fd;
  std::uint64_t m_written = 0;  // bytes in the temporary
  std::string m_failure;
};

// What a replacement of a file whole came to.
struct replace_result {
  std::string failure;  // empty when the file was replaced, else as file_replacement::failure()
  bool replaced() const noexcept { return failure.empty(); }
};

// The bytes as one piece, the failure left to the caller to log.
replace_result replace_file(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// The same with the failure logged (category "util"); false when the file
// was not replaced.
bool replace_file_contents(const std::string& path, const std::string& bytes, mode_t mode = 0644);

}  // namespace tools
