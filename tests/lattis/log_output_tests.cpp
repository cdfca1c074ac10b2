/*
 * Runs the logging macros and entry points end to end and compares what reaches a real log file
 * with what reaches a captured console stream. The fixture sets format and rules in environment
 * variables, then configures the process-wide logger on a fresh temporary directory, and its
 * teardown undoes this before the directory is deleted. Tests emit a few statements and read the
 * outputs back as lines. The concurrency test does without the fixture and lets several writers
 * race against a thread that keeps changing the rules.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "file_io_utils.h"
#include "log/misc_log_ex.h"

namespace fs = boost::filesystem;

namespace {

// A final line break adds no empty element: "a\n" gives one line, "a\n\nb" gives three, and an
// empty text gives none.
std::vector<std::string> output_lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logging into a temporary directory, with the console captured; the format of
// file lines is reduced to "level|category|loc|msg" so lines can be compared.
class LogOutput : public ::testing::Test {
 protected:
  // Format and rules must be in the environment before mlog_configure, which takes them from
  // there; a later change of the variables needs another mlog_configure to count.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("kavrel-log-%%%%-%%%%");
    fs::create_directories(dir_);
    file_ = (dir_ / "test.log").string();
    setenv("KAVREL_LOG_FORMAT", "%level|%logger|%loc|%msg", 1);
    setenv("KAVREL_LOGS", "*:TRACE,logging:FATAL", 1);
    lattis::log::test_only_set_console_stream(&console_);
    // A "dumb" terminal gets no colours, so console lines hold no escape sequences and compare as
    // plain text.
    lattis::log::test_only_reset_colour_policy("dumb", nullptr);
    mlog_configure(file_, true, 0, 0);
  }
  // The logger is moved off the file before the directory goes, and the console stream is
  // withdrawn because it is a member of this fixture and dies with it.
  void TearDown() override {
    mlog_configure("", false, 0, 0);
    unsetenv("KAVREL_LOG_FORMAT");
    unsetenv("KAVREL_LOGS");
    mlog_set_log("");
    lattis::log::test_only_set_console_stream(nullptr);
    fs::remove_all(dir_);
  }
  // The back end keeps its stream open (appending), so the file is emptied in place.
  void clear_file() { std::ofstream(file_, std::ios::trunc); }
  // A failed read is a non-fatal failure, so the caller still goes on to compare whatever text was
  // loaded.
  std::vector<std::string> file_lines() {
    std::string text;
    EXPECT_TRUE(lattis::file_io::load_file_to_string(file_, text));
    return output_lines_of(text);
  }
  // Console lines without their time, as "letter text".
  std::vector<std::string> console_lines() {
    std::vector<std::string> out;
    for (const std::string& line : output_lines_of(console_.str())) {
      const std::size_t tab = line.find('\t');
      out.push_back(tab == std::string::npos ? "<no prefix>" + line : line.substr(tab + 1));
    }
    return out;
  }

  fs::path dir_;
  std::string file_;
  // The logger writes to this object between SetUp and TearDown; tests that loop empty it before
  // each case.
  std::ostringstream console_;
};

TEST_F(LogOutput, OneLineToFileAndConsole) {
  MCINFO("net.p2p", "hello " << 42);
  // The statement sits one line higher, hence the minus one; a line put between the two would
  // break the expectation.
  const int line = __LINE__ - 1;
  EXPECT_EQ(file_lines(), std::vector<std::string>{"INFO|net.p2p|tests/lattis/log_output_tests.cpp:" +
                                                   std::to_string(line) + "|hello 42"});
  EXPECT_EQ(console_lines(), std::vector<std::string>{"I hello 42"});
}

}  // namespace

namespace {

// Each part of a message gets the full prefix of its statement. One break at the end closes the
// last line instead of opening another, so "\n" alone gives a single empty line.
TEST_F(LogOutput, MultiLineMessagesAreWrittenLineByLine) {
  const struct {
    const char* message;
    std::vector<std::string> lines;
  } cases[] = {
      {"two\nwords", {"two", "words"}},
      {"ends in a break\n", {"ends in a break"}},
      {"a\n\nb", {"a", "", "b"}},
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    console_.str("");
    clear_file();
    // Both statements share one source line so that site equals the number the macro records.
    const int site = __LINE__; MCWARNING("test", c.message);
    std::vector<std::string> expected_file, expected_console;
    for (const std::string& line : c.lines) {
      expected_console.push_back("W " + line);
      expected_file.push_back("WARNING|test|tests/lattis/log_output_tests.cpp:" + std::to_string(site) + "|" + line);
    }
    EXPECT_EQ(file_lines(), expected_file) << c.message;
    EXPECT_EQ(console_lines(), expected_console) << c.message;
  }
}

// On the console a control character becomes one "?", even when it takes two bytes as in C2 80,
// while a tab passes. One malformed byte replaces the whole line by the notice, but not the line
// after it.
TEST_F(LogOutput, ConsoleCopyIsSanitizedAndFileKeepsTheBytes) {
  const struct {
    std::string text;
    std::string console;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xC2\x80z", "a?z"},
      {"esc\x1B[31mred", "esc?[31mred"},
      {"tab\there", "tab\there"},
      {"del\x7F", "del?"},
      {"bad\xFFtail", "<Invalid UTF-8 in log>"},
      {"cut\xF0\x9F", "<Invalid UTF-8 in log>"},  // cut off by the end of the line
  };
  for (const auto& c : cases) {
    console_.str("");
    clear_file();
    MCINFO("test", c.text << "\nnext");
    const auto file = file_lines();
    ASSERT_EQ(file.size(), 2u);
    // Cutting at the last "|" finds the message because none of the case texts contains that
    // character.
    EXPECT_EQ(file[0].substr(file[0].rfind('|') + 1), c.text);
    EXPECT_EQ(console_lines(), (std::vector<std::string>{"I " + c.console, "I next"}));
  }
}

TEST_F(LogOutput, ConsolePrefixIsTimeTabLetterSpace) {
  const struct {
    el::Level level;
    char letter;
  } cases[] = {{el::Level::Fatal, 'F'}, {el::Level::Error, 'E'}, {el::Level::Warning, 'W'},
               {el::Level::Info, 'I'},  {el::Level::Debug, 'D'}, {el::Level::Trace, 'T'}};
  unsetenv("KAVREL_LOG_FORMAT");
  mlog_configure(file_, true, 0, 0);
  for (const auto& c : cases) {
    console_.str("");
    MCLOG(c.level, "test", el::Color::Default, "x");
    // The expected size is 28: 23 characters of time, then tab, letter, space and "x", then the
    // line break.
    const std::string out = console_.str();
    // "YYYY-MM-DD hh:mm:ss.mmm" in UTC, then TAB, the letter and a space.
    ASSERT_EQ(out.size(), 23u + 4u + 1u) << out;
    EXPECT_EQ(out.substr(23), std::string("\t") + c.letter + " x\n");
    // The offsets follow from the field widths: four digits of year put the dash at 4, ten
    // characters of date put the space at 10, and eight of time after it put the dot at 19.
    EXPECT_EQ(out[4], '-');
    EXPECT_EQ(out[10], ' ');
    EXPECT_EQ(out[19], '.');
  }
  EXPECT_EQ(lattis::log::level_letter(el::Level::Global), 'G');
  EXPECT_EQ(lattis::log::level_letter(el::Level::Verbose), 'V');
  EXPECT_EQ(lattis::log::level_letter(el::Level::Unknown), '?');
}

TEST_F(LogOutput, DispatchActions) {
  MCLOG_FILE(el::Level::Info, "test", "file only");
  // With dispatch_none the line reaches neither output, so the file holds two lines below and the
  // console only the one sent to both.
  lattis::log::write(el::Level::Info, "test", el::Color::Default, lattis::log::dispatch_none, "f", 1, "g", "nowhere");
  MCINFO("test", "both");
  EXPECT_EQ(file_lines().size(), 2u);
  EXPECT_EQ(console_lines(), std::vector<std::string>{"I both"});

  mlog_configure(file_, false, 0, 0);  // no console
  console_.str("");
  MCINFO("test", "file again");
  // Configuring the same file again kept its two lines, so the new one is the third.
  EXPECT_EQ(file_lines().size(), 3u);
  EXPECT_EQ(console_.str(), "");
}

// Colour needs a terminal name that supports it and a no_color value that is null or empty; "1"
// switches it off even for a capable terminal.
TEST_F(LogOutput, ColoursFollowTermAndNoColor) {
  const struct {
    const char* term;
    const char* no_color;
    bool coloured;
  } cases[] = {
      {"xterm-256color", nullptr, true}, {"xterm-256color", "", true}, {"xterm-256color", "1", false},
      {"linux", nullptr, true},          {"dumb", nullptr, false},     {"", nullptr, false},
  };
  for (const auto& c : cases) {
    lattis::log::test_only_reset_colour_policy(c.term, c.no_color);
    console_.str("");
    MCERROR("test", "e");
    MCLOG_GREEN(el::Level::Info, "test", "g");
    const std::string out = console_.str();
    if (c.coloured) {
      EXPECT_NE(out.find("\033[0;31m"), std::string::npos) << out;  // level colour of Error
      EXPECT_NE(out.find("\033[1;32mg"), std::string::npos) << out;  // the site's colour, bright
      EXPECT_NE(out.find("\033[0m"), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find('\033'), std::string::npos) << c.term;
    }
  }
  lattis::log::test_only_reset_colour_policy("dumb", nullptr);
}

// A name counts if it is a known one in full or has a known ending: "foo-256color" and even
// "-color" pass, while "screen.xterm" fails although it contains two known names.
TEST(LogColour, TerminalNames) {
  const struct {
    const char* term;
    bool colour;
  } cases[] = {{"xterm", true},      {"linux", true},          {"screen", true},       {"cygwin", true},
               {"rxvt-color", true}, {"foo-256color", true},   {"xterm-mono", false},  {"", false},
               {"-color", true},     {"xterm-256colour", false}, {"screen.xterm", false}, {"vt100", false}};
  for (const auto& c : cases) EXPECT_EQ(el::base::utils::terminalSupportsColor(c.term), c.colour) << c.term;
}

TEST_F(LogOutput, SourcePathsAreRelativeToTheTree) {
  const std::string root = el::base::categoryRegistry().getFilenameCommonPrefix();
  ASSERT_FALSE(root.empty());
  // Paths are built by plain concatenation, so the root has to bring its own separator.
  EXPECT_EQ(root.back(), '/');
  EXPECT_TRUE(fs::exists(root + "src")) << root;
  EXPECT_TRUE(fs::exists(root + "contrib")) << root;
  lattis::log::write(el::Level::Info, "test", el::Color::Default, lattis::log::dispatch_normal,
                     (root + "src/common/x.cpp").c_str(), 7, "f", "inside");
  lattis::log::write(el::Level::Info, "test", el::Color::Default, lattis::log::dispatch_normal,
                     "/elsewhere/y.cpp", 8, "f", "outside");
  MCINFO("test", "here");
  const auto lines = file_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO|test|src/common/x.cpp:7|inside");
  EXPECT_EQ(lines[1], "INFO|test|/elsewhere/y.cpp:8|outside");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test that leaves the line number open.
  EXPECT_EQ(lines[2].rfind("INFO|test|tests/lattis/log_output_tests.cpp:", 0), 0u) << lines[2];
}

// A second dispatch callback that logs while a line is being written, as the
// roll-over hook may: the inner statement is dropped, the outer one written.
class logging_callback : public el::LogDispatchCallback {
 protected:
  // The fixture's rules allow this category and level, so the line can be missing only because
  // output was already under way.
  void handle(const el::LogDispatchData*) override { MCERROR("test", "from inside the output"); }
};

TEST_F(LogOutput, StatementsMadeDuringOutputAreDiscarded) {
  el::Helpers::installLogDispatchCallback<logging_callback>("test_logging_callback");
  MCINFO("test", "outer");
  // Callbacks are registered by name for the whole process; left installed, this one would also
  // run in later tests.
  el::Helpers::uninstallLogDispatchCallback<logging_callback>("test_logging_callback");
  const auto lines = file_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].rfind('|') + 1), "outer");
  // The block on nested statements must end with the outer one, so this line has to arrive as the
  // second.
  MCINFO("test", "after");
  EXPECT_EQ(file_lines().size(), 2u);
}

TEST_F(LogOutput, InvalidCategoryIsNotRegistered) {
  ::testing::internal::CaptureStderr();
  // The statement is lost on both outputs and the reason goes to stderr, which is why that stream
  // is captured around it.
  MCINFO("bad category!", "lost");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Invalid logger ID [bad category!]. Not registering this logger."), std::string::npos) << err;
  EXPECT_TRUE(file_lines().empty());
  EXPECT_EQ(console_.str(), "");
}

TEST_F(LogOutput, DefaultFormatAndRestartAppends) {
  unsetenv("KAVREL_LOG_FORMAT");
  mlog_configure(file_, false, 0, 0);
  MCDEBUG("net.p2p", "first");
  mlog_configure(file_, false, 0, 0);  // a restart with the file below its limit
  MCDEBUG("net.p2p", "second");
  const auto lines = file_lines();
  ASSERT_EQ(lines.size(), 2u);
  // "%datetime{%Y-%M-%d %H:%m:%s.%g}\t%thread\t%level\t%logger\t%loc\t%msg"
  std::vector<std::string> fields;
  std::istringstream in(lines[0]);
  // Five tabs in the default format make six fields. Field 1, the thread, is not compared because
  // its value is not fixed.
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 6u) << lines[0];
  EXPECT_EQ(fields[0].size(), 23u);
  EXPECT_EQ(fields[2], "DEBUG");
  EXPECT_EQ(fields[3], "net.p2p");
  EXPECT_EQ(fields[4].rfind("tests/lattis/log_output_tests.cpp:", 0), 0u);
  EXPECT_EQ(fields[5], "first");
  EXPECT_EQ(lines[1].substr(lines[1].rfind('\t') + 1), "second");
}

TEST_F(LogOutput, PrintfEntryPoint) {
  EXPECT_TRUE(mlog_info("test", "%s=%d", "n", 5));
  // The result tells whether the text could be formatted, not whether it was written. The
  // 100000-character message must arrive uncut, so no fixed buffer size may limit it.
  const std::string big(100000, 'x');
  EXPECT_TRUE(mlog_error("test", "%s", big.c_str()));
  mlog_set_log("test:ERROR");
  EXPECT_TRUE(mlog_debug("test", "refused %d", 1));  // true also when the gate refuses
  // A text that cannot be formatted (a wide character the C locale cannot
  // convert) is reported, not logged.
  const wchar_t unconvertible[] = {0x20AC, 0};
  // ERROR passes the rule set above, so the false result comes from the formatting and not from
  // the gate.
  EXPECT_FALSE(mlog_error("test", "%ls", unconvertible));
  const auto lines = file_lines();
  // The refused and the unformattable statement leave nothing behind, which keeps the count at
  // two.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(lines[0].rfind('|') + 1), "n=5");
  EXPECT_EQ(lines[1].substr(lines[1].rfind('|') + 1), big);
}

}  // namespace

namespace {

// Threads log while another changes the rules: every line reaches the file
// whole (lines of different threads never interleave) and none is lost.
TEST(LogConcurrency, LinesOfThreadsStayWhole) {
  const fs::path dir = fs::temp_directory_path() / fs::unique_path("kavrel-logmt-%%%%-%%%%");
  fs::create_directories(dir);
  const std::string file = (dir / "mt.log").string();
  setenv("KAVREL_LOG_FORMAT", "%logger|%msg", 1);
  setenv("KAVREL_LOGS", "test:INFO", 1);
  mlog_configure(file, false, 0, 0);
  // The rules were taken over by the configuration above; the variable is removed so that it does
  // not reach later tests.
  unsetenv("KAVREL_LOGS");

  constexpr int THREADS = 4;
  constexpr int LINES = 200;
  std::atomic<bool> done{false};
  std::thread changer([&] {
    // Both texts must leave INFO of "test" allowed, or lines would be refused and the final count
    // would fall short. The text with the leading "+" does not name "test" and relies on the
    // earlier rules staying in force.
    for (int i = 0; !done; ++i) mlog_set_categories(i % 2 ? "test:INFO,other:DEBUG" : "+other:TRACE");
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < THREADS; ++t)
    writers.emplace_back([t] {
      for (int i = 0; i < LINES; ++i) MCINFO("test", "thread " << t << " line " << i << "\nsecond part " << i);
    });
  // The writers are joined before done is set, so the rules keep changing for as long as lines are
  // written.
  for (std::thread& writer : writers) writer.join();
  done = true;
  changer.join();

  std::string text;
  ASSERT_TRUE(lattis::file_io::load_file_to_string(file, text));
  int seen = 0;
  const std::vector<std::string> lines = output_lines_of(text);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (lines[k].rfind("test|thread ", 0) != 0) continue;
    ++seen;
    ASSERT_LT(k + 1, lines.size());
    const std::string number = lines[k].substr(lines[k].rfind(' ') + 1);
    EXPECT_EQ(lines[k + 1], "test|second part " + number);  // both lines of a statement stay together
  }
  // Four threads with 200 statements each make 800 first lines.
  EXPECT_EQ(seen, THREADS * LINES);

  mlog_configure("", false, 0, 0);
  unsetenv("KAVREL_LOG_FORMAT");
  mlog_set_log("");
  fs::remove_all(dir);
}

}  // namespace
