// Detaching: the PID file's checks and form, the start-up report that tells
// the starting process whether the node came up, and the PID file removed
// when the detached node ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "daemon/detach.h"
#include "daemon/pid_file.h"
#include "kavreld_process.h"

namespace {

using daemon_test::kavreld;
using namespace std::chrono_literals;

// A PID no process holds: a child that has ended and been reaped.
pid_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// What claiming the file threw ("" when it was claimed); a claim that
// succeeds is dropped again at once.
std::string claim_refusal(const std::string& path) {
  try {
    const posix::pid_file claimed(path);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "";
}

std::string live_refusal(const std::string& path) {
  return "PID file " + path + " already exists and the PID therein is valid";
}

// A file no claim holds is stale whatever it says: a number that names a
// live process (the one it named after a crash, given again by the system)
// is no node holding the file.
TEST(PidFile, UnlockedFilesAreStaleWhateverTheyHold) {
  test_support::temp_dir dir;
  const std::string path = dir / "node.pid";
  const std::string rows[] = {
      std::to_string(::getpid()) + "\n",  // a live process
      "  " + std::to_string(::getpid()),
      std::to_string(ended_pid()) + "\n",
      "1\n",
      "0\n",
      "-5\n",
      "",
      "not a number\n",
      "99999999999999999999999\n",
  };
  for (const std::string& content : rows) {
    SCOPED_TRACE(content);
    std::ofstream(path) << content;
    {
      const posix::pid_file claimed(path);
      EXPECT_EQ(daemon_test::read_file(path), "") << "a new file in the stale one's place";
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "a claimed file goes with its claim";
  }
}

// What is at the path is refused unless it is a regular file, by what it
// is and with the setting; a FIFO is judged without waiting for a writer.
TEST(PidFile, SymlinksAndWhatIsNoRegularFileAreRefused) {
  test_support::temp_dir dir;
  std::ofstream(dir / "target") << "5\n";
  std::filesystem::create_symlink(dir / "target", dir / "link");
  std::filesystem::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const std::pair<std::string, std::string> rows[] = {
      {dir / "link", "PID file path is a symlink, refusing: " + dir / "link"},
      {dir / "folder", "the PID file " + dir / "folder" + " (--pidfile) is a folder, not a regular file"},
      {dir / "fifo", "the PID file " + dir / "fifo" + " (--pidfile) is a FIFO, not a regular file"},
  };
  for (const auto& [path, text] : rows) EXPECT_EQ(claim_refusal(path), text);
  EXPECT_EQ(daemon_test::read_file(dir / "target"), "5\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(PidFile, CreatedExclusiveWithModeAndExactContent) {
  test_support::temp_dir dir;
  const std::string path = dir / "node.pid";
  {
    const mode_t old_mask = ::umask(022);
    posix::pid_file claimed(path);
    ::umask(old_mask);
    claimed.write(4242);
    EXPECT_EQ(daemon_test::read_file(path), "4242\n");
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "removed by its claim's end";

  // A file put in its place meanwhile is not its own to remove.
  {
    posix::pid_file claimed(path);
    std::filesystem::remove(path);
    std::ofstream(path) << "77\n";
  }
  EXPECT_EQ(daemon_test::read_file(path), "77\n");
}

// A claimed file is in use from its creation on: another start is refused
// before the holder has written its number and after, and the holder's file
// stays whole. (Two starts once both took an empty file for a stale one.)
TEST(PidFile, AHeldFileIsRefusedBeforeAndAfterItsNumberIsWritten) {
  test_support::temp_dir dir;
  const std::string path = dir / "node.pid";
  posix::pid_file held(path);
  struct stat created {};
  ASSERT_EQ(::stat(path.c_str(), &created), 0);
  EXPECT_EQ(claim_refusal(path), "PID file " + path + " is held by another start of the node: stop that node first");
  held.write(::getpid());
  EXPECT_EQ(claim_refusal(path), live_refusal(path));
  // The same number written by a process that has ended: still held.
  std::ofstream(path) << ended_pid() << "\n";
  EXPECT_EQ(claim_refusal(path), "PID file " + path + " is held by another start of the node: stop that node first");
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, created.st_ino) << "the holder's file was not replaced";
}

TEST(StartupReport, StartingProcessLearnsTheOutcome) {
  struct row {
    const char* name;
    std::function<void(posix::startup_report&)> send;
    bool ok;
    std::string error;
  } rows[] = {
      {"ready", [](posix::startup_report& r) { r.ready(); }, true, ""},
      {"failed", [](posix::startup_report& r) { r.failed("Failed to initialize core RPC server."); }, false,
       "Failed to initialize core RPC server."},
      {"ended without a word", [](posix::startup_report&) {}, false,
       "the detached process ended before it reported"},
      {"long error", [](posix::startup_report& r) { r.failed(std::string(100000, 'x')); }, false,
       std::string(4095, 'x')},
  };
  for (row& r : rows) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread sender([&] {
      posix::startup_report report(fds[1]);
      std::this_thread::sleep_for(50ms);
      r.send(report);
    });
    std::ostringstream progress;
    const posix::start_outcome outcome = posix::wait_for_detached_start(fds[0], progress, 10ms);
    sender.join();
    ::close(fds[0]);
    EXPECT_EQ(outcome.ok, r.ok) << r.name;
    EXPECT_EQ(outcome.error, r.error) << r.name;
    // The wait outlasted the progress interval: it said so.
    EXPECT_NE(progress.str().find("Still starting the node in the background ("), std::string::npos) << r.name;
  }
}

// The starting process ends once the node is up (it answers RPC at once),
// the PID file names the detached process, and a clean stop removes it.
TEST(KavreldDetach, StartReportsTheNodeUpAndStopRemovesThePidFile) {
  test_support::temp_dir home;
  const std::string ip = "127.39.4.1";
  const std::string pidfile = home / "kavreld.pid";
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  args.insert(args.end(), {"--detach", "--pidfile", pidfile});
  kavreld starter(home, args);
  ASSERT_EQ(starter.wait(), 0) << starter.output();
  EXPECT_NE(starter.output().find("Forking to background..."), std::string::npos);
  EXPECT_NE(daemon_test::http_post(ip, 18081, "/get_height", "{}").find("\"height\": 1"), std::string::npos);

  const std::string content = daemon_test::read_file(pidfile);
  ASSERT_FALSE(content.empty());
  EXPECT_EQ(content.back(), '\n');
  const pid_t detached = std::stoi(content);
  EXPECT_EQ(content, std::to_string(detached) + "\n");
  EXPECT_NE(detached, starter.pid());
  EXPECT_EQ(::kill(detached, 0), 0);

  // A second start on the same folder is refused while the first runs,
  // before it forks, naming the folder and the detached node; on another
  // folder the PID file refuses it.
  kavreld same_folder(home, args);
  EXPECT_EQ(same_folder.wait(), 1);
  EXPECT_NE(same_folder.output().find("The data folder " + home / "data/fake" + " is in use by another node (PID " +
                                      std::to_string(detached) + ")"),
            std::string::npos)
      << same_folder.output();
  EXPECT_EQ(same_folder.output().find("Forking to background..."), std::string::npos);
  std::vector<std::string> other_folder = daemon_test::loopback_node("127.39.4.3", home / "other");
  other_folder.insert(other_folder.end(), {"--detach", "--pidfile", pidfile});
  kavreld second(home, other_folder);
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.output().find(live_refusal(pidfile)), std::string::npos) << second.output();
  EXPECT_EQ(daemon_test::read_file(pidfile), content);

  daemon_test::http_post(ip, 18081, "/stop_daemon", "{}");
  EXPECT_TRUE(daemon_test::wait_until([&] { return ::kill(detached, 0) != 0; }, 60s));
  EXPECT_FALSE(std::filesystem::exists(pidfile));
  EXPECT_NE(daemon_test::read_file(daemon_test::regtest_log(home / "data")).find("Node stopped."),
            std::string::npos);
}

// After a crash the PID file stays, unlocked, and its number may come to
// name another live process: a detached start takes the file all the same.
TEST(KavreldDetach, AStaleFileNamingAnotherLiveProcessIsReplaced) {
  test_support::temp_dir home;
  const std::string ip = "127.39.4.4";
  const std::string pidfile = home / "kavreld.pid";
  const pid_t other = ::fork();
  ASSERT_NE(other, -1);
  if (other == 0) {
    ::pause();
    ::_exit(0);
  }
  std::ofstream(pidfile) << other << "\n";
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  args.insert(args.end(), {"--detach", "--pidfile", pidfile});
  kavreld starter(home, args);
  const int status = starter.wait();
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ASSERT_EQ(status, 0) << starter.output();
  const std::string content = daemon_test::read_file(pidfile);
  ASSERT_FALSE(content.empty());
  const pid_t detached = std::stoi(content);
  EXPECT_NE(detached, other);
  EXPECT_EQ(::kill(detached, 0), 0);
  daemon_test::http_post(ip, 18081, "/stop_daemon", "{}");
  EXPECT_TRUE(daemon_test::wait_until([&] { return ::kill(detached, 0) != 0; }, 60s));
  EXPECT_FALSE(std::filesystem::exists(pidfile));
}

// A detached start whose RPC port is taken fails where the operator sees it.
TEST(KavreldDetach, StartWithTakenPortFailsWithTheError) {
  test_support::temp_dir home;
  const std::string ip = "127.39.4.2";
  daemon_test::port_holder taken(ip, 18081);
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  args.insert(args.end(), {"--detach", "--pidfile", home / "kavreld.pid"});
  kavreld starter(home, args);
  EXPECT_EQ(starter.wait(), 1);
  EXPECT_NE(starter.output().find("The node did not start: Failed to initialize core RPC server."), std::string::npos)
      << starter.output();
  EXPECT_TRUE(daemon_test::wait_until([&] { return !std::filesystem::exists(home / "kavreld.pid"); }));
}

}  // namespace
