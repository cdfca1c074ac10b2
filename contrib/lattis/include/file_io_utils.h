// Whole-file reading and writing, and the judging of a file a setting names.
// Nothing here logs or throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lattis {
namespace file_io {

// True when the file system reports any kind of entry at the path.
bool file_exists(const std::string& path);
// Writes (truncating) the bytes; true when all of them were written and closed.
bool save_string_to_file(const std::string& path, const std::string& bytes);
// Reads the whole file into `out` when it is a regular file of at most
// `max_size` bytes (read_regular_file); otherwise `out` stays untouched.
bool load_file_to_string(const std::string& path, std::string& out, std::size_t max_size = 1000000000);

// What a file that is no regular one is, in a refusal's words: "a folder",
// "a FIFO", "a character device", "a block device", "a socket", or "no
// regular file" for any other kind.
const char* non_regular_kind(mode_t mode);

// A file opened without blocking and judged by fstat of what was opened: a
// FIFO with no writer (or, opened for writing, no reader) cannot hold the
// caller, a device is told from a file, and nothing can take the file's
// place between the judging and the use of the descriptor. Owns what it
// opened.
class judged_file {
 public:
  enum class verdict {
    regular,      // fd() is the open file
    missing,      // no such file, or a part of the path that is no folder: error()
    unopened,     // the system refused the open: error()
    not_regular,  // a folder, a FIFO, a device, a socket: mode()
  };

  // `flags` as open(2) takes them; O_NONBLOCK, O_NOCTTY and O_CLOEXEC are
  // added. `create_mode` goes with O_CREAT.
  judged_file(const std::string& path, int flags, mode_t create_mode = 0);
  ~judged_file();
  judged_file(const judged_file&) = delete;
  judged_file& operator=(const judged_file&) = delete;

  verdict judged() const { return m_verdict; }
  int fd() const { return m_fd; }
  int error() const { return m_error; }
  mode_t mode() const { return m_mode; }
  std::uintmax_t size() const { return m_size; }
  // Why the file cannot be used, in words that follow its name ("is a FIFO,
  // not a regular file", "cannot be opened: Permission denied"); empty for a
  // regular file.
  std::string why_not() const;

 private:
  void judge_unopened(const std::string& path, int error);

  int m_fd = -1;
  verdict m_verdict = verdict::unopened;
  int m_error = 0;
  mode_t m_mode = 0;
  std::uintmax_t m_size = 0;
};

// The text of a regular file, or why there is none.
struct file_text {
  enum class outcome { read, missing, refused };
  outcome result = outcome::refused;
  std::string text;    // read: the whole file
  std::string why;     // missing, refused: in words that follow the file's name
  int open_error = 0;  // the system's reason when the open failed, else 0
};

// The whole text of the regular file at `path`, read from what judged_file
// opened. A file of more than `max_size` bytes is refused, also one that
// grows past it while it is read; `held_as` names what the file is in that
// refusal ("holds 9 bytes, more than the 8 a ban list may hold").
file_text read_regular_file(const std::string& path, std::size_t max_size, const char* held_as = "a file");

// The refusal of a file: "the NOUN PATH WHY", or, naming the setting that
// gave it, "the NOUN PATH (--SETTING) WHY". The path is escaped and bounded
// as the log bounds outside bytes.
std::string file_refusal(const char* noun, const std::string& path, const char* setting, const std::string& why);

}  // namespace file_io
}  // namespace lattis
