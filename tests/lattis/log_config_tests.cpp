#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "file_io_utils.h"
#include "log/log_rollover.h"
#include "log/log_writer.h"
#include "log/misc_log_ex.h"
#include "string_tools.h"
#include "support/tmpfs_mount.h"

namespace fs = boost::filesystem;

namespace {

const std::string PRESET0 =
    "*:WARNING,net:FATAL,net.http:FATAL,net.ssl:FATAL,net.p2p:FATAL,net.nd:FATAL,daemon.rpc:FATAL,global:INFO,"
    "verify:FATAL,serialization:FATAL,daemon.rpc.payment:ERROR,stacktrace:INFO,logging:INFO,msgwriter:INFO";
const std::string PRESET1 = "*:INFO,global:INFO,stacktrace:INFO,logging:INFO,msgwriter:INFO,perf.*:DEBUG";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fs::unique_path("kavrel-logcfg-%%%%-%%%%");
    fs::create_directories(dir_);
    setenv("KAVREL_LOG_FORMAT", "%level|%logger|%msg", 1);
    unsetenv("KAVREL_LOGS");
  }
  void TearDown() override {
    mlog_configure("", false, 0, 0);
    unsetenv("KAVREL_LOG_FORMAT");
    mlog_set_log("");
    lattis::log::test_only_set_rollover_clock(nullptr);
    fs::remove_all(dir_);
  }
  std::vector<std::string> lines(const fs::path& file) {
    std::string text;
    lattis::file_io::load_file_to_string(file.string(), text);
    return lines_of(text);
  }
  std::vector<std::string> entries() { return entries_of(dir_); }
  static std::vector<std::string> entries_of(const fs::path& dir) {
    std::vector<std::string> names;
    for (fs::directory_iterator it(dir), end; it != end; ++it) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

using LogConfig = TempDir;

TEST_F(LogConfig, NumericLevelsAndRuleTexts) {
  const struct {
    const char* given;
    std::string installed;
  } cases[] = {
      {"0", PRESET0},
      {"1", PRESET1},
      {"2", "*:DEBUG"},
      {"3", "*:TRACE,*.dump:DEBUG"},
      {"4", "*:TRACE"},
      {" 2", "*:DEBUG"},
      {"1,net:TRACE", PRESET1 + ",net:TRACE"},
      {"7,net:TRACE", ",net:TRACE"},
      {",net:TRACE", PRESET0 + ",net:TRACE"},
      {"net.p2p:INFO", "net.p2p:INFO"},
      {"2x", "2x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    mlog_set_log("4");
    mlog_set_log(c.given);
    EXPECT_EQ(mlog_get_categories(), c.installed) << c.given;
  }
  mlog_set_log("net.p2p:INFO");
  EXPECT_TRUE(el::base::levelAllowed(el::Level::Info, "net.p2p"));
  EXPECT_FALSE(el::base::levelAllowed(el::Level::Fatal, "global"));
}

// What a level text would install, judged without installing it: a pair
// the rules' parser drops (no category, or no level name at its end) would
// leave the log without that rule, and a text of nothing but such pairs
// without any rule at all, errors included.
TEST(LogLevelText, PairsTheParserDropsAreTold) {
  const struct {
    const char* text;
    bool parses;
    bool installs;  // every rule of the text in place after mlog_set_log
  } cases[] = {
      {"0", true, true},
      {"4", true, true},
      {" 2", true, true},
      {"1,net:TRACE", true, true},
      {",net:TRACE", true, true},
      {"net.p2p:INFO", true, true},
      {"*:WARNING,net.p2p:debug", true, true},
      {"net:INFO,", true, true},
      {"a:INFO,,b:DEBUG", true, true},
      {"net:INFO:DEBUG", true, true},  // the level is the name the pair ends with
      {"+net:INFO", true, true},
      {"+", true, true},
      {"-net:INFO", true, true},  // removal takes text away, it adds no pair
      {"", true, true},           // no rules, as asked
      // A number outside the presets: mlog_set_log says so itself, and
      // installs nothing.
      {"5", true, false},
      {"-1", true, false},
      {"99999999999999999999999", true, false},
      {"foo", false, false},
      {"2x", false, false},
      {"1,foo", false, false},
      {"7,foo", false, false},
      {"net.p2p", false, false},
      {"net:", false, false},
      {":INFO", false, false},
      {"*:WARNINGX", false, false},
      {"*:INFO x", false, false},
      {"net:INFO,bogus", false, false},
      {"+foo", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mlog_log_pairs_parse(c.text), c.parses) << '"' << c.text << '"';
    EXPECT_EQ(mlog_log_installs_rules(c.text), c.installs) << '"' << c.text << '"';
  }
}

TEST_F(LogConfig, InvalidNumberIsLoggedAndChangesNothing) {
  const fs::path file = dir_ / "cfg.log";
  for (const char* invalid : {"5", "-1", "99999999999999999999999"}) {
    mlog_configure(file.string(), false, 0, 0);
    mlog_set_log("logging:ERROR");
    mlog_set_log(invalid);
    EXPECT_EQ(mlog_get_categories(), "logging:ERROR") << invalid;
    const auto logged = lines(file);
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back(), std::string("ERROR|logging|Invalid numerical log level: ") + invalid);
  }
}

TEST_F(LogConfig, AddingAndRemovingCategories) {
  const struct {
    const char* before;
    const char* change;
    const char* after;
  } cases[] = {
      {"*:WARNING", "+net:INFO", "*:WARNING,net:INFO"},
      {"", "+net:INFO", "net:INFO"},
      {"*:WARNING", "+", "*:WARNING"},
      {"*:WARNING,net:INFO,db:DEBUG", "-net:INFO", "*:WARNING,,db:DEBUG"},
      {"*:WARNING,net:INFO", "-absent:INFO", "*:WARNING,net:INFO"},
      {"*:WARNING,net.p2p:INFO", "-net", "*:WARNING,.p2p:INFO"},  // plain text, not pair by pair
      {"a:INFO,b:INFO", "-a:INFO,,b:INFO", ","},
      {"*:WARNING", "net:INFO", "net:INFO"},
  };
  for (const auto& c : cases) {
    mlog_set_categories(c.before);
    mlog_set_categories(c.change);
    EXPECT_EQ(mlog_get_categories(), c.after) << c.before << " " << c.change;
  }
}

TEST_F(LogConfig, LevelNumbers) {
  for (int level = 0; level <= 4; ++level) {
    mlog_set_log_level(level);
    mlog_set_log(std::to_string(level).c_str());
    const std::string by_text = mlog_get_categories();
    mlog_set_log_level(level);
    EXPECT_EQ(mlog_get_categories(), by_text);
  }
  mlog_set_log_level(5);
  EXPECT_EQ(mlog_get_categories(), "");
}

TEST_F(LogConfig, NoteOfNewCategoriesGoesToTheFileOnly) {
  const fs::path file = dir_ / "note.log";
  mlog_configure(file.string(), true, 0, 0);
  mlog_set_categories("logging:INFO");
  mlog_set_categories("*:WARNING");  // "logging" no longer logs Info: no note
  const auto logged = lines(file);
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "INFO|logging|New log categories: logging:INFO");
}

TEST_F(LogConfig, EnvironmentChoosesRulesAndFormat) {
  const fs::path file = dir_ / "env.log";
  setenv("KAVREL_LOGS", "test:DEBUG", 1);
  setenv("KAVREL_LOG_FORMAT", "<%level>%msg", 1);
  mlog_configure(file.string(), false, 0, 0);
  unsetenv("KAVREL_LOGS");
  EXPECT_EQ(mlog_get_categories(), "test:DEBUG");
  for (el::Level level : {el::Level::Fatal, el::Level::Error, el::Level::Warning, el::Level::Info, el::Level::Debug})
    MCLOG(level, "test", el::Color::Default, "m");
  EXPECT_EQ(lines(file), (std::vector<std::string>{"<FATAL>m", "<ERROR>m", "<WARNING>m", "<INFO>m", "<DEBUG>m"}));
  mlog_configure(file.string(), false, 0, 0);
  EXPECT_EQ(mlog_get_categories(), PRESET0);
}

TEST_F(LogConfig, DefaultLogPathFromTheProgramName) {
  const struct {
    const char* program;
    std::string expected;
  } cases[] = {
      {"/opt/kavrel/kavreld", "/opt/kavrel/kavreld.log"},
      {"/opt/kavrel/kavreld.bin", "/opt/kavrel/kavreld.log"},
      {"/opt/kavrel/.hidden", "/opt/kavrel/fallback.log"},
      {"kavreld", "kavreld.log"},
  };
  for (const auto& c : cases) {
    lattis::string_tools::set_module_name_and_folder(c.program);
    EXPECT_EQ(mlog_get_default_log_path("fallback.log"), c.expected) << c.program;
  }
}

// Roll-over through real log statements: every line crosses the size limit of
// 1 byte, and the back end checks the size before each line and again after
// each flush, so every line ends up in a rolled file of its own.
TEST_F(LogConfig, RollOverKeepsAtMostTheMaximumNumberOfFiles) {
  const fs::path file = dir_ / "p";
  // Neighbours that merely begin with the log's name must survive clean-up.
  const std::vector<std::string> neighbours = {"p2pstate.bin", "p-notes", "p-2024-01-31", "p-part-", "pp-part-1"};
  for (const std::string& name : neighbours) lattis::file_io::save_string_to_file((dir_ / name).string(), "keep");
  std::time_t now = 1700000000;
  lattis::log::test_only_set_rollover_clock([&] { return now++; });
  setenv("KAVREL_LOGS", "test:INFO", 1);
  mlog_configure(file.string(), false, 1, 3);
  unsetenv("KAVREL_LOGS");
  for (int i = 0; i < 6; ++i) MCINFO("test", "line " << i);

  std::size_t rolled = 0;
  for (const std::string& name : entries())
    if (lattis::log::is_rolled_log_name(name, "p")) ++rolled;
  EXPECT_EQ(rolled, 2u);  // with the live file, three files
  EXPECT_TRUE(fs::exists(file));
  for (const std::string& name : neighbours) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  // The newest rolled files stay: line 5 and line 4.
  EXPECT_EQ(lines(dir_ / "p-2023-11-14-22-13-25"), std::vector<std::string>{"INFO|test|line 5"});
  EXPECT_EQ(lines(dir_ / "p-2023-11-14-22-13-24"), std::vector<std::string>{"INFO|test|line 4"});
}

TEST_F(LogConfig, RollOverWithoutLimitKeepsEveryFile) {
  const fs::path file = dir_ / "all.log";
  std::time_t now = 1700000000;
  lattis::log::test_only_set_rollover_clock([&] { return now++; });
  setenv("KAVREL_LOGS", "test:INFO", 1);
  mlog_configure(file.string(), false, 1, 0);
  unsetenv("KAVREL_LOGS");
  for (int i = 0; i < 5; ++i) MCINFO("test", "line " << i);
  EXPECT_EQ(entries().size(), 6u);  // five rolled files and the live one
}

TEST_F(LogConfig, FullLogFileFoundAtStartIsRolledNotEmptied) {
  const fs::path file = dir_ / "start.log";
  const std::string old(60, 'o');
  lattis::file_io::save_string_to_file(file.string(), old + "\n" + old + "\n");
  lattis::log::test_only_set_rollover_clock([] { return std::time_t(1700000000); });
  setenv("KAVREL_LOGS", "test:INFO", 1);
  mlog_configure(file.string(), false, 100, 5);
  unsetenv("KAVREL_LOGS");
  EXPECT_EQ(lines(dir_ / "start.log-2023-11-14-22-13-20"), (std::vector<std::string>{old, old}));
  MCINFO("test", "new");
  EXPECT_EQ(lines(file), std::vector<std::string>{"INFO|test|new"});
}

TEST_F(LogConfig, RollOverHookRemovesTheOldestOwnFiles) {
  // 50 files allowed: 49 rolled files are there, the live file is rolled as
  // the 50th; the oldest rolled file goes so that 49 remain beside the new
  // live file.
  const fs::path file = dir_ / "node.log";
  std::time_t stamp = 1600000000;
  for (int i = 0; i < 49; ++i) {
    const fs::path old = dir_ / ("node.log-part-" + std::to_string(100 + i));
    lattis::file_io::save_string_to_file(old.string(), "old");
    fs::last_write_time(old, stamp + i);
  }
  lattis::file_io::save_string_to_file((dir_ / "node.log.bak").string(), "keep");
  lattis::file_io::save_string_to_file(file.string(), "live");
  lattis::log::test_only_set_rollover_clock([] { return std::time_t(1700000000); });
  lattis::log::rollover_hook(file.string(), 50)(file.string().c_str(), 4);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(dir_ / "node.log-part-100"));  // the oldest
  EXPECT_TRUE(fs::exists(dir_ / "node.log-part-101"));
  EXPECT_TRUE(fs::exists(dir_ / "node.log-2023-11-14-22-13-20"));
  EXPECT_TRUE(fs::exists(dir_ / "node.log.bak"));
  EXPECT_EQ(entries().size(), 50u);  // 49 rolled files and the unrelated one
}

// Two roll-overs within one second, and a part number already taken by an
// earlier run: no rolled file is renamed over, so every line is kept.
TEST_F(LogConfig, RollOverNeverReplacesAnEarlierRolledFile) {
  const fs::path file = dir_ / "y.log";
  lattis::log::test_only_set_rollover_clock([] { return std::time_t(1700000000); });
  for (int i = 0; i < 3; ++i) {
    lattis::file_io::save_string_to_file(file.string(), "line " + std::to_string(i));
    lattis::log::rollover_hook(file.string(), 0)(file.string().c_str(), 6);
  }
  std::vector<std::string> kept;
  for (const std::string& name : entries()) {
    std::string text;
    lattis::file_io::load_file_to_string((dir_ / name).string(), text);
    kept.push_back(text);
    EXPECT_TRUE(lattis::log::is_rolled_log_name(name, "y.log")) << name;
  }
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"line 0", "line 1", "line 2"}));
}

TEST_F(LogConfig, RollOverNamesWithoutAClock) {
  const fs::path file = dir_ / "x.log";
  lattis::log::test_only_set_rollover_clock([] { return std::time_t(-1); });
  for (int i = 0; i < 2; ++i) {
    lattis::file_io::save_string_to_file(file.string(), "live");
    lattis::log::rollover_hook(file.string(), 0)(file.string().c_str(), 4);
  }
  std::vector<std::string> names = entries();
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& name : names) EXPECT_EQ(name.rfind("x.log-part-", 0), 0u) << name;
  EXPECT_NE(names[0], names[1]);
}

TEST_F(LogConfig, RollOverOfAMissingFileDoesNothing) {
  lattis::file_io::save_string_to_file((dir_ / "m.log-part-1").string(), "old");
  lattis::log::rollover_hook((dir_ / "m.log").string(), 1)("", 0);
  EXPECT_EQ(entries(), std::vector<std::string>{"m.log-part-1"});
}

// A disk that fills up makes the log's writes fail. A failed write is no full
// log file: nothing is rolled over, renamed or removed however many lines
// fail, the live file keeps what it held, and once there is room again the
// log goes on in it and rolls over at its real size.
TEST_F(LogConfig, AFullDiskNeitherRollsNorRemovesLogFiles) {
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  test_support::tmpfs_mount small(disk.string(), "64k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  const fs::path file = disk / "node.log";
  const std::string older[] = {"node.log-2023-11-14-22-13-01", "node.log-2023-11-14-22-13-02"};
  for (std::size_t i = 0; i < std::size(older); ++i) {
    lattis::file_io::save_string_to_file((disk / older[i]).string(), older[i] + "\n");
    fs::last_write_time(disk / older[i], 1600000000 + static_cast<std::time_t>(i));
  }
  lattis::log::test_only_set_rollover_clock([] { return std::time_t(1700000000); });
  setenv("KAVREL_LOGS", "test:INFO", 1);
  // Two pages of the file system: the live file cannot reach the limit while
  // the disk is full, as the rest of its first page is all it can take.
  mlog_configure(file.string(), false, 8192, 3);
  unsetenv("KAVREL_LOGS");
  MCINFO("test", "before");

  const fs::path filler = disk / "filler";
  small.fill("filler");
  const std::vector<std::string> full = entries_of(disk);
  for (int i = 0; i < 300; ++i) MCINFO("test", "line " << i << " of a full disk");
  EXPECT_EQ(entries_of(disk), full);
  for (const std::string& name : older) EXPECT_EQ(lines(disk / name), std::vector<std::string>{name}) << name;
  const std::vector<std::string> kept = lines(file);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), "INFO|test|before");
  EXPECT_LE(fs::file_size(file), 4096u);

  fs::remove(filler);
  MCINFO("test", "after");
  MCINFO("test", "and after");
  // The line the full disk cut short is ended: every later line starts at a
  // line's start.
  const std::vector<std::string> resumed = lines(file);
  ASSERT_GE(resumed.size(), 3u);
  EXPECT_EQ(resumed[resumed.size() - 2], "INFO|test|after");
  EXPECT_EQ(resumed.back(), "INFO|test|and after");
  for (const std::string& line : resumed) EXPECT_EQ(line.find("INFO|", 1), std::string::npos) << line;
  const fs::path first_rolled = disk / "node.log-2023-11-14-22-13-20";
  for (int i = 0; i < 400 && !fs::exists(first_rolled); ++i)
    MCINFO("test", "line " << i << " of a disk with room " << std::string(20, '.'));
  EXPECT_FALSE(fs::exists(disk / older[0]));  // the oldest made room for the one rolled file
  EXPECT_TRUE(fs::exists(disk / older[1]));
  EXPECT_LE(fs::file_size(first_rolled), 8192u + 100u);
  const std::vector<std::string> rolled = lines(first_rolled);
  ASSERT_FALSE(rolled.empty());
  EXPECT_EQ(rolled.front(), "INFO|test|before");
  mlog_configure("", false, 0, 0);
}

// A line the log file does not take is said with the system's reason, so
// that a start can refuse a log it cannot write; the next line that reaches
// a file clears it.
TEST_F(LogConfig, ALineTheFileDidNotTakeIsSaidWithTheReason) {
  setenv("KAVREL_LOGS", "test:INFO", 1);
  mlog_configure("/dev/full", false, 0, 0);
  MCINFO("test", "to a full device");
  EXPECT_EQ(lattis::log::file_write_error(), ENOSPC);
  mlog_configure((dir_ / "node.log").string(), false, 0, 0);
  unsetenv("KAVREL_LOGS");
  MCINFO("test", "to a file with room");
  EXPECT_EQ(lattis::log::file_write_error(), 0);
  EXPECT_EQ(lines(dir_ / "node.log"), std::vector<std::string>{"INFO|test|to a file with room"});
  mlog_configure("", false, 0, 0);
}

TEST(LogRolledNames, OnlyTheHooksOwnNames) {
  const struct {
    const char* entry;
    bool rolled;
  } cases[] = {
      {"p-2024-01-31-23-59-07", true}, {"p-part-1", true},  {"p-part-123", true},
      {"p2pstate.bin", false},         {"p", false},         {"p-", false},
      {"p-part-", false},              {"p-part-1x", false}, {"p-2024-01-31", false},
      {"p-2024-01-31-23-59-7", false}, {"p-2024-01-31-23-59-07.gz", false},
      {"p-24-01-31-23-59-07", false},  {"q-part-1", false},  {"p-x2024-01-31-23-59-07", false},
      {"p-12024-01-31-23-59-07", true},
  };
  for (const auto& c : cases) EXPECT_EQ(lattis::log::is_rolled_log_name(c.entry, "p"), c.rolled) << c.entry;
}

}  // namespace
