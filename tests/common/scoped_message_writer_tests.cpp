/*
 * Checks the bytes that console colour calls and message writers put on standard output, and the
 * lines the writers add to the log. Most tests swap the buffer of std::cout for a string and state
 * the two colour facts themselves; one runs a child process on a real terminal, pipe and file
 * instead. The writer tests share a fixture that sends the log to a scratch file, so a message can
 * be compared in both places. The stream buffer and the colour facts are process-wide, so a
 * capture must end before other code relies on them.
 */
#include "common/scoped_message_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "console_colors.h"
#include "log/log_writer.h"
#include "log/misc_log_ex.h"
#include "support/scratch_files.h"
#include "support/pty_child.h"

namespace {

// Standard output captured for one scope, with the two colour facts given.
class captured_stdout {
 public:
  // m_out is declared before m_saved, so it already exists when its buffer is handed to std::cout
  // here; rdbuf returns the old buffer, which the destructor needs. An empty optional leaves that
  // fact to be found out from the system.
  captured_stdout(bool tty, std::optional<bool> no_color) : m_saved(std::cout.rdbuf(m_out.rdbuf())) {
    lattis::test_only_set_console_facts(tty, no_color);
  }
  ~captured_stdout() {
    // The old buffer goes back before m_out is destroyed; otherwise std::cout would keep a pointer
    // to a dead buffer.
    std::cout.rdbuf(m_saved);
    lattis::test_only_set_console_facts(std::nullopt, std::nullopt);
  }
  std::string text() const { return m_out.str(); }

 private:
  std::ostringstream m_out;
  std::streambuf* m_saved;
};

// Gives a std::string, so that expected texts can be joined to literals with +.
std::string ESC(const char* rest) { return std::string("\033") + rest; }

}  // namespace

TEST(ConsoleColors, SequencesWhenAllowed) {
  struct Case {
    int color;
    std::string plain, bright;
  };
  // The default colour is the odd row: plain is a bare reset, and bright is the same sequence as
  // bright white. 8 and -1 are none of the named colours and must print nothing, not even a reset.
  const Case cases[] = {
      {lattis::console_color_default, ESC("[0m"), ESC("[1;37m")},
      {lattis::console_color_white, ESC("[0;37m"), ESC("[1;37m")},
      {lattis::console_color_red, ESC("[0;31m"), ESC("[1;31m")},
      {lattis::console_color_green, ESC("[0;32m"), ESC("[1;32m")},
      {lattis::console_color_blue, ESC("[0;34m"), ESC("[1;34m")},
      {lattis::console_color_cyan, ESC("[0;36m"), ESC("[1;36m")},
      {lattis::console_color_magenta, ESC("[0;35m"), ESC("[1;35m")},
      {lattis::console_color_yellow, ESC("[0;33m"), ESC("[1;33m")},
      {8, "", ""},
      {-1, "", ""},
  };
  for (const Case& c : cases) {
    for (bool bright : {false, true}) {
      captured_stdout out(true, false);
      lattis::set_console_color(c.color, bright);
      EXPECT_EQ(out.text(), bright ? c.bright : c.plain) << c.color << (bright ? " bright" : "");
    }
  }
  captured_stdout out(true, false);
  lattis::reset_console_color();
  EXPECT_EQ(out.text(), ESC("[0m"));
}

TEST(ConsoleColors, NothingUnlessTerminalAndNoColorUnset) {
  struct Case {
    bool tty;
    const char* no_color;  // the environment variable; null is unset
    bool coloured;
  };
  // An empty NO_COLOR counts as unset, so the second row is still coloured.
  const Case cases[] = {
      {true, nullptr, true}, {true, "", true}, {true, "1", false}, {false, nullptr, false}, {false, "", false},
  };
  for (const Case& c : cases) {
    test_support::scoped_env env("NO_COLOR", c.no_color);
    captured_stdout out(c.tty, std::nullopt);  // NO_COLOR read from the environment
    lattis::set_console_color(lattis::console_color_red, true);
    lattis::reset_console_color();
    EXPECT_EQ(out.text(), c.coloured ? ESC("[1;31m") + ESC("[0m") : "")
        << c.tty << " " << (c.no_color ? c.no_color : "(unset)");
  }
}

// The policy against what standard output really is: a child process writes a
// failure message to a terminal, a pipe or a file, with NO_COLOR as given, and
// both facts are asked of the system.
TEST(ConsoleColors, PolicyFollowsWhereStandardOutputGoes) {
  enum class target { terminal, pipe, file };
  struct Case {
    const char* name;
    target where;
    const char* no_color;  // null: unset
    bool coloured;
  };
  const Case cases[] = {
      {"terminal, NO_COLOR unset", target::terminal, nullptr, true},
      {"terminal, NO_COLOR empty", target::terminal, "", true},
      {"terminal, NO_COLOR=1", target::terminal, "1", false},
      {"pipe, NO_COLOR unset", target::pipe, nullptr, false},
      {"file, NO_COLOR unset", target::file, nullptr, false},
  };
  for (const Case& c : cases) {
    test_support::temp_dir dir;
    const std::string file = dir / "out.txt";
    // Runs in the child. In the pipe case standard output becomes the results pipe itself, so the
    // message arrives as a result line ahead of "end". A file that cannot be opened gives exit
    // status 1, which the parent's check of wait_exit shows.
    test_support::pty_child child([&](int results) {
      if (c.no_color)
        setenv("NO_COLOR", c.no_color, 1);
      else
        unsetenv("NO_COLOR");
      if (c.where == target::pipe) dup2(results, STDOUT_FILENO);
      if (c.where == target::file) {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 1;
        close(fd);
      }
      lattis::test_only_set_console_facts(std::nullopt, std::nullopt);  // ask the system
      tools::fail_msg_writer() << "Failed";
      // Flushed before the report: with both going down one pipe, a message still in the buffer
      // would arrive after "end", where the parent has stopped reading.
      std::cout.flush();
      test_support::report(results, "end");
      return 0;
    });
    ASSERT_TRUE(child.started()) << c.name;
    std::string shown;
    if (c.where == target::pipe) {
      for (auto line = child.next_result(); line && *line != "end"; line = child.next_result()) shown += *line + "\n";
    } else {
      EXPECT_EQ(child.next_result(), "end") << c.name;
    }
    // The file and the screen are read only after the exit, when the child can write nothing more.
    EXPECT_EQ(child.wait_exit(), 0) << c.name;
    if (c.where == target::terminal) shown = child.screen();
    if (c.where == target::file) {
      std::ifstream in(file, std::ios::binary);
      shown.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The terminal turns a line feed into a carriage return and line feed.
    const std::string end = c.where == target::terminal ? "\r\n" : "\n";
    EXPECT_EQ(shown, c.coloured ? ESC("[1;31m") + "Error: Failed" + ESC("[0m") + end : "Error: Failed" + end) << c.name;
  }
}

// Messages with the log going to a scratch file and the console copy of log
// lines kept apart from standard output.
class MessageWriter : public ::testing::Test {
 protected:
  // The format gives lines such as ERROR|msgwriter|Error: Failed, whose middle field log_file()
  // searches for.
  void SetUp() override {
    setenv("KAVREL_LOG_FORMAT", "%level|%logger|%msg", 1);
    lattis::log::test_only_set_console_stream(&m_log_console);
    lattis::log::test_only_reset_colour_policy("dumb", nullptr);
    mlog_configure(m_dir / "writer.log", true, 0, 0);
    mlog_set_log("0");
  }
  // Runs before m_dir and m_log_console are destroyed, so the logger is pointed away from both
  // while they still exist.
  void TearDown() override {
    mlog_configure("", false, 0, 0);
    mlog_set_log("");
    unsetenv("KAVREL_LOG_FORMAT");
    lattis::log::test_only_set_console_stream(nullptr);
  }
  // The lines of the category "msgwriter" in the log file.
  std::string log_file() {
    // Lines of other categories are dropped, so a test can compare the whole text. Of a message
    // with a line feed in it only the first line would be kept.
    std::ifstream in(m_dir / "writer.log", std::ios::binary);
    std::string text;
    for (std::string line; std::getline(in, line);)
      if (line.find("|msgwriter|") != std::string::npos) text += line + "\n";
    return text;
  }

  test_support::temp_dir m_dir;
  std::ostringstream m_log_console;
};

TEST_F(MessageWriter, FailureInBrightRedOnlyAtATerminal) {
  struct Case {
    bool tty;
    bool no_color;
    std::string shown;
  };
  const Case cases[] = {
      {true, false, ESC("[1;31m") + "Error: Failed" + ESC("[0m") + "\n"},
      {false, false, "Error: Failed\n"},
      {true, true, "Error: Failed\n"},
  };
  for (const Case& c : cases) {
    captured_stdout out(c.tty, c.no_color);
    // The writer is a temporary that ends at the semicolon, so its message is complete when the
    // capture is read next.
    tools::fail_msg_writer() << "Failed";
    EXPECT_EQ(out.text(), c.shown);
  }
  // The capture starts afresh for each case, but the log file gathers all three messages, none
  // with colour codes.
  EXPECT_EQ(log_file(), "ERROR|msgwriter|Error: Failed\nERROR|msgwriter|Error: Failed\nERROR|msgwriter|Error: Failed\n");
  EXPECT_EQ(m_log_console.str(), "");  // logged to the file only
}

TEST_F(MessageWriter, PlainAndSuccessForms) {
  captured_stdout out(true, false);
  tools::msg_writer() << "height " << 42 << ", " << 1.5;
  tools::success_msg_writer() << "Forking to background...";
  tools::success_msg_writer(false) << "uncoloured";
  tools::msg_writer(lattis::console_color_yellow) << "warn";
  // A writer given no colour emits no reset either. Success and yellow use the plain sequences
  // (0;32 and 0;33), unlike the bright 1;31 of failures.
  EXPECT_EQ(out.text(), "height 42, 1.5\n" + ESC("[0;32m") + "Forking to background..." + ESC("[0m") + "\n" +
                            "uncoloured\n" + ESC("[0;33m") + "warn" + ESC("[0m") + "\n");
  EXPECT_EQ(log_file(),
            "INFO|msgwriter|height 42, 1.5\nINFO|msgwriter|Forking to background...\nINFO|msgwriter|uncoloured\n"
            "INFO|msgwriter|warn\n");
}

TEST_F(MessageWriter, UnsafeTextIsSafeOnTheConsoleAndKeptInTheLog) {
  captured_stdout out(false, false);
  tools::msg_writer() << "bad \xFF byte";
  tools::msg_writer() << "forged \033[2J screen";
  // One invalid byte replaces the whole message, while an escape character alone becomes ? and the
  // text around it stays.
  EXPECT_EQ(out.text(), "<Invalid UTF-8 in message>\nforged ?[2J screen\n");
  EXPECT_EQ(log_file(), "INFO|msgwriter|bad \xFF byte\nINFO|msgwriter|forged \033[2J screen\n");
}

TEST_F(MessageWriter, RefusedCategoryStillPrints) {
  // Failures are logged at ERROR, which a FATAL threshold keeps out; printing must not depend on
  // the log taking the message.
  mlog_set_log("*:INFO,msgwriter:FATAL");
  captured_stdout out(false, false);
  tools::fail_msg_writer() << "not logged";
  EXPECT_EQ(out.text(), "Error: not logged\n");
  EXPECT_EQ(log_file(), "");
}

TEST_F(MessageWriter, MovedFromWriterOwesNothing) {
  captured_stdout out(false, false);
  {
    tools::scoped_message_writer first = tools::msg_writer();
    first << "once";
    // second is destroyed before first; a moved-from writer that still printed would add another
    // line to the output and the log.
    tools::scoped_message_writer second(std::move(first));
  }
  EXPECT_EQ(out.text(), "once\n");
  EXPECT_EQ(log_file(), "INFO|msgwriter|once\n");
}
