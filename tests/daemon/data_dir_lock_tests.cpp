// The data folder's lock: a second holder is refused with the folder and the
// PID of the first, the lock ends with its holder, and a folder whose lock
// file cannot be made or opened says why, naming no holder.
#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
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

// Taking the folder's lock, or only looking whether it is free (as a
// detached start does before it forks); each refuses with the same words.
enum class attempt { take, look };
constexpr attempt BOTH_ATTEMPTS[] = {attempt::take, attempt::look};

void make(attempt how, const std::string& folder) {
  if (how == attempt::take)
    const daemonize::data_dir_lock lock(folder);
  else
    daemonize::check_data_dir_free(folder);
}

// What the attempt on the folder's lock threw in another process ("" when it
// passed): record locks are per process, so only another one is refused.
// With `as_nobody`, that process runs without the rights of the test's user.
std::string refusal_in_other_process(const std::string& folder, attempt how = attempt::take,
                                     bool as_nobody = false) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string text = as_nobody && !become_nobody() ? "(cannot become nobody)" : "";
    try {
      if (text.empty()) make(how, folder);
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
    for (const attempt how : BOTH_ATTEMPTS)
      EXPECT_EQ(refusal_in_other_process(dir.path(), how),
                "The data folder " + dir.path() + " is in use by another node (PID " + std::to_string(::getpid()) +
                    "): stop that node first, or give this one another --data-dir");
  }
  // Released with its holder; the file stays and is taken again.
  for (const attempt how : BOTH_ATTEMPTS) EXPECT_EQ(refusal_in_other_process(dir.path(), how), "");
  EXPECT_TRUE(std::filesystem::exists(dir / daemonize::DATA_DIR_LOCK_FILE));
}

TEST(DataDirLock, AFolderWithoutALockFileSaysWhy) {
  test_support::temp_dir dir;
  const std::string missing = dir / "missing";
  for (const attempt how : BOTH_ATTEMPTS)
    EXPECT_EQ(refusal_in_other_process(missing, how), "Cannot open the lock file " + missing + "/" +
                                                         daemonize::DATA_DIR_LOCK_FILE + " of the data folder " +
                                                         missing + ": No such file or directory");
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
    for (const attempt how : BOTH_ATTEMPTS) {
      SCOPED_TRACE(folder + (how == attempt::take ? " taken" : " looked at"));
      EXPECT_EQ(refusal_in_other_process(folder, how, true), "Cannot open the lock file " + folder + "/" +
                                                                 daemonize::DATA_DIR_LOCK_FILE +
                                                                 " of the data folder " + folder +
                                                                 ": Permission denied");
    }
  }
}

// A look at the lock takes none: a process that takes the lock while
// another start keeps looking is never turned away (a detached node once
// failed its start because a second start looked at that moment).
TEST(DataDirLock, LookingTurnsAwayNoTaker) {
  test_support::temp_dir dir;
  int go[2];
  int looking[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(looking), 0);
  const pid_t looker = ::fork();
  if (looker == 0) {
    ::close(go[1]);
    ::close(looking[0]);
    // Looks until told to stop (the parent closes its end); a look that
    // meets the parent's lock is refused, as it should be.
    const auto look = [&dir] {
      try {
        daemonize::check_data_dir_free(dir.path());
      } catch (const std::runtime_error&) {
      }
    };
    look();
    if (::write(looking[1], "L", 1) != 1) ::_exit(1);
    for (pollfd stop{go[0], POLLIN, 0}; ::poll(&stop, 1, 0) == 0;) look();
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(looking[1]);
  char seen = 0;
  ASSERT_EQ(::read(looking[0], &seen, 1), 1) << "the looker looked once";
  // Record locks are per process: taking and releasing again and again here
  // meets the looker's every look.
  constexpr int TAKES = 20000;
  int refused = 0;
  for (int take = 0; take < TAKES; ++take) {
    try {
      const daemonize::data_dir_lock lock(dir.path());
    } catch (const std::runtime_error&) {
      ++refused;
    }
  }
  ::close(go[1]);
  ::close(looking[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(looker, &status, 0), looker);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(refused, 0) << "of " << TAKES << " takes";
}

}  // namespace
