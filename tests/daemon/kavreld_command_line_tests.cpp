// kavreld's command line and configuration file, run as the real program:
// the informational options, the help listing, every option accepted where
// it belongs, and the refusals that end a start with status 1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "kavreld_process.h"
#include "support/test_paths.h"

namespace {

using daemon_test::kavreld;

// The version line as a pattern: the release number (four numbers of one or
// two digits) and the source tag ("release" or nine lowercase hex digits),
// the shape the console's version command accepts from a node.
const std::string VERSION_LINE = R"(Kavrel 'Quorrin' \(v[0-9]{1,2}(\.[0-9]{1,2}){3}-(release|[0-9a-f]{9})\)\n)";

struct listed_option {
  std::string name;
  bool takes_value;
  std::string shown_default;
  bool setting;  // in the "Settings" group
};

// The options --help lists, in its order.
std::vector<listed_option> parse_help(const std::string& help) {
  std::vector<listed_option> options;
  bool settings = false;
  std::istringstream lines(help);
  const std::regex option_line(R"(^  --([a-z0-9-]+)( arg)?( \(=([^)]*)\))?)");
  for (std::string line; std::getline(lines, line);) {
    if (line == "Settings:") settings = true;
    std::smatch m;
    if (std::regex_search(line, m, option_line)) options.push_back({m[1], m[2].matched, m[4], settings});
  }
  return options;
}

std::string help_text(const test_support::temp_dir& home) {
  kavreld node(home, {"--help"});
  EXPECT_EQ(node.wait(), 0);
  return node.output();
}

// A value each option takes: its shown default (the main network's when it
// depends on the network), else a number every typed option accepts (the
// background miner's idle interval starts at 10 seconds).
std::string value_for(const listed_option& option) {
  if (option.shown_default.empty()) return "10";
  return option.shown_default.substr(0, option.shown_default.find(", "));
}

TEST(KavreldCommandLine, InformationalOptionsAnswerBeforeTheConfigurationFileIsRead) {
  test_support::temp_dir home;
  // A configuration file that would refuse any start.
  std::filesystem::create_directories(home / ".quessel");
  std::ofstream(home / ".quessel/quessel.conf") << "no-such-option=1\n";
  struct row {
    std::vector<std::string> args;
    std::string expected;
    bool whole_pattern = false;  // expected is a pattern of the whole output
  } rows[] = {
      {{"--version"}, VERSION_LINE, true},
      {{"--version", "--os-version"}, VERSION_LINE, true},
      {{"--help", "status", "now"}, "Usage: " + test_support::kavreld_path() + " [options|settings] [daemon_command...]"},
      {{"--os-version"}, "OS: "},
  };
  for (const row& r : rows) {
    kavreld node(home, r.args);
    EXPECT_EQ(node.wait(), 0) << r.args[0];
    if (r.whole_pattern)
      EXPECT_TRUE(std::regex_match(node.output(), std::regex(r.expected))) << node.output();
    else
      EXPECT_NE(node.output().find(r.expected), std::string::npos) << node.output();
  }
}

TEST(KavreldCommandLine, HelpListsEveryOptionWithNetworkDefaults) {
  test_support::temp_dir home;
  const std::string help = help_text(home);
  EXPECT_TRUE(std::regex_search(help, std::regex("^" + VERSION_LINE + "\nUsage: "))) << help.substr(0, 200);
  EXPECT_NE(help.find("--zmq-rpc-bind-port arg (=18082, 28082 if 'testnet', 38082 if 'stagenet')"), std::string::npos);
  EXPECT_NE(help.find("--config-file arg (=" + home.path() + "/.quessel/quessel.conf, " + home.path() +
                      "/.quessel/testnet/quessel.conf if 'testnet', " + home.path() +
                      "/.quessel/stagenet/quessel.conf if 'stagenet')"),
            std::string::npos);
  EXPECT_EQ(help.find("--daemon_command"), std::string::npos);

  std::vector<std::string> names;
  for (const listed_option& o : parse_help(help)) names.push_back(o.name);
  const std::vector<std::string> front{"help", "version", "os-version", "config-file", "detach", "pidfile",
                                       "non-interactive", "log-file", "log-level", "max-log-file-size",
                                       "max-log-files", "max-concurrency", "proxy", "proxy-allow-dns-leaks",
                                       "public-node", "zmq-rpc-bind-ip", "zmq-rpc-bind-port", "zmq-pub",
                                       "confirm-zmq-rpc-external-bind", "restricted-zmq-rpc", "no-zmq"};
  ASSERT_GT(names.size(), front.size());
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + front.size()), front);
  // The subsystems' options follow: the core's first, the RPC server's last.
  EXPECT_EQ(names[front.size()], "data-dir");
  EXPECT_NE(std::find(names.begin(), names.end(), "p2p-bind-ip"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "rpc-restricted-bind-port"), names.end());
}

// Every listed option is accepted on the command line, and every setting in
// the configuration file: the network-flag refusal comes after the file is
// read, so reaching it shows that the parser took every line.
TEST(KavreldCommandLine, EveryListedOptionIsAcceptedWhereItBelongs) {
  test_support::temp_dir home;
  const std::vector<listed_option> options = parse_help(help_text(home));
  std::vector<std::string> args;  // --help is listed first
  std::ofstream config(home / "all.conf");
  for (const listed_option& o : options) {
    args.push_back("--" + o.name);
    if (o.takes_value) args.push_back(value_for(o));
    if (o.setting) config << o.name << "=" << (o.takes_value ? value_for(o) : "1") << "\n";
  }
  config.close();
  kavreld on_command_line(home, args);
  EXPECT_EQ(on_command_line.wait(), 0) << on_command_line.output().substr(0, 300);

  kavreld in_file(home, {"--config-file", home / "all.conf", "--testnet", "--stagenet"});
  EXPECT_EQ(in_file.wait(), 1);
  EXPECT_EQ(in_file.output(), "Can't specify more than one of --tesnet and --stagenet and --regtest\n");
}

struct refusal {
  const char* name;
  std::vector<std::string> args;
  const char* config;  // the default configuration file's text, or null
  const char* expected;
};

// Every refusal ends with status 1 and leaves nothing running or bound.
TEST(KavreldCommandLine, RefusalsEndWithStatusOneAndTheirText) {
  const std::string ip = "127.39.1.1";
  const refusal rows[] = {
      {"unknown option", {"--no-such-option"}, nullptr,
       "Failed to parse arguments: unrecognised option '--no-such-option'\nOptions:\n  --help"},
      {"detach in file", {}, "detach=1\n",
       "Option 'detach' is not allowed in the config file, please use it as a command line flag.\n"},
      {"unknown in file", {}, "foo=1\n", "Unrecognized option 'foo' in config file.\n"},
      {"explicit file missing", {"--config-file", "/nonexistent/kavreld.conf"}, nullptr,
       "Can't find config file /nonexistent/kavreld.conf\n"},
      {"two network flags", {"--testnet", "--regtest"}, nullptr,
       "Can't specify more than one of --tesnet and --stagenet and --regtest\n"},
      {"network flags from both", {"--testnet"}, "stagenet=1\n",
       "Can't specify more than one of --tesnet and --stagenet and --regtest\n"},
      {"public node without restricted RPC", {"--public-node"}, nullptr,
       "Exception in main! restricted RPC mode is required"},
      {"zmq on every address", {"--zmq-rpc-bind-ip", "0.0.0.0"}, nullptr,
       "Exception in main! --zmq-rpc-bind-ip permits inbound unencrypted external connections. Consider SSH "
       "tunnel or SSL proxy instead. Override with --confirm-zmq-rpc-external-bind"},
      {"zmq on a name", {"--zmq-rpc-bind-ip", "localhost"}, nullptr,
       "Exception in main! Invalid IP address given for --zmq-rpc-bind-ip"},
      {"zmq on a mapped loopback", {"--zmq-rpc-bind-ip", "::ffff:127.0.0.1"}, nullptr,
       "Exception in main! --zmq-rpc-bind-ip permits inbound unencrypted external connections."},
      // A port the servers would take modulo 65536, on either side.
      {"rpc port above the range", {"--rpc-bind-port", "99999"}, nullptr,
       "Exception in main! Invalid port for --rpc-bind-port: 99999 (a number from 0 to 65535)"},
      {"restricted rpc port above the range", {"--rpc-restricted-bind-port", "70000"}, nullptr,
       "Exception in main! Invalid port for --rpc-restricted-bind-port: 70000"},
      // Port 0 names nothing to dial or announce: a command needs the node's
      // port, and a public node the one it tells its peers.
      {"one-shot command with an empty port", {"--rpc-bind-port", "", "print_height"}, nullptr, "Invalid port: \n"},
      {"public node on an empty port", {"--public-node", "--restricted-rpc", "--rpc-bind-port", ""}, nullptr,
       "Exception in main! invalid RPC port \n"},
      {"p2p port above the range", {"--p2p-bind-port", "70000"}, nullptr,
       "Exception in main! Invalid port for --p2p-bind-port: 70000"},
      {"p2p port not a number", {"--p2p-bind-port", "80a"}, nullptr,
       "Exception in main! Invalid port for --p2p-bind-port: 80a"},
      {"p2p ipv6 port above the range", {"--p2p-bind-port-ipv6", "65536"}, nullptr,
       "Exception in main! Invalid port for --p2p-bind-port-ipv6: 65536"},
      {"zmq port above the range", {"--zmq-rpc-bind-port", "70001"}, nullptr,
       "Exception in main! Invalid port for --zmq-rpc-bind-port: 70001"},
      {"zmq port signed", {"--zmq-rpc-bind-port", "-1"}, nullptr,
       "Exception in main! Invalid port for --zmq-rpc-bind-port: -1"},
      {"placeholder in a count", {"--p2p-external-port", "%value%"}, nullptr,
       "Failed to parse arguments: the argument ('\\x25value\\x25') for option '--p2p-external-port' is invalid."},
      {"external port above the range", {"--p2p-external-port", "70000"}, nullptr,
       "Failed to parse arguments: the argument ('70000') for option '--p2p-external-port' is invalid. Valid "
       "choices are the whole numbers from 0 to 65535"},
      {"rpc port in the file", {}, "rpc-bind-port=99999\n",
       "Exception in main! Invalid port for --rpc-bind-port: 99999"},
      {"p2p port in the file", {}, "p2p-bind-port=1e3\n", "Exception in main! Invalid port for --p2p-bind-port: 1e3"},
      {"zmq port in the file", {}, "zmq-rpc-bind-port=4294967297\n",
       "Exception in main! Invalid port for --zmq-rpc-bind-port: 4294967297"},
      {"bootstrap daemon port out of range", {"--bootstrap-daemon-address", "127.0.0.1:65536"}, nullptr,
       "Exception in main! invalid bootstrap daemon address or credentials"},
      {"bootstrap daemon proxy without a port",
       {"--bootstrap-daemon-address", "127.0.0.1:18089", "--bootstrap-daemon-proxy", "127.0.0.1"}, nullptr,
       "Exception in main! invalid proxy address format"},
      {"automatic bootstrap daemon, proxy a name", {"--bootstrap-daemon-address", "auto", "--bootstrap-daemon-proxy",
                                                    "localhost:9050"}, nullptr,
       "Exception in main! invalid proxy address format"},
      // A number the option cannot hold, or outside its meaning, is refused
      // as it was written: never wrapped, cut to its low bits or dropped.
      {"negative count", {"--out-peers", "-5"}, nullptr,
       "Failed to parse arguments: the argument ('-5') for option '--out-peers' is invalid. Valid choices are the "
       "whole numbers from -1 to 4294967295\nOptions:\n  --help"},
      {"count past 32 bits", {"--out-peers", "99999999999"}, nullptr,
       "the argument ('99999999999') for option '--out-peers' is invalid."},
      {"negative pool weight", {"--max-txpool-weight", "-1"}, nullptr,
       "the argument ('-1') for option '--max-txpool-weight' is invalid. Valid choices are the whole numbers from 0 "
       "to 18446744073709551615"},
      {"negative upload limit", {"--limit-rate-up", "-5"}, nullptr,
       "the argument ('-5') for option '--limit-rate-up' is invalid. Valid choices are the whole numbers from -1 to "
       "9223372036854775807"},
      {"negative RPC connections", {"--rpc-max-connections", "-1"}, nullptr,
       "the argument ('-1') for option '--rpc-max-connections' is invalid."},
      {"count in the file", {}, "in-peers=-2\n",
       "Error parsing config file: the argument ('-2') for option 'in-peers' is invalid. Valid choices are the whole "
       "numbers from -1 to 4294967295"},
      // A mistyped word is refused with the option and the value, before the
      // log level is applied, the store opened or a test chain removed.
      {"mistyped sync mode", {"--db-sync-mode", "sfae:sync"}, nullptr,
       "Exception in main! the argument ('sfae:sync') for option '--db-sync-mode' is invalid. Valid choices are "
       "[safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>[bytes]]"},
      {"unknown sync mode", {"--db-sync-mode", "bogus"}, nullptr,
       "Exception in main! the argument ('bogus') for option '--db-sync-mode' is invalid."},
      {"sync mode in the file", {}, "db-sync-mode=fast:async:-5blocks\n",
       "Exception in main! the argument ('fast:async:-5blocks') for option '--db-sync-mode' is invalid."},
      {"log level of no rule", {"--log-level", "foo"}, nullptr,
       "Exception in main! the argument ('foo') for option '--log-level' is invalid. Valid choices are a level from "
       "0 to 4, category:LEVEL pairs separated by commas, or a level followed by a comma and such pairs"},
      {"log level with a dropped pair", {"--log-level", "1,net.p2p"}, nullptr,
       "Exception in main! the argument ('1,net.p2p') for option '--log-level' is invalid."},
      {"update word", {"--check-updates", "sometimes"}, nullptr,
       "Exception in main! the argument ('sometimes') for option '--check-updates' is invalid. Valid choices are "
       "disabled, notify, download and update"},
  };
  for (const refusal& r : rows) {
    test_support::temp_dir home;
    const bool testnet = std::find(r.args.begin(), r.args.end(), "--testnet") != r.args.end();
    if (r.config) {
      // The default file of the network the flags select.
      const std::string folder = home / (testnet ? ".quessel/testnet" : ".quessel");
      std::filesystem::create_directories(folder);
      std::ofstream(folder + "/quessel.conf") << r.config;
    }
    std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
    // The later --zmq-rpc-bind-ip of a row wins over the base one.
    args.erase(args.begin() + 9, args.begin() + 11);
    if (std::find(r.args.begin(), r.args.end(), "--zmq-rpc-bind-ip") == r.args.end()) {
      args.push_back("--zmq-rpc-bind-ip");
      args.push_back(ip);
    }
    if (testnet) args.erase(std::find(args.begin(), args.end(), "--regtest"));
    args.insert(args.end(), r.args.begin(), r.args.end());
    kavreld node(home, args);
    EXPECT_EQ(node.wait(), 1) << r.name;
    EXPECT_NE(node.output().find(r.expected), std::string::npos) << r.name << ":\n" << node.output();
    EXPECT_TRUE(daemon_test::port_free(ip, 18081)) << r.name;
    EXPECT_TRUE(daemon_test::port_free(ip, 18080)) << r.name;
  }
}

// Every file and folder under `root` but the program's output, with each
// file's size: what a refused start must leave as it found.
std::string tree_of(const std::string& root) {
  std::ostringstream listing;
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.path().filename() == "kavreld.out") continue;
    lines.push_back(entry.path().string() + (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : "/"));
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) listing << line << "\n";
  return listing.str();
}

// An empty or blank path is refused by name before anything is made: a new
// data folder stays unmade, an existing one and the working folder stay as
// they were (an empty log file joined to the data folder once made a file
// of the new data folder itself, which every later start then refused).
TEST(KavreldCommandLine, EmptyOrBlankPathsAreRefusedBeforeAnythingIsMade) {
  const std::string ip = "127.39.1.4";
  const char* options[] = {"data-dir", "log-file", "config-file", "pidfile", "extra-messages-file", "ban-list",
                           "rpc-ssl-private-key", "rpc-ssl-certificate", "rpc-ssl-ca-certificates"};
  for (const char* option : options) {
    for (const std::string value : {"", " "}) {
      for (const bool existing : {false, true}) {
        SCOPED_TRACE(std::string("--") + option + " '" + value + "'" + (existing ? " existing" : " new"));
        test_support::temp_dir home;
        const std::string data = home / "data";
        if (existing) {
          std::filesystem::create_directories(data + "/fake");
          std::ofstream(data + "/fake/quessel.log") << "an earlier run\n";
        }
        const std::string before = tree_of(home.path());
        std::vector<std::string> args = daemon_test::loopback_node(ip, data);
        if (std::string(option) == "data-dir") args.erase(args.begin() + 3, args.begin() + 5);
        // With --detach the pidfile is one the node would write.
        args.insert(args.end(), {"--detach", std::string("--") + option, value});
        kavreld node(home, args);
        EXPECT_EQ(node.wait(), 1);
        EXPECT_NE(node.output().find("the argument ('" + value + "') for option '--" + option + "' is invalid."),
                  std::string::npos)
            << node.output();
        EXPECT_EQ(tree_of(home.path()), before);
      }
    }
  }
  // A setting of the file, after the file was read.
  test_support::temp_dir home;
  std::ofstream(home / "node.conf") << "log-file=\n";
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  args.insert(args.end(), {"--config-file", home / "node.conf"});
  kavreld node(home, args);
  EXPECT_EQ(node.wait(), 1);
  EXPECT_NE(node.output().find("the argument ('') for option '--log-file' is invalid."), std::string::npos)
      << node.output();
  EXPECT_FALSE(std::filesystem::exists(home / "data"));
}

// The configuration file is a regular file of a bounded size, or the start
// is refused with its path and what it is: never read as an empty file (the
// node then ran on its defaults without a word), never waited on (a FIFO
// with no writer), never read without end (a device).
TEST(KavreldCommandLine, TheConfigurationFileIsARegularFileOfBoundedSize) {
  test_support::temp_dir home;
  const std::string ip = "127.39.1.5";
  std::filesystem::create_directories(home / "folder.conf");
  ASSERT_EQ(::mkfifo((home / "fifo.conf").c_str(), 0600), 0);
  // One byte past the bound, as a hole: no disk is spent on it.
  std::ofstream(home / "large.conf").close();
  std::filesystem::resize_file(home / "large.conf", (64 << 20) + 1);
  std::ofstream(home / "bound.conf") << "# the largest file taken\n";
  std::filesystem::resize_file(home / "bound.conf", 64 << 20);
  std::filesystem::create_directories(home / ".quessel/quessel.conf");  // the default path
  const struct {
    std::vector<std::string> args;
    std::string expected;
  } rows[] = {
      {{"--config-file", home / "folder.conf"}, "the configuration file " + (home / "folder.conf") +
                                                    " is a folder, not a regular file"},
      {{}, "the configuration file " + (home / ".quessel/quessel.conf") + " is a folder, not a regular file"},
      {{"--config-file", home / "fifo.conf"}, "the configuration file " + (home / "fifo.conf") +
                                                  " is a FIFO, not a regular file"},
      {{"--config-file", "/dev/zero"}, "the configuration file /dev/zero is a character device, not a regular file"},
      {{"--config-file", home / "large.conf"}, "the configuration file " + (home / "large.conf") +
                                                   " holds 67108865 bytes, more than the 67108864 a configuration "
                                                   "file may hold"},
      // Read whole at the bound: a line of NUL bytes after the comment, which
      // the option parser refuses as a line with no setting.
      {{"--config-file", home / "bound.conf"}, "the options configuration file contains an invalid line '\\x00\\x00"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
    args.insert(args.end(), r.args.begin(), r.args.end());
    // A start that read the file as empty ends here all the same.
    args.push_back("--public-node");
    kavreld node(home, args);
    EXPECT_EQ(node.wait(), 1);
    const std::string output = node.output();
    EXPECT_NE(output.find("Error parsing config file: " + r.expected), std::string::npos) << output.substr(0, 500);
    EXPECT_EQ(output.find("restricted RPC mode is required"), std::string::npos) << output.substr(0, 500);
    EXPECT_LT(output.size(), 4096u);
  }
}

// A byte-order mark before the first line is skipped; a refusal of what the
// file holds shows bytes other than printable ones escaped and quotes at most
// a few hundred bytes of a name, a line or a value, on the console and in
// the log (where bytes that are no UTF-8 once replaced the whole line).
TEST(KavreldCommandLine, ConfigurationRefusalsQuoteEscapedAndBoundedTexts) {
  const std::string ip = "127.39.1.6";
  const std::string long_text(1 << 20, 'x');
  const std::string quoted = std::string(256, 'x') + "...";
  const struct {
    const char* name;
    std::string config;
    std::string expected;
    bool logged;  // refused once the log is set up: the log file holds it too
  } rows[] = {
      {"byte-order mark", "\xEF\xBB\xBFrpc-bind-port=99999\n", "Invalid port for --rpc-bind-port: 99999", true},
      {"unknown name", "f\x01\xffo=1\n", "Unrecognized option 'f\\x01\\xffo' in config file.", false},
      {"long unknown name", long_text + "=1\n", "Unrecognized option '" + quoted + "' in config file.", false},
      {"long line", long_text + "\n", "contains an invalid line '" + quoted + "'", false},
      {"long count", "in-peers=" + long_text + "\n",
       "Error parsing config file: the argument ('" + quoted + "') for option 'in-peers' is invalid.", false},
      {"long switch", "hide-my-port=" + long_text + "\n",
       "Error parsing config file: the argument ('" + quoted + "') for option 'hide-my-port' is invalid.", false},
      {"long word", "db-sync-mode=" + long_text + "\n",
       "Exception in main! the argument ('" + quoted + "') for option '--db-sync-mode' is invalid.", true},
      {"word of no UTF-8", "check-updates=\xff\xfe\n",
       "Exception in main! the argument ('\\xff\\xfe') for option '--check-updates' is invalid.", true},
      // The option library replaces its placeholders until none is left: a
      // value holding one once held the start for ever.
      {"placeholder in a count", "p2p-external-port=%value%\n",
       "Error parsing config file: the argument ('\\x25value\\x25') for option 'p2p-external-port' is invalid.",
       false},
      {"placeholder in a switch", "hide-my-port=%canonical_option%\n",
       "Error parsing config file: the argument ('\\x25canonical_option\\x25') for option 'hide-my-port' is "
       "invalid.",
       false},
      {"placeholder in a word", "db-sync-mode=%value%\n",
       "Exception in main! the argument ('\\x25value\\x25') for option '--db-sync-mode' is invalid.", true},
      {"long port", "p2p-bind-port=" + long_text + "\n",
       "Exception in main! Invalid port for --p2p-bind-port: " + quoted + " (a number from 0 to 65535)", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    test_support::temp_dir home;
    std::ofstream(home / "node.conf", std::ios::binary) << r.config;
    std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
    args.insert(args.end(), {"--config-file", home / "node.conf"});
    kavreld node(home, args);
    EXPECT_EQ(node.wait(), 1);
    const std::string output = node.output();
    EXPECT_NE(output.find(r.expected), std::string::npos) << output.substr(0, 500);
    EXPECT_LT(output.size(), 4096u) << output.substr(0, 500);
    if (!r.logged) continue;
    const std::string log = daemon_test::read_file(daemon_test::regtest_log(home / "data"));
    EXPECT_NE(log.find(r.expected), std::string::npos) << log;
    EXPECT_EQ(log.find("Invalid UTF-8"), std::string::npos) << log;
  }
}

// A missing configuration file at its default path is no error; a setting
// given on both sides takes the command line's value.
TEST(KavreldCommandLine, CommandLineWinsOverTheFileAndTheDefaultFileMayBeMissing) {
  test_support::temp_dir home;
  const std::string ip = "127.39.1.2";
  // An RPC port taken by another program: the file's value would start.
  daemon_test::port_holder taken(ip, 18091);
  std::filesystem::create_directories(home / ".quessel");
  std::ofstream(home / ".quessel/quessel.conf") << "rpc-bind-port=18095\n";
  std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
  args.insert(args.end(), {"--rpc-bind-port", "18091"});
  kavreld node(home, args);
  EXPECT_EQ(node.wait(), 1);
  EXPECT_NE(node.output().find("Failed to initialize core RPC server."), std::string::npos) << node.output();
}

// The log file: quessel.log in the data folder by default; a bare name lives
// in the data folder; a path with a folder part is taken from the current folder.
TEST(KavreldCommandLine, LogFilePlacement) {
  test_support::temp_dir home;
  const std::string ip = "127.39.1.3";
  struct row {
    std::vector<std::string> extra;
    std::string expected;
  } rows[] = {{{}, home / "data/fake/quessel.log"},
              {{"--log-file", "node.log"}, home / "data/fake/node.log"},
              {{"--log-file", "logs/node.log"}, home / "logs/node.log"},
              {{"--log-file", home / "elsewhere/node.log"}, home / "elsewhere/node.log"}};
  for (const row& r : rows) {
    std::vector<std::string> args = daemon_test::loopback_node(ip, home / "data");
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    // A refusal after logging was set up: the file then holds it.
    args.insert(args.end(), {"--public-node"});
    kavreld node(home, args);
    EXPECT_EQ(node.wait(), 1);
    EXPECT_NE(daemon_test::read_file(r.expected).find("restricted RPC mode is required"), std::string::npos)
        << r.expected;
  }
}

}  // namespace
