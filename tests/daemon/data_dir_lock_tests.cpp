// The data folder's lock: a second holder is refused with the folder and the
// PID of the first, the lock ends with its holder, and a folder whose lock
// file cannot be made or opened says why, naming no holder.
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "daemon/data_dir_lock.h"
#include "support/scratch_files.h"
#include "support/temp_dir.h"

namespace {

// The user and group without rights that a node may run as.
constexpr uid_t NOBODY = 65534;

bool become_nobody() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
         ::setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

// What taking the folder's lock in another process threw ("" when it took
// it): record locks are per process, so only another one is refused. With
// `as_nobody`, that process runs without the rights of the test's user.
std::string refusal_in_other_process(const std::string& folder, bool as_nobody = false) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string text = as_nobody && !become_nobody() ? "(cannot become nobody)" : "";
    try {
      if (text.empty()) const daemonize::data_dir_lock lock(folder);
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
    EXPECT_EQ(std::string(e.what()), "Cannot open the lock file " + missing + "/" + daemonize::DATA_DIR_LOCK_FILE +
                                         " of the data folder " + missing + ": No such file or directory");
  }
}

// A node once started as root leaves a folder or a lock file its user may
// not open: that is said as it is, not as a folder in use by another node.
TEST(DataDirLock, ALockFileTheUserMayNotOpenIsNoOtherNode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make what another user may not open";
  test_support::temp_dir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string root_folder = dir / "root-folder";
  const std::string root_file = dir / "root-file";
  ASSERT_TRUE(std::filesystem::create_directory(root_folder));
  ASSERT_TRUE(std::filesystem::create_directory(root_file));
  test_support::write_file(root_file + "/" + daemonize::DATA_DIR_LOCK_FILE, "");
  ASSERT_EQ(::chmod((root_file + "/" + daemonize::DATA_DIR_LOCK_FILE).c_str(), 0644), 0);
  ASSERT_EQ(::chown(root_file.c_str(), NOBODY, NOBODY), 0);
  for (const std::string& folder : {root_folder, root_file}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(refusal_in_other_process(folder, true), "Cannot open the lock file " + folder + "/" +
                                                          daemonize::DATA_DIR_LOCK_FILE + " of the data folder " +
                                                          folder + ": Permission denied");
  }
}

}  // namespace
