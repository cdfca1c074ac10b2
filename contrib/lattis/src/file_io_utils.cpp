/*
 * Reads and writes whole files, and explains in words why a path was refused. Reading goes through
 * judged_file, which opens the path first and judges the opened descriptor, so the verdict and the
 * bytes concern the same file even if the path is replaced meanwhile. read_regular_file turns the
 * verdict into an outcome and a reason, and load_file_to_string reduces that to true or false. The
 * reasons are sentence endings such as "is a folder, not a regular file", which file_refusal joins
 * to the name of the file.
 */
#include "file_io_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "log/escape_for_log.h"

namespace lattis {
namespace file_io {

namespace {

std::string cannot_be_opened(int error) { return std::string("cannot be opened: ") + std::strerror(error); }

std::string more_than(std::uintmax_t size, std::size_t max_size, const char* held_as) {
  return "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(max_size) + " " + held_as +
         " may hold";
}

// At most max_size + 1 bytes: enough to tell that a file grown since its
// size was judged is too large. False with `why` set when the read fails or
// the file grew past the bound.
bool read_bounded(int fd, std::size_t max_size, const char* held_as, std::string& text, std::string& why) {
  char buffer[64 * 1024];
  // A file of exactly max_size bytes needs one more round: with a bound of 10, ten bytes keep the
  // loop going until read returns 0 and the result is true, while an eleventh byte ends it with
  // the refusal below.
  while (text.size() <= max_size) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  why = "grows past the " + std::to_string(max_size) + " bytes " + held_as + " may hold while it is read";
  return false;
}

}  // namespace

// Links are followed, so a link to nothing counts as absent, and so does a path whose status can't
// be determined.
bool file_exists(const std::string& path) {
  boost::system::error_code ec;
  const boost::filesystem::file_type type = boost::filesystem::status(path, ec).type();
  return type != boost::filesystem::file_not_found && type != boost::filesystem::status_error;
}

bool save_string_to_file(const std::string& path, const std::string& bytes) {
  try {
    std::ofstream file;
    file.exceptions(std::ofstream::failbit | std::ofstream::badbit);
    file.open(path, std::ios_base::binary | std::ios_base::out | std::ios_base::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed by hand because the last bytes may be flushed only here: a failure throws and becomes
    // false, whereas the destructor would swallow it.
    file.close();
    return true;
  } catch (...) {
    return false;
  }
}

bool load_file_to_string(const std::string& path, std::string& out, std::size_t max_size) {
  file_text read = read_regular_file(path, max_size);
  if (read.result != file_text::outcome::read) return false;
  // Reached on success only, so a failed load leaves the caller's string as it was.
  out = std::move(read.text);
  return true;
}

const char* non_regular_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

judged_file::judged_file(const std::string& path, int flags, mode_t create_mode) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its kind could be
  // judged. O_NOCTTY keeps a terminal from becoming the controlling one. The create mode matters
  // only when the flags ask for creation.
  m_fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, create_mode);
  if (m_fd < 0) {
    judge_unopened(path, errno);
    return;
  }
  struct stat status {};
  if (::fstat(m_fd, &status) != 0) {
    m_verdict = verdict::unopened;
    // Saved before the close below, which may change errno.
    m_error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    m_verdict = verdict::not_regular;
    m_mode = status.st_mode;
  } else {
    m_verdict = verdict::regular;
    m_size = static_cast<std::uintmax_t>(status.st_size);
    return;
  }
  ::close(m_fd);
  // Only a regular file keeps its descriptor; the destructor closes it, so fd() must not be used
  // after the object is gone.
  m_fd = -1;
}

// An open the system refused may still say what the file is: a folder
// opened for writing (EISDIR), a FIFO opened for writing while nobody reads
// it (ENXIO), a device without its driver.
void judged_file::judge_unopened(const std::string& path, int error) {
  m_error = error;
  if (error == ENOENT || error == ENOTDIR) {
    m_verdict = verdict::missing;
    return;
  }
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    m_verdict = verdict::not_regular;
    m_mode = status.st_mode;
    return;
  }
  m_verdict = verdict::unopened;
}

judged_file::~judged_file() {
  if (m_fd >= 0) ::close(m_fd);
}

std::string judged_file::why_not() const {
  switch (m_verdict) {
    case verdict::regular:
      return {};
    case verdict::not_regular:
      return std::string("is ") + non_regular_kind(m_mode) + ", not a regular file";
    case verdict::missing:
    case verdict::unopened:
      break;
  }
  return cannot_be_opened(m_error);
}

file_text read_regular_file(const std::string& path, std::size_t max_size, const char* held_as) {
  file_text read;
  const judged_file file(path, O_RDONLY);
  switch (file.judged()) {
    case judged_file::verdict::regular:
      break;
    case judged_file::verdict::missing:
      read.result = file_text::outcome::missing;
      read.open_error = file.error();
      read.why = file.why_not();
      return read;
    case judged_file::verdict::unopened:
      read.open_error = file.error();
      read.why = file.why_not();
      return read;
    case judged_file::verdict::not_regular:
      read.why = file.why_not();
      return read;
  }
  if (file.size() > max_size) {
    read.why = more_than(file.size(), max_size, held_as);
    return read;
  }
  // The size is known to be within max_size here, so the cast loses nothing and the reservation is
  // bounded.
  read.text.reserve(static_cast<std::size_t>(file.size()));
  if (!read_bounded(file.fd(), max_size, held_as, read.text, read.why)) {
    // Bytes read before the failure are dropped, so a refused file never yields partial text.
    read.text.clear();
    return read;
  }
  read.result = file_text::outcome::read;
  return read;
}

std::string file_refusal(const char* noun, const std::string& path, const char* setting, const std::string& why) {
  std::string refusal = std::string("the ") + noun + " " + escape_for_log(path);
  if (setting != nullptr) refusal += std::string(" (--") + setting + ")";
  return refusal + " " + why;
}

}  // namespace file_io
}  // namespace lattis
