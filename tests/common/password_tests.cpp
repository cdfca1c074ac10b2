/*
 * Runs password prompts in child processes and checks what they return, print and do to the
 * terminal. Keys and echo are tested through a pseudo-terminal, other input through pipes; in both
 * cases the child reports its result on a descriptor of its own, apart from the screen or standard
 * output. The login tests run in this process, with a callback in place of the prompt, and also
 * watch the log and the freed buffers for secrets.
 */
#include "common/password.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

#include "support/log_capture.h"
#include "support/pty_child.h"

using test_support::pty_child;
using test_support::report;

namespace {

// Goes by size, not by a terminator, so a password with a zero byte inside is compared whole.
std::string text_of(const lattis::wipeable_string& s) { return std::string(s.data(), s.size()); }

// Child side: one prompt, reported as "ok:<password>" or "fail", then whether
// the terminal's echo and line mode are back.
int prompt_session(int results, bool verify, bool hide) {
  auto password = tools::password_container::prompt(verify, "Daemon client password", hide);
  report(results, password ? "ok:" + text_of(password->password()) : std::string("fail"));
  termios mode{};
  // Read after the prompt has returned, on success and failure alike. The tests must take the two
  // reports in this order: result, then terminal state.
  tcgetattr(STDIN_FILENO, &mode);
  report(results, (mode.c_lflag & ECHO) && (mode.c_lflag & ICANON) ? "restored" : "left changed");
  return 0;
}

// Runs a prompt with `input` piped into standard input; what it returned and
// what it printed.
struct piped_result {
  std::string result;
  std::string printed;
};
piped_result prompt_from_pipe(const std::string& input) {
  int in[2], out[2], res[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(res), 0);
  // Text still buffered here would be copied into the child by the fork and flushed into its
  // output pipe, where it would look like something the prompt printed.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    close(res[0]);
    // The child inherits the parent's stream state; an end of file already seen there would make
    // the prompt fail without reading the pipe.
    clearerr(stdin);
    std::cin.clear();
    auto password = tools::password_container::prompt(true, "RPC server password", true);
    // _exit does not flush stdio, so without this a prompt that did print something could pass as
    // silent.
    std::cout.flush();
    report(res[1], password ? "ok:" + text_of(password->password()) : std::string("fail"));
    // Leaves without running exit handlers or returning into the test runner, which would carry on
    // with the other tests in the child.
    _exit(0);
  }
  close(in[0]);
  // The reads below end only when no write end is open any more, so the parent must give up its
  // own copies.
  close(out[1]);
  close(res[1]);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // Gives the child its end of file, which the inputs without a line end depend on. The child
  // closed its copy of this end for the same reason.
  close(in[1]);
  auto read_all = [](int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return text;
  };
  piped_result r;
  r.result = read_all(res[0]);
  r.printed = read_all(out[0]);
  // Waits only after both pipes are drained; a child blocked on a full pipe would never exit.
  waitpid(pid, nullptr, 0);
  if (!r.result.empty() && r.result.back() == '\n') r.result.pop_back();
  return r;
}

}  // namespace

TEST(Password, PipedInput) {
  struct Case {
    std::string input;
    std::string result;
  };
  // Only the first line counts, without its "\r\n" or "\n", and at most 1024 bytes of it: 1100 in,
  // 1024 out.
  const Case cases[] = {
      {"abc\n", "ok:abc"},
      {"abc\r\nrest", "ok:abc"},
      {"", "ok:"},             // an empty input is an empty password
      {"no line end", "ok:no line end"},
      {std::string(1100, 'p'), "ok:" + std::string(1024, 'p')},
      {std::string("a\0b\n", 4), std::string("ok:a\0b", 6)},
  };
  for (const Case& c : cases) {
    const piped_result r = prompt_from_pipe(c.input);
    EXPECT_EQ(r.result, c.result) << c.input.substr(0, 20);
    EXPECT_EQ(r.printed, "");  // nothing is asked or confirmed
  }
}

TEST(Password, TerminalInputIsNotEchoed) {
  pty_child child([](int results) { return prompt_session(results, false, true); });
  ASSERT_TRUE(child.started());
  const auto prompt = child.wait_screen("Daemon client password: ");
  ASSERT_TRUE(prompt);
  child.type("xy\x7fz\r");  // x, y, delete, z, return
  EXPECT_EQ(child.next_result(), "ok:xz");
  EXPECT_EQ(child.next_result(), "restored");
  EXPECT_EQ(child.wait_exit(), 0);
  const std::string after = child.screen().substr(*prompt);
  EXPECT_EQ(after.find_first_of("xyz"), std::string::npos) << after;
}

TEST(Password, TerminalInputEchoedWhenAsked) {
  pty_child child([](int results) { return prompt_session(results, false, false); });
  ASSERT_TRUE(child.started());
  const auto prompt = child.wait_screen("Daemon client password: ");
  ASSERT_TRUE(prompt);
  // The echoed "^?" takes two columns and the "b" one, so three columns are stepped back over,
  // blanked and stepped back over again, leaving the cursor after the "a".
  child.type("ab\x7f");
  // The terminal shows "^?" for the key; the prompt erases it and the "b".
  EXPECT_TRUE(child.wait_screen("ab^?\b\b\b   \b\b\b", *prompt)) << child.screen().substr(*prompt);
  child.type("c\r");
  EXPECT_EQ(child.next_result(), "ok:ac");
  EXPECT_EQ(child.next_result(), "restored");
  EXPECT_EQ(child.wait_exit(), 0);
}

TEST(Password, TerminalKeys) {
  struct Case {
    std::string keys;
    std::string result;
  };
  // The literals are split after \x7f because a following "c" or "a" is a hex digit and would be
  // read as part of the escape.
  const Case cases[] = {
      {"ab\x7f" "c\r", "ok:ac"},
      {"\x7f\x7f" "a\n", "ok:a"},     // delete on an empty password
      {"\r", "ok:"},
      {"a\tb\x01\r", "ok:a\tb\x01"},  // control characters are kept
      {"ab\x04", "fail"},             // end of transmission
      {std::string(1100, 'k'), "ok:" + std::string(1024, 'k')},  // no return needed at the limit
  };
  for (const Case& c : cases) {
    pty_child child([](int results) { return prompt_session(results, false, true); });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_screen("password: "));
    child.type(c.keys);
    EXPECT_EQ(child.next_result(), c.result) << c.keys.substr(0, 20);
    EXPECT_EQ(child.next_result(), "restored");
    EXPECT_EQ(child.wait_exit(), 0);
  }
}

TEST(Password, VerifyAsksAgainUntilBothMatch) {
  pty_child child([](int results) { return prompt_session(results, true, true); });
  ASSERT_TRUE(child.started());
  // Each wait starts from the offset the previous one returned, so the second round's prompts
  // cannot be matched by those of the first.
  auto at = child.wait_screen("Daemon client password: ");
  ASSERT_TRUE(at);
  child.type("one\r");
  ASSERT_TRUE(at = child.wait_screen("Confirm password: ", *at));
  child.type("two\r");
  ASSERT_TRUE(at = child.wait_screen("Passwords do not match! Please try again.\r\nDaemon client password: ", *at))
      << child.screen();
  child.type("same\r");
  ASSERT_TRUE(at = child.wait_screen("Confirm password: ", *at));
  child.type("same\r");
  EXPECT_EQ(child.next_result(), "ok:same");
  EXPECT_EQ(child.next_result(), "restored");
  EXPECT_EQ(child.wait_exit(), 0);
  EXPECT_EQ(child.screen().find("same", 0), std::string::npos);
}

TEST(Login, Parse) {
  struct Case {
    std::string text;
    std::string username;
    std::string password;
    bool prompted;
  };
  // The first colon splits, so later ones belong to the password. "user:" has a colon and
  // therefore an empty password, with no prompt; only text without a colon asks.
  const Case cases[] = {
      {"user:pa:ss", "user", "pa:ss", false},
      {":pw", "", "pw", false},
      {"user:", "user", "", false},
      {"user", "user", "asked", true},
      {"", "", "asked", true},
  };
  for (const Case& c : cases) {
    test_support::log_capture log;
    bool prompted = false;
    bool verify_seen = false;
    std::string text = c.text;
    auto login = tools::login::parse(std::move(text), true, [&](bool verify) {
      prompted = true;
      verify_seen = verify;
      return std::optional<tools::password_container>(tools::password_container(std::string("asked")));
    });
    ASSERT_TRUE(login) << c.text;
    EXPECT_EQ(login->username, c.username) << c.text;
    EXPECT_EQ(text_of(login->password.password()), c.password) << c.text;
    EXPECT_EQ(prompted, c.prompted) << c.text;
    EXPECT_EQ(verify_seen, c.prompted) << c.text;  // the verify flag is passed on
    EXPECT_TRUE(text.empty()) << c.text;           // the given text is taken over and wiped
    // An empty password would be found in any log text, so those rows are left out.
    if (!c.password.empty()) {
      EXPECT_FALSE(log.contains(c.password)) << c.text << "\n" << log.text();
    }
  }
}

TEST(Login, FailedPromptGivesNothing) {
  std::string text = "user";
  // An empty optional stands for a prompt that failed. The text is taken over only when the login
  // succeeds.
  auto login = tools::login::parse(std::move(text), false, [](bool) { return std::optional<tools::password_container>(); });
  EXPECT_FALSE(login);
  EXPECT_EQ(text, "user");  // left as it was
}

namespace {
bool g_secret_left = false;
// Looks at the full capacity, not just the used length, since a longer earlier value may have left
// bytes behind the current one. Any byte other than zero counts as a leftover.
void check_freed(const char* buffer, std::size_t capacity) {
  for (std::size_t i = 0; i < capacity; ++i)
    if (buffer[i] != 0) g_secret_left = true;
}
}  // namespace

TEST(Login, NothingSecretLeftInFreedBuffers) {
  g_secret_left = false;
  lattis::wipeable_string::set_free_observer_for_test(check_freed);
  {
    // The inner scope makes the login and both containers free their buffers while the observer is
    // still set; the flag is checked after that.
    std::string text = "user:hunter2";
    auto login = tools::login::parse(std::move(text), false, [](bool) { return std::optional<tools::password_container>(); });
    ASSERT_TRUE(login);
    tools::password_container moved(std::move(login->password));
    tools::password_container from_string(std::string("s3cret-passphrase-longer-than-small"));
    EXPECT_EQ(text_of(moved.password()), "hunter2");
  }
  lattis::wipeable_string::set_free_observer_for_test(nullptr);
  EXPECT_FALSE(g_secret_left);
}
