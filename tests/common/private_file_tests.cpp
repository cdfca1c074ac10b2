#include "common/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <boost/filesystem.hpp>

#include "support/log_capture.h"
#include "support/scratch_files.h"

using test_support::temp_dir;

namespace {

unsigned mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : ~0u;
}

// Runs the check in a second process and returns its answer: a record lock is
// per process, so only another process can show that it is refused.
template <typename F>
bool in_other_process(F check) {
  const pid_t pid = fork();
  if (pid == 0) _exit(check() ? 0 : 1);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool can_lock(const std::string& path) {
  return in_other_process([&] { return tools::file_locker(path).holds_lock(); });
}

}  // namespace

TEST(PrivateFile, CreateOwnerOnlyMakesLockedWritableFile) {
  temp_dir dir;
  const std::string path = dir / "secret";
  {
    tools::private_file f = tools::private_file::create_owner_only(path);
    ASSERT_NE(f.handle(), nullptr);
    EXPECT_EQ(f.filename(), path);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(can_lock(path));
    ASSERT_GE(std::fputs("data", f.handle()), 0);
    std::fflush(f.handle());
    // (Reading it here closes a descriptor of the file, which ends the lock.)
    EXPECT_EQ(test_support::read_file(path), "data");
  }
  EXPECT_FALSE(boost::filesystem::exists(path));  // removed with its object
}

// An existing file readable by others must not stay readable once it holds
// private data; its old contents are dropped.
TEST(PrivateFile, CreateOwnerOnlyForcesModeOnExistingFile) {
  temp_dir dir;
  for (unsigned mode : {0644u, 0400u, 0666u}) {
    const std::string path = dir / "existing";
    test_support::write_file(path, "old contents");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    tools::private_file f = tools::private_file::create_owner_only(path);
    ASSERT_NE(f.handle(), nullptr) << std::oct << mode;
    EXPECT_EQ(mode_of(path), 0600u) << std::oct << mode;
    EXPECT_EQ(test_support::read_file(path), "");
  }
}

TEST(PrivateFile, CreateOwnerOnlyFailsWhereNoFileCanBe) {
  temp_dir dir;
  EXPECT_EQ(tools::private_file::create_owner_only(dir / "missing/secret").handle(), nullptr);
  EXPECT_EQ(tools::private_file::create_owner_only(dir.path()).handle(), nullptr);  // a directory
  test_support::write_file(dir / "taken", "x");
  EXPECT_EQ(tools::private_file::create_owner_only(dir / "taken", O_EXCL).handle(), nullptr);
}

TEST(PrivateFile, CreateOwnerOnlyRefusesFileLockedElsewhere) {
  temp_dir dir;
  const std::string path = dir / "locked";
  tools::private_file first = tools::private_file::create_owner_only(path);
  ASSERT_NE(first.handle(), nullptr);
  EXPECT_FALSE(in_other_process([&] {
    tools::private_file second = tools::private_file::create_owner_only(path);
    // Had it succeeded, leave at once so that its end does not remove the file.
    if (second.handle() != nullptr) _exit(0);
    return false;
  }));
  EXPECT_TRUE(boost::filesystem::exists(path));
}

TEST(PrivateFile, DropAndRecreateReplacesExistingFile) {
  temp_dir dir;
  const std::string path = dir / "state";
  test_support::write_file(path, "previous");
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  {
    tools::private_file f = tools::private_file::drop_and_recreate(path);
    ASSERT_NE(f.handle(), nullptr);
    EXPECT_EQ(test_support::read_file(path), "");
    EXPECT_EQ(mode_of(path), 0600u);
  }
  EXPECT_FALSE(boost::filesystem::exists(path));

  // Nothing at the name: simply created.
  EXPECT_NE(tools::private_file::drop_and_recreate(dir / "fresh").handle(), nullptr);
  // Something that cannot be removed: a non-empty directory.
  boost::filesystem::create_directories(dir / "busy/inner");
  EXPECT_EQ(tools::private_file::drop_and_recreate(dir / "busy").handle(), nullptr);
}

TEST(PrivateFile, MovedObjectOwnsTheFile) {
  temp_dir dir;
  const std::string path = dir / "moved";
  tools::private_file outer;
  {
    tools::private_file inner = tools::private_file::create_owner_only(path);
    outer = std::move(inner);
  }
  EXPECT_TRUE(boost::filesystem::exists(path));
  outer = tools::private_file();
  EXPECT_FALSE(boost::filesystem::exists(path));
}

TEST(FileLocker, SecondProcessCannotTakeTheLock) {
  temp_dir dir;
  const std::string path = dir / "lock";
  EXPECT_TRUE(can_lock(path));  // free: another process takes and releases it
  {
    tools::file_locker lock(path);
    ASSERT_TRUE(lock.holds_lock());
    EXPECT_FALSE(can_lock(path));
    EXPECT_TRUE(in_other_process([&] {
      test_support::log_capture log;
      return !tools::file_locker(path).holds_lock() && log.contains("Failed to lock " + path + ": ");
    }));
  }
  EXPECT_TRUE(can_lock(path));  // released with its object
  EXPECT_TRUE(boost::filesystem::exists(path));  // the lock file stays
}

TEST(FileLocker, UnopenableFileHoldsNoLock) {
  temp_dir dir;
  test_support::log_capture log;
  EXPECT_FALSE(tools::file_locker(dir / "missing/lock").holds_lock());
  EXPECT_TRUE(log.contains("Failed to open " + dir / "missing/lock" + ": No such file or directory")) << log.text();
}

namespace {

// A pipe between two processes of a fork: one tells, the other waits. The
// waiter closes its own writing end first, so that it sees the end of the
// pipe, not a hang, when the teller ends without telling.
struct ready_signal {
  ready_signal() { EXPECT_EQ(::pipe(fds), 0); }
  ~ready_signal() {
    ::close(fds[0]);
    if (fds[1] >= 0) ::close(fds[1]);
  }
  void tell() { EXPECT_EQ(::write(fds[1], "r", 1), 1); }
  bool wait() {
    ::close(fds[1]);
    fds[1] = -1;
    char byte = 0;
    return ::read(fds[0], &byte, 1) == 1;
  }
  int fds[2] = {-1, -1};
};

pid_t reap(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0);
}

}  // namespace

// A refusal names the process that holds the lock, as the kernel knows it.
TEST(FileLocker, RefusalNamesTheHolder) {
  temp_dir dir;
  const std::string path = dir / "lock";
  tools::file_locker held(path);
  ASSERT_TRUE(held.holds_lock());
  EXPECT_EQ(held.error(), 0);
  const pid_t parent = ::getpid();
  EXPECT_TRUE(in_other_process([&] {
    const tools::file_locker refused(path);
    return !refused.holds_lock() && (refused.error() == EAGAIN || refused.error() == EACCES) &&
           refused.holder() == parent;
  }));
  const tools::file_locker unopenable(dir / "missing/lock");
  EXPECT_EQ(unopenable.error(), ENOENT);
  EXPECT_EQ(unopenable.holder(), 0);
}

// The lock ends with its holder however the holder ends: the file a killed
// process leaves behind is taken again at once.
TEST(FileLocker, KilledHolderLeavesAFileThatLocksAgain) {
  temp_dir dir;
  const std::string path = dir / "lock";
  ready_signal ready;
  const pid_t holder = ::fork();
  if (holder == 0) {
    tools::file_locker lock(path);
    if (!lock.holds_lock()) ::_exit(1);
    ready.tell();
    for (;;) ::pause();
  }
  const bool locked = ready.wait();
  EXPECT_TRUE(locked);
  if (locked) {
    EXPECT_FALSE(can_lock(path));
  }
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(reap(holder), holder);
  EXPECT_TRUE(boost::filesystem::exists(path));
  EXPECT_TRUE(can_lock(path));
}

// The lock is not handed down by fork: when a holder forks and ends, as a
// detaching process does, its child does not hold it, so a detached node
// must take the lock after its last fork.
TEST(FileLocker, AChildOfTheHolderDoesNotHoldIt) {
  temp_dir dir;
  const std::string path = dir / "lock";
  ready_signal child_ready;
  ready_signal checked;
  const pid_t first = ::fork();
  if (first == 0) {
    tools::file_locker lock(path);
    if (!lock.holds_lock()) ::_exit(1);
    const pid_t second = ::fork();
    if (second == 0) {
      // The lock file's descriptor is open here too, yet the lock is not ours.
      child_ready.tell();
      checked.wait();
      ::_exit(0);
    }
    ::_exit(second > 0 ? 0 : 1);
  }
  ASSERT_TRUE(child_ready.wait());
  ASSERT_EQ(reap(first), first);
  // The first process ended; its child lives on without the lock.
  EXPECT_TRUE(can_lock(path));
  checked.tell();
}
