#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "file_io_utils.h"
#include "misc_log_ex.h"

namespace fs = boost::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Logging into a temporary directory, with the console captured; the format of
// file lines is reduced to "level|category|loc|msg" so lines can be compared.
class LogOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("kavrel-log-%%%%-%%%%");
    fs::create_directories(dir_);
    file_ = (dir_ / "test.log").string();
    setenv("KAVREL_LOG_FORMAT", "%level|%logger|%loc|%msg", 1);
    setenv("KAVREL_LOGS", "*:TRACE,logging:FATAL", 1);
    lattis::log::test_only_set_console_stream(&console_);
    lattis::log::test_only_reset_colour_policy("dumb", nullptr);
    mlog_configure(file_, true, 0, 0);
  }
  void TearDown() override {
    mlog_configure("", false, 0, 0);
    unsetenv("KAVREL_LOG_FORMAT");
    unsetenv("KAVREL_LOGS");
    mlog_set_log("");
    lattis::log::test_only_set_console_stream(nullptr);
    fs::remove_all(dir_);
  }
  std::vector<std::string> file_lines() {
    std::string text;
    EXPECT_TRUE(lattis::file_io::load_file_to_string(file_, text));
    return lines_of(text);
  }
  // Console lines without their time, as "letter text".
  std::vector<std::string> console_lines() {
    std::vector<std::string> out;
    for (const std::string& line : lines_of(console_.str())) {
      const std::size_t tab = line.find('\t');
      out.push_back(tab == std::string::npos ? "<no prefix>" + line : line.substr(tab + 1));
    }
    return out;
  }

  fs::path dir_;
  std::string file_;
  std::ostringstream console_;
};

TEST_F(LogOutput, OneLineToFileAndConsole) {
  MCINFO("net.p2p", "hello " << 42);
  const int line = __LINE__ - 1;
  EXPECT_EQ(file_lines(), std::vector<std::string>{"INFO|net.p2p|tests/lattis/log_output_tests.cpp:" +
                                                   std::to_string(line) + "|hello 42"});
  EXPECT_EQ(console_lines(), std::vector<std::string>{"I hello 42"});
}

}  // namespace
