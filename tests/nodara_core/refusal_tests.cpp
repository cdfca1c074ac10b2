#include <gtest/gtest.h>

#include <fstream>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_core/refusal.h"
#include "nodara_core/tx_verification_context.h"

namespace {

namespace fs = boost::filesystem;

// A log file whose lines read "level|category|place|text", with the rules
// given, for comparing the refusal's line with a log statement's.
class RefusalLine : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / fs::unique_path("kavrel-refusal-%%%%-%%%%");
    fs::create_directories(m_dir);
    m_file = (m_dir / "test.log").string();
    setenv("KAVREL_LOG_FORMAT", "%level|%logger|%loc|%msg", 1);
    setenv("KAVREL_LOGS", "*:INFO,quiet:ERROR,logging:FATAL", 1);
    mlog_configure(m_file, false, 0, 0);
  }
  void TearDown() override {
    mlog_configure("", false, 0, 0);
    unsetenv("KAVREL_LOG_FORMAT");
    unsetenv("KAVREL_LOGS");
    mlog_set_log("");
    fs::remove_all(m_dir);
  }
  std::vector<std::string> take_lines() {
    std::string text;
    EXPECT_TRUE(lattis::file_io::load_file_to_string(m_file, text));
    std::ofstream(m_file, std::ios::trunc);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path m_dir;
  std::string m_file;
};

// Steps that refuse a block where they would return what they found, as the
// chain's steps do: a fork version, a weight, a record.
struct found_record {
  std::uint64_t height = 0;
};
template <typename Result>
std::optional<Result> refuse_with_no_value(nodara::block_verification_context& bvc, int id) {
  return REFUSE(bvc, Error, "verify", "Block with id: " << id << "\nhas invalid timestamp");
}

// Each refusal writes the line the log statement at the same place writes
// (both on one line here, for one place), sets the verification-failed flag
// and is false; a level the rules leave out writes nothing and still
// refuses.
TEST_F(RefusalLine, WritesTheStatementsLineSetsTheFlagAndIsFalse) {
  nodara::block_verification_context bvc{};
  MCERROR("verify", "block " << 7); const bool block = REFUSE(bvc, Error, "verify", "block " << 7);
  EXPECT_FALSE(block);
  EXPECT_TRUE(bvc.m_verification_failed);
  EXPECT_FALSE(bvc.m_bad_pow);
  std::vector<std::string> lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);
  EXPECT_EQ(lines[1].rfind("ERROR|verify|tests/nodara_core/refusal_tests.cpp:", 0), 0u) << lines[1];

  nodara::tx_verification_context tvc{};
  MCINFO("txpool", "tx " << 8 << " refused"); const bool tx = REFUSE(tvc, Info, "txpool", "tx " << 8 << " refused");
  EXPECT_FALSE(tx);
  EXPECT_TRUE(tvc.m_verification_failed);
  EXPECT_FALSE(tvc.m_invalid_input);
  lines = take_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], lines[1]);

  nodara::tx_verification_context quiet{};
  EXPECT_FALSE(REFUSE(quiet, Info, "quiet", "not written"));
  EXPECT_TRUE(quiet.m_verification_failed);
  EXPECT_TRUE(take_lines().empty());
}

TEST_F(RefusalLine, AStepWithAResultRefusesWithNoValue) {
  const struct {
    const char* result;
    bool (*refuses_with_no_value)(nodara::block_verification_context&);
  } cases[] = {
      {"fork version",
       [](nodara::block_verification_context& bvc) { return !refuse_with_no_value<std::uint8_t>(bvc, 9); }},
      {"weight", [](nodara::block_verification_context& bvc) { return !refuse_with_no_value<std::size_t>(bvc, 9); }},
      {"record", [](nodara::block_verification_context& bvc) { return !refuse_with_no_value<found_record>(bvc, 9); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    nodara::block_verification_context bvc{};
    EXPECT_TRUE(c.refuses_with_no_value(bvc));
    EXPECT_TRUE(bvc.m_verification_failed);
    const std::vector<std::string> lines = take_lines();
    ASSERT_EQ(lines.size(), 2u);  // one line per line of the text
    EXPECT_NE(lines[0].find("|Block with id: 9"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("|has invalid timestamp"), std::string::npos) << lines[1];
  }

  nodara::block_verification_context silent{};
  EXPECT_FALSE(nodara::refused(silent));
  EXPECT_TRUE(silent.m_verification_failed);
  EXPECT_TRUE(take_lines().empty());
}

}  // namespace
