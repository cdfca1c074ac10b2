#include "common/notify.h"
#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <stdexcept>
#include <boost/filesystem.hpp>

#include "support/log_capture.h"
#include "support/scratch_files.h"

using test_support::temp_dir;

namespace {

// A small program that writes its arguments (argv[0] shows as the script's path), what it inherited and its
// status to <folder>/out, each argument in brackets, the whole in one line. It finds its folder from its
// own path, so no path is written into the script's text.
std::string write_recorder(const temp_dir& dir) {
  const std::string script = dir / "record.sh";
  test_support::write_file(script,
                           "#!/bin/sh\n"
                           "dir=\"${0%/*}\"\n"
                           "if [ -e /proc/$$/fd/0 ]; then in=open; else in=closed; fi\n"
                           "if [ -e /proc/$$/fd/50 ]; then fd50=open; else fd50=closed; fi\n"
                           "printf '[%s]' \"$0\" \"$@\" > \"$dir/out.tmp\"\n"
                           "printf ' stdin=%s fd50=%s mark=%s\\n' $in $fd50 \"${KAVREL_SPAWN_MARK:-none}\" >> "
                           "\"$dir/out.tmp\"\n"
                           "/bin/mv \"$dir/out.tmp\" \"$dir/out\"\n");
  chmod(script.c_str(), 0755);
  return script;
}

std::string write_script(const temp_dir& dir, const std::string& name, const std::string& body) {
  const std::string script = dir / name;
  test_support::write_file(script, "#!/bin/sh\n" + body + "\n");
  chmod(script.c_str(), 0755);
  return script;
}

bool sigchld_is_default() {
  struct sigaction sa;
  sigaction(SIGCHLD, nullptr, &sa);
  return sa.sa_handler == SIG_DFL;
}

// True when the process has no child left, running or waiting to be reaped.
bool no_children_left() {
  int status;
  return waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Sends standard error to a file for one scope, so that a child's report can be read.
class capture_stderr {
 public:
  explicit capture_stderr(const std::string& path) : m_saved(dup(STDERR_FILENO)) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
  }
  ~capture_stderr() {
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
  }

 private:
  int m_saved;
};

}  // namespace

TEST(Spawn, WaitingStartReturnsExitStatus) {
  temp_dir dir;
  EXPECT_EQ(tools::spawn(write_script(dir, "three.sh", "exit 3").c_str(), {"three.sh"}, true), 3);
  EXPECT_EQ(tools::spawn(write_script(dir, "zero.sh", "exit 0").c_str(), {"zero.sh"}, true), 0);
  EXPECT_EQ(tools::spawn(write_script(dir, "killed.sh", "kill -9 $$").c_str(), {"killed.sh"}, true), -1);
  EXPECT_EQ(tools::spawn((dir / "missing").c_str(), {"missing"}, true), 127);  // reported by the child
}

// The program gets exactly the argument vector, no environment, no standard
// input and none of the caller's other descriptors.
TEST(Spawn, NonWaitingStartRunsProgramOnItsOwn) {
  temp_dir dir;
  const std::string recorder = write_recorder(dir);
  setenv("KAVREL_SPAWN_MARK", "leaked", 1);
  const int extra = dup2(STDERR_FILENO, 50);
  ASSERT_EQ(extra, 50);
  const int started = tools::spawn(recorder.c_str(), {recorder, "a b", "", "$(touch x)"}, false);
  close(50);
  unsetenv("KAVREL_SPAWN_MARK");
  ASSERT_EQ(started, 0);
  EXPECT_EQ(test_support::wait_for_line(dir / "out"),
            "[" + recorder + "][a b][][$(touch x)] stdin=closed fd50=closed mark=none\n");
  EXPECT_FALSE(boost::filesystem::exists(dir / "x"));
}

// Starting a program without waiting must leave the rest of the process able to
// wait for its own children: SIGCHLD keeps its disposition, nothing is left to
// reap, and a later waiting start still gets its program's exit status.
TEST(Spawn, NonWaitingStartLeavesSigchldAlone) {
  temp_dir dir;
  ASSERT_TRUE(sigchld_is_default());
  const std::string recorder = write_recorder(dir);
  ASSERT_EQ(tools::spawn(recorder.c_str(), {recorder, "rec"}, false), 0);
  EXPECT_TRUE(sigchld_is_default());
  EXPECT_TRUE(no_children_left());
  EXPECT_NE(test_support::wait_for_line(dir / "out").find("[rec]"), std::string::npos);
  EXPECT_EQ(tools::spawn(write_script(dir, "five.sh", "exit 5").c_str(), {"five.sh"}, true), 5);
}

TEST(Spawn, ExecFailureIsReportedByTheChild) {
  temp_dir dir;
  const std::string plain = dir / "not-executable";
  test_support::write_file(plain, "#!/bin/sh\nexit 0\n");
  chmod(plain.c_str(), 0644);
  int started;
  {
    capture_stderr capture(dir / "stderr");
    started = tools::spawn(plain.c_str(), {"not-executable"}, false);
  }
  EXPECT_EQ(started, 0);  // the caller cannot know; the child reports it
  EXPECT_EQ(test_support::wait_for_line(dir / "stderr"), "Failed to execve: Permission denied\n");
  EXPECT_TRUE(no_children_left());
}

TEST(Notify, SpecParsing) {
  temp_dir dir(".");  // a relative path: the notification text is split at spaces
  const std::string recorder = write_recorder(dir);
  struct Case {
    std::string spec;
    std::string args;
  };
  const Case cases[] = {
      {recorder, "[" + recorder + "]"},
      {recorder + " a  b\tc", "[" + recorder + "][a][b][c]"},
      {recorder + " a ", "[" + recorder + "][a][]"},  // a trailing separator gives an empty last word
      {recorder + " 'a b' \"q\" x\\y", "[" + recorder + "]['a][b'][\"q\"][x\\y]"},  // verbatim
  };
  for (const Case& c : cases) {
    boost::filesystem::remove(dir / "out");
    test_support::log_capture log;
    tools::Notify notify(c.spec.c_str());
    EXPECT_EQ(log.contains("W A notification spec contains a quote or backslash: note that these are handled "
                           "verbatim, which may not be the intent"),
              c.spec.find_first_of("'\"\\") != std::string::npos)
        << c.spec;
    ASSERT_EQ(notify.notify("%s", "unused", nullptr), 0);
    EXPECT_EQ(test_support::wait_for_line(dir / "out"), c.args + " stdin=closed fd50=closed mark=none\n") << c.spec;
  }
}

TEST(Notify, PlaceholdersAreFilledInOrder) {
  temp_dir dir(".");  // a relative path: the notification text is split at spaces
  const std::string recorder = write_recorder(dir);
  const std::string spec = recorder + " --height=%h%h %s %n%d %a none";
  tools::Notify notify(spec.c_str());
  ASSERT_EQ(notify.notify("%h", "5", "%s", "ab12", "%n", "%d", "%d", "7", "", "empty tag", "%a", "; rm -rf /",
                          nullptr),
            0);
  // %n brings in %d, which the later pair then fills in; the values reach the
  // program as they are, never through a shell.
  EXPECT_EQ(test_support::wait_for_line(dir / "out"),
            "[" + recorder + "][--height=55][ab12][77][; rm -rf /][none] stdin=closed fd50=closed mark=none\n");
}

TEST(Notify, BadSpecsAreRefused) {
  temp_dir dir(".");  // a relative path: the notification text is split at spaces
  test_support::log_capture log;
  EXPECT_THROW(tools::Notify(nullptr), std::runtime_error);
  EXPECT_TRUE(log.contains("E Null spec")) << log.text();
  const std::string missing = dir / "missing";
  try {
    tools::Notify n((missing + " %s").c_str());
    ADD_FAILURE() << "a missing program was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "File not found: " + missing);
  }
  EXPECT_TRUE(log.contains("E File not found: " + missing)) << log.text();
  EXPECT_THROW(tools::Notify(" leading-space"), std::runtime_error);  // the program word is empty
}
