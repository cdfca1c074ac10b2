// The console machinery: the command table and its dispatch, and the console
// loop reading from a pipe through the plain line editor (the terminal editor
// is driven by the functional tests).
#include "console_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>

#include "support/captured_stdout.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace {

using words = std::vector<std::string>;

TEST(ConsoleCommandLine, SplitsAtSpacesOnly) {
  struct Case {
    std::string line;
    words expected;
  };
  const Case cases[] = {
      {"help apropos", {"help", "apropos"}},
      {"help   apropos", {"help", "apropos"}},
      {"help\tapropos", {"help\tapropos"}},
      {" help", {"", "help"}},
      {"help ", {"help", ""}},
      {"", {""}},
      {"a  b c", {"a", "b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, lattis::split_command_line(c.line)) << c.line;
}

class ConsoleCommandTable : public ::testing::Test {
 protected:
  ConsoleCommandTable() : m_table([this](const std::string& word) { m_completions.push_back(word); }) {
    m_table.add_command("print_bc", record("print_bc"), "print_bc <begin_height> [<end_height>]",
                        "Print the blockchain info in a given blocks range.");
    m_table.add_command("print_height", record("print_height"), "Print the local blockchain height.");
    m_table.add_command("fails", [](const words&) { return false; }, "Always fails.");
  }
  lattis::command_handler::callback record(const std::string& name) {
    return [this, name](const words& args) {
      m_calls.push_back(name);
      m_args = args;
      return true;
    };
  }

  std::vector<std::string> m_completions;
  std::vector<std::string> m_calls;
  words m_args;
  lattis::command_handler m_table;
};

TEST_F(ConsoleCommandTable, DispatchesByFirstWord) {
  EXPECT_TRUE(m_table.process_command_line("print_bc  10 20"));
  EXPECT_EQ(words({"print_bc"}), m_calls);
  EXPECT_EQ(words({"10", "20"}), m_args);
  EXPECT_FALSE(m_table.process_command_line("nosuch 1"));
  EXPECT_FALSE(m_table.process_command_line("fails"));
  EXPECT_TRUE(m_table.process_command(words{}));
  EXPECT_TRUE(m_table.process_command(words{""}));
  EXPECT_FALSE(m_table.process_command(words{"", ""}));  // two words: an empty command name is no command
  EXPECT_EQ(1u, m_calls.size());
  EXPECT_EQ(words({"print_bc", "print_height", "fails"}), m_completions);
}

TEST_F(ConsoleCommandTable, OneTextCommandsShowTheirName) {
  EXPECT_EQ("fails\nprint_bc <begin_height> [<end_height>]\nprint_height\n", m_table.usage_lines());
  EXPECT_EQ(std::make_pair(std::string("print_height"), std::string("Print the local blockchain height.")),
            m_table.documentation({"print_height", "ignored"}));
  EXPECT_EQ(std::make_pair(std::string(), std::string()), m_table.documentation({"nosuch"}));
  EXPECT_EQ(std::make_pair(std::string(), std::string()), m_table.documentation({}));
}

TEST_F(ConsoleCommandTable, MatchesEveryKeywordInUsageOrDescription) {
  struct Case {
    words keywords;
    words expected;
  };
  const Case cases[] = {
      {{"block"}, {"print_bc", "print_height"}},
      {{"block", ""}, {"print_bc", "print_height"}},
      {{"height", "range"}, {"print_bc"}},
      {{"print_height"}, {"print_height"}},  // its usage is its name
      {{"Block"}, {}},
      {{}, {"fails", "print_bc", "print_height"}},
      {{""}, {"fails", "print_bc", "print_height"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, m_table.matching_commands(c.keywords));
}

TEST(ConsolePrompt, BoldYellowEndedByOneSpace) {
  EXPECT_EQ("\001\033[1;33m\002node \001\033[0m\002", lattis::decorate_prompt("node"));
  EXPECT_EQ("\001\033[1;33m\002node \001\033[0m\002", lattis::decorate_prompt("node "));
}

// A console over a pipe: the test writes the input, the console thread
// dispatches it into a table that records calls.
class pipe_console {
 public:
  pipe_console() {
    if (::pipe(m_fds) != 0) throw std::runtime_error("pipe");
    m_binder = std::make_unique<lattis::console_handlers_binder>(
        std::make_unique<lattis::plain_line_editor>(m_fds[0]), m_fds[0]);
    m_binder->add_command("help", [this](const words& args) { return record("help", args); }, "help [<command>]",
                          "Show help.");
    m_binder->add_command("exit", [this](const words& args) { return record("exit", args) && false; }, "Stop.");
    m_binder->add_command("bad", [this](const words& args) { return record("bad", args) && false; }, "Fails.");
    m_binder->add_command("throw", [](const words&) -> bool { throw std::runtime_error("boom"); }, "Throws.");
  }
  ~pipe_console() {
    m_binder.reset();
    close_input();
    ::close(m_fds[0]);
  }

  void start() {
    m_binder->start_handling("", "USAGE\n", [this] { m_exited.set_value(); });
  }
  void type(const std::string& text) {
    if (::write(m_fds[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) throw std::runtime_error("w");
  }
  void close_input() {
    if (m_fds[1] >= 0) ::close(m_fds[1]);
    m_fds[1] = -1;
  }
  // True once the console ended, within the patience.
  bool exited() { return m_exited_future.wait_for(test_support::PATIENCE) == std::future_status::ready; }
  std::vector<std::pair<std::string, words>> calls() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }
  lattis::console_handlers_binder& binder() { return *m_binder; }

 private:
  bool record(const std::string& name, const words& args) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.emplace_back(name, args);
    return true;
  }

  int m_fds[2] = {-1, -1};
  std::mutex m_lock;  // guards m_calls
  std::vector<std::pair<std::string, words>> m_calls;
  std::promise<void> m_exited;
  std::future<void> m_exited_future = m_exited.get_future();
  std::unique_ptr<lattis::console_handlers_binder> m_binder;
};

using test_support::captured_stdout;

TEST(ConsoleLoop, TrimsDispatchesAndReportsUnknownLines) {
  captured_stdout out;
  test_support::log_capture log;
  pipe_console console;
  console.start();
  console.type("  help   apropos \t\n\nnosuch  word\nfoo\tbar\nbad 1\nthrow\nq\n");
  ASSERT_TRUE(console.exited());
  const auto calls = console.calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ("help", calls[0].first);
  EXPECT_EQ(words({"apropos"}), calls[0].second);
  EXPECT_EQ("bad", calls[1].first);
  EXPECT_EQ("unknown command: nosuch  word\nUSAGE\nunknown command: foo\tbar\nUSAGE\nunknown command: bad 1\nUSAGE\n",
            out.text());
  EXPECT_TRUE(log.contains("Exception at [console_handler], what=boom")) << log.text();
  EXPECT_TRUE(log.contains("Read command: help   apropos")) << log.text();
}

TEST(ConsoleLoop, ExitEndsOnlyWhenItsCommandFails) {
  captured_stdout out;
  pipe_console console;
  console.start();
  console.type("exit\n");
  ASSERT_TRUE(console.exited());
  ASSERT_EQ(1u, console.calls().size());
  EXPECT_EQ("", out.text());
}

TEST(ConsoleLoop, EndOfInputEndsTheLoop) {
  captured_stdout out;
  test_support::log_capture log;
  pipe_console console;
  console.start();
  console.type("help\n");
  console.close_input();
  ASSERT_TRUE(console.exited());
  EXPECT_EQ(1u, console.calls().size());
  EXPECT_TRUE(log.contains("EOF on stdin, exiting"));
  EXPECT_EQ("\n", out.text());
}

TEST(ConsoleLoop, AMaskedLineIsLoggedMasked) {
  test_support::log_capture log;
  pipe_console console;
  console.binder().set_line_masker([](const std::string& line) { return line.substr(0, 4) + " ***"; });
  console.start();
  console.type("help secret\nq\n");
  ASSERT_TRUE(console.exited());
  EXPECT_TRUE(log.contains("Read command: help ***"));
  EXPECT_FALSE(log.contains("secret"));
}

TEST(ConsoleLoop, StopWhileWaitingForInputEndsTheLoopPromptly) {
  pipe_console console;
  console.start();
  const auto asked = std::chrono::steady_clock::now();
  console.binder().stop_handling();
  // The reader looks at its flag every 100 ms: a stop ends the loop within
  // one look, and a loaded machine adds its slack.
  ASSERT_TRUE(console.exited());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(100) + test_support::LOADED_SLACK);
  EXPECT_TRUE(console.calls().empty());
}

TEST(ConsoleLoop, BinderNeverStartedStopsItsReader) {
  for (int i = 0; i < 3; ++i) pipe_console console;
  SUCCEED();
}

TEST(ConsoleConcurrency, OwnerStopsWhileReaderAndConsoleRun) {
  for (int round = 0; round < 20; ++round) {
    pipe_console console;
    console.start();
    std::thread typist([&console] {
      for (int i = 0; i < 50; ++i) console.type("help " + std::to_string(i) + "\n");
    });
    if (round % 2 == 0) console.binder().stop_handling();
    typist.join();
    console.binder().stop_handling();
    ASSERT_TRUE(console.exited());
  }
}

}  // namespace
