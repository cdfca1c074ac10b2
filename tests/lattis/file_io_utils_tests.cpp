// The judging of a file a setting names: opened without blocking, and used
// only when what was opened is a regular file; every other kind is refused
// in words that say what it is, and a read is bounded.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>

#include "file_io_utils.h"
#include "support/patience.h"
#include "support/scratch_files.h"

namespace {

using lattis::file_io::file_text;
using lattis::file_io::judged_file;

// A socket file bound at `path` for the object's life.
class bound_socket {
 public:
  explicit bound_socket(const std::string& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    m_bound = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~bound_socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bound_socket(const bound_socket&) = delete;
  bound_socket& operator=(const bound_socket&) = delete;
  bool bound() const { return m_bound; }

 private:
  int m_fd;
  bool m_bound = false;
};

// Runs `read` of `path` on another thread and waits for its answer: a read
// that waits on a FIFO's writer is released after the deadline by opening
// the FIFO for writing, so that a failing test ends.
template <typename t_read>
auto within_patience(const std::string& path, t_read read) {
  auto answer = std::async(std::launch::async, read);
  if (answer.wait_for(test_support::PATIENCE) != std::future_status::ready) {
    ADD_FAILURE() << "the read of " << path << " waits";
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  return answer.get();
}

TEST(JudgedFile, ARegularFileIsReadWholeUpToItsBound) {
  test_support::temp_dir dir;
  test_support::write_file(dir / "five", "12345");
  test_support::write_file(dir / "empty", "");
  const struct {
    std::string path;
    std::size_t max_size;
    file_text::outcome result;
    std::string text_or_why;
  } rows[] = {
      {dir / "five", 5, file_text::outcome::read, "12345"},
      {dir / "empty", 0, file_text::outcome::read, ""},
      {dir / "five", 4, file_text::outcome::refused, "holds 5 bytes, more than the 4 a ban list may hold"},
      {dir / "none", 5, file_text::outcome::missing, "cannot be opened: No such file or directory"},
      {dir / "five/inner", 5, file_text::outcome::missing, "cannot be opened: Not a directory"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path + " of at most " + std::to_string(r.max_size));
    const file_text read = lattis::file_io::read_regular_file(r.path, r.max_size, "a ban list");
    EXPECT_EQ(read.result, r.result);
    EXPECT_EQ(r.result == file_text::outcome::read ? read.text : read.why, r.text_or_why);
  }
}

// Every kind of file that is no regular one is refused by what it is, at
// once: a FIFO with no writer no longer holds the reader, and a device is
// not read as a file (/dev/zero would be read without end).
TEST(JudgedFile, WhatIsNoRegularFileIsRefusedByWhatItIs) {
  test_support::temp_dir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const bound_socket socket(dir / "socket");
  ASSERT_TRUE(socket.bound());
  const std::pair<std::string, std::string> rows[] = {
      {dir.path(), "is a folder, not a regular file"},
      {dir / "fifo", "is a FIFO, not a regular file"},
      {dir / "socket", "is a socket, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {"/dev/full", "is a character device, not a regular file"},
  };
  for (const auto& row : rows) {
    const std::string& path = row.first;
    SCOPED_TRACE(path);
    const file_text read = within_patience(path, [&path] { return lattis::file_io::read_regular_file(path, 1000); });
    EXPECT_EQ(read.result, file_text::outcome::refused);
    EXPECT_EQ(read.why, row.second);
    EXPECT_EQ(read.text, "");
    std::string out = "untouched";
    EXPECT_FALSE(within_patience(path, [&path, &out] { return lattis::file_io::load_file_to_string(path, out); }));
    EXPECT_EQ(out, "untouched");
  }
}

// Opened for appending, as a log is: a file not there yet is made, one
// there is kept; a FIFO, read or not, and a device are refused by what
// they are (a FIFO that nobody reads refuses the open itself).
TEST(JudgedFile, OpenedForAppendingAFileIsMadeOrJudged) {
  test_support::temp_dir dir;
  test_support::write_file(dir / "kept", "an earlier run\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "read fifo").c_str(), 0600), 0);
  const int reader = ::open((dir / "read fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const struct {
    std::string path;
    judged_file::verdict judged;
    std::string why;
  } rows[] = {
      {dir / "new", judged_file::verdict::regular, ""},
      {dir / "kept", judged_file::verdict::regular, ""},
      {dir / "fifo", judged_file::verdict::not_regular, "is a FIFO, not a regular file"},
      {dir / "read fifo", judged_file::verdict::not_regular, "is a FIFO, not a regular file"},
      {dir.path(), judged_file::verdict::not_regular, "is a folder, not a regular file"},
      {"/dev/full", judged_file::verdict::not_regular, "is a character device, not a regular file"},
      {dir / "no/such/folder", judged_file::verdict::missing, "cannot be opened: No such file or directory"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.path);
    const judged_file file(r.path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    EXPECT_EQ(file.judged(), r.judged);
    EXPECT_EQ(file.why_not(), r.why);
    EXPECT_EQ(file.fd() >= 0, r.judged == judged_file::verdict::regular);
  }
  ::close(reader);
  EXPECT_EQ(test_support::read_file(dir / "kept"), "an earlier run\n");
  EXPECT_EQ(test_support::read_file(dir / "new"), "");
}

TEST(JudgedFile, RefusalsNameTheFileAndTheSettingWithThePathEscaped) {
  EXPECT_EQ(lattis::file_io::file_refusal("log file", "/tmp/a.log", "log-file", "is a FIFO, not a regular file"),
            "the log file /tmp/a.log (--log-file) is a FIFO, not a regular file");
  EXPECT_EQ(lattis::file_io::file_refusal("configuration file", "/tmp/\x01\n.conf", nullptr, "is a folder"),
            "the configuration file /tmp/\\x01\\x0a.conf is a folder");
  const std::string refusal =
      lattis::file_io::file_refusal("ban list file", "/" + std::string(1000, 'x'), "ban-list", "is a FIFO");
  EXPECT_EQ(refusal, "the ban list file /" + std::string(255, 'x') + "... (--ban-list) is a FIFO");
}

}  // namespace
