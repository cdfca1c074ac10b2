// The data folder's lock: a second holder is refused with the folder and the
// PID of the first, the lock ends with its holder, and a folder whose lock
// file cannot be made says why.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "daemon/data_dir_lock.h"
#include "support/temp_dir.h"

namespace {

// What taking the folder's lock in another process threw ("" when it took
// it): record locks are per process, so only another one is refused.
std::string refusal_in_other_process(const std::string& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string text;
    try {
      const daemonize::data_dir_lock lock(folder);
    } catch (const std::runtime_error& e) {
      text = e.what();
    }
    const ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return text;
}

TEST(DataDirLock, ASecondHolderIsRefusedWithTheFolderAndThePid) {
  test_support::temp_dir dir;
  {
    const daemonize::data_dir_lock held(dir.path());
    EXPECT_TRUE(std::filesystem::exists(dir / daemonize::DATA_DIR_LOCK_FILE));
    EXPECT_EQ(refusal_in_other_process(dir.path()),
              "The data folder " + dir.path() + " is in use by another node (PID " + std::to_string(::getpid()) +
                  "): stop that node first, or give this one another --data-dir");
  }
  // Released with its holder; the file stays and is taken again.
  EXPECT_EQ(refusal_in_other_process(dir.path()), "");
  EXPECT_TRUE(std::filesystem::exists(dir / daemonize::DATA_DIR_LOCK_FILE));
}

TEST(DataDirLock, AFolderWithoutALockFileSaysWhy) {
  test_support::temp_dir dir;
  const std::string missing = dir / "missing";
  try {
    const daemonize::data_dir_lock lock(missing);
    ADD_FAILURE() << "locked a folder that is not there";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot lock the data folder " + missing + " (" + missing + "/" +
                                         daemonize::DATA_DIR_LOCK_FILE + "): No such file or directory");
  }
}

}  // namespace
