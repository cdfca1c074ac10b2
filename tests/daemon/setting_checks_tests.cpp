// The node's settings read as kavreld reads them (the command line against
// every group, then the configuration file, then the words judged): each
// value is taken as written or refused with the option and the value, never
// wrapped, cut to its low bits or replaced by another mode.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/any.hpp>
#include <boost/program_options/parsers.hpp>
#include <cstdlib>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "crypto/curve_backend.h"
#include "daemon/config_file.h"
#include "daemon/option_groups.h"
#include "daemon/setting_checks.h"
#include "nodara_basic/difficulty.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"

namespace {

namespace po = boost::program_options;

// "" when every setting was taken, else the refusal's text.
std::string read_settings(const std::vector<std::string>& args, const std::string& file, po::variables_map& vm) {
  const daemonize::option_groups groups;
  std::vector<const char*> argv{"kavreld"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  try {
    po::store(po::command_line_parser(static_cast<int>(argv.size()), argv.data())
                  .options(groups.all)
                  .positional(groups.positional)
                  .run(),
              vm);
    std::ostringstream errors;
    if (!daemonize::read_config(file, groups, vm, errors)) return errors.str();
    daemonize::check_path_settings(vm);
    daemonize::check_settings_needing_others(vm);
    po::notify(vm);
    daemonize::check_setting_words(vm);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// The value the map holds for an option, in decimal or as its text.
template <typename T>
bool read_as(const boost::any& value, std::string& out) {
  const T* held = boost::any_cast<T>(&value);
  if (held == nullptr) return false;
  if constexpr (std::is_same_v<T, std::string>)
    out = *held;
  else if constexpr (std::is_same_v<T, nodara::difficulty_type>)
    out = held->str();
  else
    out = std::to_string(*held);
  return true;
}

std::string read_back(const po::variables_map& vm, const std::string& option) {
  const boost::any& value = vm[option].value();
  std::string out = "(no value)";
  read_as<std::string>(value, out) || read_as<std::int64_t>(value, out) || read_as<std::uint64_t>(value, out) ||
      read_as<std::uint32_t>(value, out) || read_as<std::uint16_t>(value, out) || read_as<int>(value, out) ||
      read_as<nodara::difficulty_type>(value, out);
  return out;
}

std::string whole_numbers(const std::string& least, const std::string& greatest) {
  return "the whole numbers from " + least + " to " + greatest;
}

const std::string U64_MAX = "18446744073709551615";
const std::string U32_MAX = "4294967295";
const std::string LOG_LEVELS =
    "a level from 0 to 4, category:LEVEL pairs separated by commas, or a level followed by a comma and such pairs";
const std::string SYNC_MODES = "[safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]]";
const std::string UPDATE_WORDS = "disabled, notify, download and update";
const std::string FOLDER = "the path of a folder";
const std::string FILE_PATH = "the path of a file";

struct setting {
  std::string option;
  std::string value;
  bool in_file;
  std::string choices;  // empty: taken, and read back as written
};

std::string refusal_of(const setting& s) {
  // The parser names an option of the file without dashes; a word judged
  // after reading is named as on the command line.
  const bool word = s.option == "log-level" || s.option == "db-sync-mode" || s.option == "check-updates" ||
                    s.choices == FOLDER || s.choices == FILE_PATH;
  const std::string name = s.in_file && !word ? s.option : "--" + s.option;
  return "the argument ('" + s.value + "') for option '" + name + "' is invalid. Valid choices are " + s.choices;
}

TEST(SettingChecks, EachValueIsTakenAsWrittenOrRefusedByName) {
  const setting rows[] = {
      // The meanings -1 has, and the largest values each option holds.
      {"out-peers", "-1", false, ""},
      {"out-peers", U32_MAX, false, ""},
      {"in-peers", "-1", false, ""},
      {"in-peers", "0", false, ""},
      {"limit-rate-up", "-1", false, ""},
      {"limit-rate-down", "0", false, ""},
      {"limit-rate", "9223372036854775807", false, ""},
      {"tos-flag", "-1", false, ""},
      {"tos-flag", "255", false, ""},
      {"max-txpool-weight", U64_MAX, false, ""},
      {"p2p-external-port", "65535", false, ""},
      {"bg-mining-miner-target", "100", false, ""},
      {"bg-mining-idle-threshold", "0", false, ""},
      {"test-dbg-lock-sleep", "100", false, ""},
      {"fixed-difficulty", "340282366920938463463374607431768211455", false, ""},
      {"out-peers", "-1", true, ""},
      // What the node already logs at start stays taken.
      {"block-sync-size", "999999", false, ""},
      {"log-level", "99", false, ""},
      // Well-formed words.
      {"log-level", "1,net:DEBUG", false, ""},
      {"log-level", "*:WARNING,net.p2p:DEBUG", false, ""},
      {"log-level", "+net:INFO", true, ""},
      {"db-sync-mode", "safe:sync:5blocks", false, ""},
      {"db-sync-mode", "fast async 250blocks", false, ""},
      {"db-sync-mode", "fastest:sync", true, ""},
      {"check-updates", "update", false, ""},
      {"check-updates", "disabled", true, ""},
      {"data-dir", "/var/lib/kavrel", false, ""},
      {"data-dir", "relative", true, ""},

      // Negative numbers that would wrap, numbers cut to their low bits,
      // numbers outside what the option means.
      {"out-peers", "-5", false, whole_numbers("-1", U32_MAX)},
      {"out-peers", "-2", false, whole_numbers("-1", U32_MAX)},
      {"out-peers", "99999999999", false, whole_numbers("-1", U32_MAX)},
      {"in-peers", "-5", false, whole_numbers("-1", U32_MAX)},
      {"in-peers", "4294967296", false, whole_numbers("-1", U32_MAX)},
      {"limit-rate-up", "-5", false, whole_numbers("-1", "9223372036854775807")},
      {"limit-rate-down", "-2", false, whole_numbers("-1", "9223372036854775807")},
      {"limit-rate", "-9", false, whole_numbers("-1", "9223372036854775807")},
      {"tos-flag", "256", false, whole_numbers("-1", "255")},
      {"tos-flag", "-5", false, whole_numbers("-1", "255")},
      {"max-txpool-weight", "-1", false, whole_numbers("0", U64_MAX)},
      {"rpc-max-connections", "-1", false, whole_numbers("0", U64_MAX)},
      {"rpc-max-connections-per-public-ip", "-1", false, whole_numbers("0", U64_MAX)},
      {"rpc-max-connections-per-private-ip", "-1", false, whole_numbers("0", U64_MAX)},
      {"rpc-response-soft-limit", "-1", false, whole_numbers("0", U64_MAX)},
      {"rpc-payment-difficulty", "-1", false, whole_numbers("0", U64_MAX)},
      {"rpc-payment-credits", "-1", false, whole_numbers("0", U64_MAX)},
      {"p2p-external-port", "70000", false, whole_numbers("0", "65535")},
      {"p2p-external-port", "-1", false, whole_numbers("0", "65535")},
      {"max-connections-per-ip", "-1", false, whole_numbers("0", U32_MAX)},
      {"max-concurrency", "-1", false, whole_numbers("0", U32_MAX)},
      {"max-log-files", "-1", false, whole_numbers("0", U64_MAX)},
      {"max-log-file-size", "-1", false, whole_numbers("0", U64_MAX)},
      {"prep-blocks-threads", "-1", false, whole_numbers("0", U64_MAX)},
      {"block-sync-size", "-1", false, whole_numbers("0", U64_MAX)},
      {"block-download-max-size", "-1", false, whole_numbers("0", U64_MAX)},
      {"fast-block-sync", "-1", false, whole_numbers("0", U64_MAX)},
      {"show-time-stats", "-1", false, whole_numbers("0", U64_MAX)},
      {"test-drop-download-height", "-1", false, whole_numbers("0", U64_MAX)},
      {"test-dbg-lock-sleep", "-5", false, whole_numbers("0", "2147483647")},
      {"mining-threads", "-1", false, whole_numbers("0", U32_MAX)},
      {"bg-mining-idle-threshold", "300", false, whole_numbers("0", "99")},
      {"bg-mining-miner-target", "0", false, whole_numbers("1", "100")},
      {"bg-mining-min-idle-interval", "3601", false, whole_numbers("10", "3600")},
      {"fixed-difficulty", "-1", false, whole_numbers("0", "340282366920938463463374607431768211455")},
      {"out-peers", "-5", true, whole_numbers("-1", U32_MAX)},
      {"max-txpool-weight", "-1", true, whole_numbers("0", U64_MAX)},
      // Mistyped words: never another mode, never a silent log.
      {"db-sync-mode", "sfae:sync", false, SYNC_MODES},
      {"db-sync-mode", "bogus", false, SYNC_MODES},
      {"db-sync-mode", "fast:snyc", false, SYNC_MODES},
      {"db-sync-mode", "fast:async:-5blocks", false, SYNC_MODES},
      {"db-sync-mode", "sfae:sync", true, SYNC_MODES},
      {"log-level", "foo", false, LOG_LEVELS},
      {"log-level", "1,foo", false, LOG_LEVELS},
      {"log-level", "net.p2p", false, LOG_LEVELS},
      {"log-level", "*:WARNINGX", false, LOG_LEVELS},
      {"log-level", "foo", true, LOG_LEVELS},
      // No rules at all: a node that logs nothing after its first line.
      {"log-level", "", false, LOG_LEVELS},
      {"log-level", "", true, LOG_LEVELS},
      {"check-updates", "sometimes", false, UPDATE_WORDS},
      {"check-updates", "Notify", true, UPDATE_WORDS},
      // The working folder is no data folder.
      {"data-dir", "", false, FOLDER},
      {"data-dir", "", true, FOLDER},
  };
  for (const setting& s : rows) {
    SCOPED_TRACE(s.option + " " + s.value + (s.in_file ? " in the file" : " on the command line"));
    po::variables_map vm;
    const std::vector<std::string> args =
        s.in_file ? std::vector<std::string>{} : std::vector<std::string>{"--" + s.option, s.value};
    const std::string file = s.in_file ? s.option + "=" + s.value + "\n" : "";
    const std::string refused = read_settings(args, file, vm);
    if (s.choices.empty()) {
      EXPECT_EQ(refused, "");
      EXPECT_EQ(read_back(vm, s.option), s.value);
    } else {
      EXPECT_EQ(refused, refusal_of(s));
    }
  }
}

// An empty or blank path names the working folder, or joined to the data
// folder the data folder itself: each option that names a file or a folder
// refuses it by name, from the command line or the file; a path is taken as
// written.
TEST(SettingChecks, PathsAreRefusedByNameWhenEmptyOrBlank) {
  const struct {
    std::string option;
    std::string choices;
    bool file_setting;  // may be set in the configuration file
  } options[] = {
      {"data-dir", FOLDER, true},
      {"log-file", FILE_PATH, true},
      {"config-file", FILE_PATH, false},
      {"pidfile", FILE_PATH, false},
      {"extra-messages-file", FILE_PATH, true},
      {"ban-list", FILE_PATH, true},
      {"rpc-ssl-private-key", FILE_PATH, true},
      {"rpc-ssl-certificate", FILE_PATH, true},
      {"rpc-ssl-ca-certificates", FILE_PATH, true},
  };
  for (const auto& o : options) {
    // The refusal shows bytes other than printable ones escaped.
    const std::pair<std::string, std::string> blanks[] = {{"", ""}, {" ", " "}, {"\t \n", "\\x09 \\x0a"}};
    for (const auto& [value, shown] : blanks) {
      SCOPED_TRACE("--" + o.option + " '" + value + "'");
      po::variables_map vm;
      EXPECT_EQ(read_settings({"--" + o.option, value}, "", vm), refusal_of({o.option, shown, false, o.choices}));
    }
    po::variables_map taken;
    std::vector<std::string> given{"--" + o.option, "a path"};
    if (o.option == "pidfile") given.push_back("--detach");  // which it needs
    EXPECT_EQ(read_settings(given, "", taken), "") << o.option;
    EXPECT_EQ(read_back(taken, o.option), "a path");
    if (!o.file_setting) continue;
    // The file's parser drops the blanks around a value: both are empty.
    for (const std::string& line : {o.option + "=", o.option + "=  "}) {
      SCOPED_TRACE(line);
      po::variables_map vm;
      EXPECT_EQ(read_settings({}, line + "\n", vm), refusal_of({o.option, "", true, o.choices}));
    }
  }
}

// The variable's rules are installed whenever logging is configured, before
// any option is read: a text that does not install every rule it holds leaves
// the log without them (all of it, errors included, for "foo", a number
// outside the presets or an empty text). Such a text is refused by name, and
// the refusal reaches the log; well-formed rules and the presets are taken.
TEST(SettingChecks, TheLogRulesVariableInstallsEveryRuleOrIsRefusedByName) {
  const struct {
    const char* value;
    bool refused;
  } rows[] = {
      {"0", false},           {"4", false},         {"1,net:DEBUG", false},
      {"net.p2p:INFO", false}, {"*:INFO,net:TRACE", false},
      {"", true},  // no rules at all, errors included
      {"foo", true},          {"1,foo", true},      {"net.p2p", true},
      {"*:WARNINGX", true},   {"99", true},         {"-1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("KAVREL_LOGS=") + row.value);
    test_support::log_capture log;
    setenv("KAVREL_LOGS", row.value, 1);
    // What configuring the log installed from the variable.
    mlog_set_log(row.value);
    po::variables_map vm;
    const std::string refused = read_settings({}, "", vm);
    unsetenv("KAVREL_LOGS");
    if (!row.refused) {
      EXPECT_EQ(refused, "");
      continue;
    }
    EXPECT_EQ(refused, std::string("the value ('") + row.value +
                           "') of the environment variable 'KAVREL_LOGS' is invalid. Valid choices are " + LOG_LEVELS);
    MCERROR("daemon", "Exception in main! " << refused);
    EXPECT_TRUE(log.contains("Exception in main! " + refused)) << log.text();
  }
}

// The curve backend is taken as the variable names it, or the start is refused
// by name: a misspelt name, an empty one, or a backend this processor lacks
// (where the test programs' own choice falls back without a word). The start's
// log says the backend in use and what chose it.
TEST(SettingChecks, TheCurveBackendVariableNamesABackendThisProcessorHasOrIsRefusedByName) {
  using crypto::curve_backend;
  const curve_backend all[] = {curve_backend::portable, curve_backend::avx2, curve_backend::ifma};
  const std::string invalid = "') of the environment variable 'KAVREL_CURVE_BACKEND' is invalid. Valid choices are "
                              "portable, avx2 and ifma";
  const std::string lacking =
      "') of the environment variable 'KAVREL_CURVE_BACKEND' names a curve backend this processor lacks. Valid "
      "choices here are portable";
  for (const char* value : {"sse9", "AVX2", "avx2 ", "", "portable,avx2"}) {
    SCOPED_TRACE(std::string("KAVREL_CURVE_BACKEND=") + value);
    setenv("KAVREL_CURVE_BACKEND", value, 1);
    try {
      daemonize::check_curve_backend_setting();
      ADD_FAILURE() << "taken";
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), std::string("the value ('") + value + invalid);
    }
  }
  for (const curve_backend b : all) {
    const std::string value = crypto::curve_backend_name(b);
    SCOPED_TRACE("KAVREL_CURVE_BACKEND=" + value);
    setenv("KAVREL_CURVE_BACKEND", value.c_str(), 1);
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    try {
      daemonize::check_curve_backend_setting();
      EXPECT_TRUE(crypto::curve_backend_available(b)) << "a backend this processor lacks was taken";
      EXPECT_TRUE(log.contains("(KAVREL_CURVE_BACKEND=" + value + ")\n")) << log.text();
    } catch (const std::exception& e) {
      EXPECT_FALSE(crypto::curve_backend_available(b)) << e.what();
      const std::string refusal = e.what();
      const std::string start = "the value ('" + value + lacking;
      ASSERT_EQ(refusal.substr(0, start.size()), start);
      // The choices named are those this processor has.
      const std::string choices = refusal.substr(start.size() - std::string("portable").size());
      for (const curve_backend other : all)
        EXPECT_EQ(choices.find(crypto::curve_backend_name(other)) != std::string::npos,
                  crypto::curve_backend_available(other))
            << refusal;
    }
  }
  unsetenv("KAVREL_CURVE_BACKEND");
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  daemonize::check_curve_backend_setting();
  EXPECT_TRUE(log.contains(std::string("Curve backend: ") + crypto::curve_backend_name(crypto::active_curve_backend()) +
                           " (the widest this processor has)\n"))
      << log.text();
}

// The log file is opened as the log writer opens it, before the node runs,
// but without blocking and judged by what was opened: one that cannot be the
// node's log is refused with its path, the setting and the reason, since the
// writer would go on without it (or write to a FIFO's reader, or into
// /dev/full) and the node log nowhere.
TEST(SettingChecks, TheLogFileIsARegularFileOpenedForAppendingOrRefusedWithTheReason) {
  test_support::temp_dir dir;
  test_support::write_file(dir / "kept.log", "an earlier run\n");
  test_support::write_file(dir / "plain", "not a folder");
  // A FIFO that someone reads takes the writer's open at once.
  ASSERT_EQ(::mkfifo((dir / "read.fifo").c_str(), 0600), 0);
  const int reader = ::open((dir / "read.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto refused = [](const std::string& path, const std::string& why) {
    return "the log file " + path + " (--log-file) " + why;
  };
  const struct {
    std::string path;
    std::string refusal;  // empty: taken
  } rows[] = {
      {dir / "kept.log", ""},
      {dir / "new/sub/node.log", ""},
      {dir.path(), refused(dir.path(), "is a folder, not a regular file")},
      {dir / "read.fifo", refused(dir / "read.fifo", "is a FIFO, not a regular file")},
      {"/dev/full", refused("/dev/full", "is a character device, not a regular file")},
      {"/proc/kavreld.log", refused("/proc/kavreld.log", "cannot be opened: No such file or directory")},
      {dir / "plain/node.log", refused(dir / "plain/node.log", "cannot be made in " + (dir / "plain") + ": ")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string refusal = daemonize::log_file_refusal(row.path);
    if (row.refusal.empty()) {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(std::filesystem::is_regular_file(row.path));
    } else {
      EXPECT_EQ(refusal.substr(0, row.refusal.size()), row.refusal);
    }
  }
  ::close(reader);
  EXPECT_EQ(test_support::read_file(dir / "kept.log"), "an earlier run\n") << "an existing log is kept whole";
}

// A setting given without the one it needs is refused, naming both, before
// anything is made; the pair, or the other alone, is taken.
TEST(SettingChecks, SettingsThatNeedAnotherAreRefusedWithoutIt) {
  const std::string refusal = "the option '--pidfile' requires '--detach': only a detached node writes a PID file";
  const std::pair<std::vector<std::string>, std::string> rows[] = {
      {{"--pidfile", "/run/kavreld.pid"}, refusal},
      {{"--pidfile", "/run/kavreld.pid", "--detach"}, ""},
      {{"--detach"}, ""},
  };
  for (const auto& [args, expected] : rows) {
    SCOPED_TRACE(args.size());
    po::variables_map vm;
    EXPECT_EQ(read_settings(args, "", vm), expected);
  }
}

}  // namespace
