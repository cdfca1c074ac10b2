// The console's command table (help, apropos, dispatch) and the syntax checks
// of its argument parser. The server runs in RPC mode towards an address
// where nothing listens: commands whose words are accepted go on to the
// runner, which reports that it could not reach a node (or that the
// command's output is not there yet); the parser's own answers are exact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "net/abstract_http_client.h"
#include "daemon/command_parser_executor.h"
#include "daemon/command_server.h"
#include "daemon/executor.h"
#include "crypto/crypto.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "support/captured_stdout.h"
#include "support/log_capture.h"
#include "support/python_server.h"
#include "support/temp_dir.h"

namespace {

using words = std::vector<std::string>;

using test_support::captured_stdout;

// A server over a pipe that nobody writes, aimed at a port where nothing listens.
class ConsoleCommands : public ::testing::Test {
 protected:
  // The pipe must exist before the server, which is handed its read end. If pipe() fails, the
  // throw leaves the fixture unconstructed, so its destructor does not run and nothing needs
  // closing.
  ConsoleCommands() {
    if (::pipe(m_fds) != 0) throw std::runtime_error("pipe");
    // inet_pton fills this in network byte order, the form in which s_addr is passed on below; the
    // other servers in these tests get the same form from inet_addr.
    in_addr address{};
    ::inet_pton(AF_INET, "127.0.0.34", &address);
    // The read end goes both to the line editor and to the server itself. The write end stays open
    // in the fixture, so a read on the pipe would wait for input instead of seeing end of file.
    m_server = std::make_unique<daemonize::t_command_server>(
        address.s_addr, 1, std::nullopt,
        lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled), true, nullptr,
        std::make_unique<lattis::plain_line_editor>(m_fds[0]), m_fds[0]);
  }
  // The server goes first because it and its editor were given m_fds[0]. Left to the implicit
  // member destruction, it would be torn down after this body, with the descriptor already closed.
  ~ConsoleCommands() override {
    m_server.reset();
    ::close(m_fds[0]);
    ::close(m_fds[1]);
  }

  // The command's result and what it printed.
  std::pair<bool, std::string> run(const words& w) {
    // Capturing starts just before the command, so the text belongs to this one call. The returned
    // pair takes the text while the capture is still alive, which is why both values are built in
    // one return statement.
    captured_stdout out;
    const bool result = m_server->process_command(w);
    return {result, out.text()};
  }

  // -1 is no valid descriptor; both entries become real ones when the constructor's pipe()
  // succeeds.
  int m_fds[2] = {-1, -1};
  // Held by pointer so that the constructor can build it after the pipe and the destructor can end
  // it before the descriptors are closed.
  std::unique_ptr<daemonize::t_command_server> m_server;
};

// What one command did, seen from both ends: result, answered and output come from the console's
// side, requests from what the node reported once it finished.
struct stand_in_run {
  // The return value of process_command. True does not mean that the words were accepted:
  // ParserRefusesMalformedWords expects true for each refused command.
  bool result;
  bool answered;  // every request of the command got the node's answer
  std::string output;
  words requests;  // as the stand-in read them: path, method or "-", body
};

// Runs `w` in RPC mode against a stand-in node that serves `replies` for
// `count` requests.
stand_in_run run_against_stand_in(const std::string& replies, int count, const words& w) {
  // Declared before the node, so it is destroyed after it and the replies file lasts as long as
  // the process that was given its path.
  test_support::temp_dir dir;
  const std::string path = dir / "replies.json";
  // The unnamed stream is closed at the end of this statement, so the replies are written out
  // before the next line but one of code starts the node.
  std::ofstream(path) << replies;
  test_support::python_server node("console_reply_server.py " + path + " " + std::to_string(count));
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  // result and answered have no initial value; the block below must set them before the struct is
  // returned.
  stand_in_run run;
  {
    // The block ends the server's life before the pipe is closed and before node.finish() collects
    // the requests. The port comes from the node as text, so it has to be running by now.
    daemonize::t_command_server server(
        inet_addr("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(node.port())), std::nullopt,
        lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled), true, nullptr,
        std::make_unique<lattis::plain_line_editor>(fds[0]), fds[0]);
    // Created after the server, so whatever its constructor might print stays out of the command's
    // output.
    captured_stdout out;
    run.result = server.process_command(w);
    // Has to be read after process_command: a server that has sent no request yet also reports
    // true.
    run.answered = server.every_request_answered();
    run.output = out.text();
  }
  ::close(fds[0]);
  ::close(fds[1]);
  // rfind with position 0 matches at the start of the line only, so other lines from the node are
  // dropped. The prefix is 8 characters long: "REQUEST /in_peers - {...}" is kept as "/in_peers -
  // {...}".
  for (const std::string& line : node.finish())
    if (line.rfind("REQUEST ", 0) == 0) run.requests.push_back(line.substr(8));
  return run;
}

// The 51 command names in byte order, as an operator would list them.
const words ALL_COMMANDS = {
    "alt_chain_info", "apropos", "ban", "banned", "bans", "bc_dyn_stats", "check_blockchain_pruning", "diff", "exit",
    "flush_cache", "flush_txpool", "hard_fork_info", "help", "hide_hr", "in_peers", "is_key_image_spent", "limit",
    "limit_down", "limit_up", "mining_status", "out_peers", "output_histogram", "pop_blocks", "print_bc",
    "print_block", "print_cn", "print_coinbase_tx_sum", "print_height", "print_net_stats", "print_pl",
    "print_pl_stats", "print_pool", "print_pool_sh", "print_pool_stats", "print_status", "print_tx",
    "prune_blockchain", "relay_tx", "rpc_payments", "save", "set_bootstrap_daemon", "set_log", "show_hr",
    "start_mining", "status", "stop_daemon", "stop_mining", "sync_info", "unban", "update", "version"};

// Reads the listing line by line: the version, the heading, one indented line for each command,
// then a line of two spaces that closes it. The names must match ALL_COMMANDS in content and
// order, so adding, removing or renaming a command means editing that list too.
TEST_F(ConsoleCommands, HelpListsEveryCommandInByteOrder) {
  const auto [result, text] = run({"help"});
  EXPECT_TRUE(result);
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(daemonize::version_line(), line);
  std::getline(lines, line);
  EXPECT_EQ("Commands: ", line);
  words listed;
  while (std::getline(lines, line) && line != "  ") {
    // An assertion rather than an expectation, because a line shorter than two characters would
    // make the substr(2, ...) below throw.
    ASSERT_EQ("  ", line.substr(0, 2));
    // Takes the word after the indent. In "  print_bc <begin_height>" the next space is at 10, so
    // 10 - 2 = 8 characters give "print_bc". For a usage without parameters find returns npos, and
    // the huge length simply takes the rest of the line.
    listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  EXPECT_EQ(ALL_COMMANDS, listed);
  // The loop also stops when the text runs out, so this confirms that it stopped at the closing
  // line. The next check confirms that nothing follows it.
  EXPECT_EQ("  ", line);
  EXPECT_FALSE(std::getline(lines, line)) << line;
}

// Exact help texts for single commands. The first case has two extra words, which the answer
// ignores. An unknown name is reported in the text while the result stays true, unlike an unknown
// command typed on its own.
TEST_F(ConsoleCommands, HelpForOneCommand) {
  struct Case {
    words args;
    std::string expected;
  };
  const Case cases[] = {
      {{"print_bc", "more", "words"},
       "Command usage: \n  print_bc <begin_height> [<end_height>]\n\nCommand description: \n"
       "  Print the blockchain info in a given blocks range.\n\n"},
      {{"print_height"},
       "Command usage: \n  print_height\n\nCommand description: \n  Print the local blockchain height.\n\n"},
      {{"exit"}, "Command usage: \n  exit\n\nCommand description: \n  Stop the daemon.\n\n"},
      {{"pop_blocks"},
       "Command usage: \n  pop_blocks <nblocks>\n\nCommand description: \n  Remove blocks from end of blockchain\n\n"},
      {{"nosuch"}, "Unknown command: nosuch\n\n"},
  };
  for (const Case& c : cases) {
    words w{"help"};
    w.insert(w.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(std::make_pair(true, c.expected), run(w)) << c.args[0];
  }
  // This help text is longer, so just two passages are looked up. Both searches include the line
  // break and the two-space indent, which checks that continuation lines are indented like the
  // first one.
  const std::string bootstrap = run({"help", "set_bootstrap_daemon"}).second;
  EXPECT_NE(std::string::npos,
            bootstrap.find("still not fully synced.\n  Use 'auto' to enable automatic public nodes discovering"))
      << bootstrap;
  EXPECT_NE(std::string::npos, bootstrap.find("\n  A password of \"-\" is asked for")) << bootstrap;
}

// The expected lists show how matching works: "ban" also finds "unban", so part of a word is
// enough; "Pool" finds nothing while "pool" finds four commands, so case counts; and "hash" finds
// hide_hr, whose usage lacks that word, so more than the usage is searched. Matches come out in
// byte order.
TEST_F(ConsoleCommands, AproposListsUsagesOfMatches) {
  struct Case {
    words keywords;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "Missing keyword\n"},
      {{"nowhere"}, "Nothing found\n"},
      {{"Pool"}, "Nothing found\n"},
      {{"ban"},
       "\n  ban [<IP>|@<filename>] [<seconds>]\n  banned <address>\n  bans\n  unban <address>\n\n"},
      {{"hash", "rate"}, "\n  hide_hr\n  show_hr\n\n"},
      {{"pool"}, "\n  flush_txpool [<txid>]\n  print_pool\n  print_pool_sh\n  print_pool_stats\n\n"},
  };
  for (const Case& c : cases) {
    words w{"apropos"};
    w.insert(w.end(), c.keywords.begin(), c.keywords.end());
    EXPECT_EQ(std::make_pair(true, c.expected), run(w));
  }
}

// An unknown word gives false together with the listing, which must start at position 0 of the
// output. No words at all, or one empty word, count as an empty line instead: nothing is printed
// and the result is true.
TEST_F(ConsoleCommands, UnknownCommandPrintsTheOverviewAndFails) {
  const auto [result, text] = run({"nosuch", "1"});
  EXPECT_FALSE(result);
  EXPECT_EQ(0u, text.find(daemonize::version_line() + "\nCommands: \n  alt_chain_info"));
  EXPECT_EQ(std::make_pair(true, std::string()), run({}));
  EXPECT_EQ(std::make_pair(true, std::string()), run({""}));
}

// start_handling refuses with false in this mode, and the test then calls stop_handling on the
// console that was not started.
TEST_F(ConsoleCommands, RpcModeHasNoInteractiveConsole) {
  EXPECT_FALSE(m_server->start_handling([] {}));
  m_server->stop_handling();
}

// Builds the parser's usual complaint around its specific part. Answers that lack the help hint,
// such as the one for in_peers, are written out in the table instead.
std::string syntax(const std::string& what) {
  return "Invalid syntax: " + what + " For more details, use the help command.\n";
}

// Compares the whole output, so a command that slipped past the parser would fail here through the
// runner's added error text. Where a command has a range, the table tries its edges:
// hard_fork_info refuses 256 and -1, pop_blocks refuses 0, and ban refuses 0 seconds.
TEST_F(ConsoleCommands, ParserRefusesMalformedWords) {
  const std::string NO_PARAMETERS = syntax("No parameters expected.");
  const std::string TOO_MANY = syntax("Too many parameters.");
  const std::string AT_LEAST_ONE = syntax("At least one parameter expected.");
  const std::string ONE_PARAMETER = syntax("One parameter expected.");
  // 64 hexadecimal digits have the form of a hash, so the refusal in the print_tx case is due to
  // the second flag and not to the hash.
  const std::string HASH(64, 'a');
  // Expected both without a word and with "yes". The word "confirm" is the one that goes on, as
  // the table in ParserPassesWellFormedWordsOn shows.
  const std::string PRUNE_WARNING =
      "Warning: pruning from within kavreld will not shrink the database file size.\n"
      "Instead, parts of the file will be marked as free, so the file will not grow\n"
      "until that newly free space is used up. If you want a smaller file size now,\n"
      "exit kavreld and run kavrel-blockchain-prune (you will temporarily need more\n"
      "disk space for the database conversion though). If you are OK with the database\n"
      "file keeping the same size, re-run this command with the \"confirm\" parameter.\n";
  struct Case {
    words w;
    std::string expected;
  };
  // An empty expected text, as for print_block "nothash" and print_tx "short", means that nothing
  // reaches the captured standard output; the result is still true.
  const Case cases[] = {
      {{"print_height", "1"}, NO_PARAMETERS},
      {{"sync_info", "x"}, NO_PARAMETERS},
      {{"exit", "now"}, NO_PARAMETERS},
      {{"print_bc"}, AT_LEAST_ONE},
      {{"print_bc", "-x"}, syntax("Wrong number of blocks.")},
      {{"print_bc", "+5"}, syntax("Wrong starter block index parameter.")},
      {{"print_bc", "5", "x"}, syntax("Wrong end block index parameter.")},
      {{"print_block", "12", "+json"}, "Invalid syntax: Unexpected parameter: +json. For more details, use the help command.\n"},
      {{"print_block"}, AT_LEAST_ONE},
      {{"print_block", "nothash"}, ""},
      {{"print_tx", HASH, "+meta", "+raw"}, "Invalid syntax: Unexpected parameter: +raw. For more details, use the help command.\n"},
      {{"print_tx"}, AT_LEAST_ONE},
      {{"print_tx", "short"}, ""},
      {{"is_key_image_spent"}, AT_LEAST_ONE},
      {{"set_log", "1", "2"}, TOO_MANY},
      {{"set_log", "5"}, syntax("Wrong number range, use: set_log <log_level_number_0-4>.")},
      {{"print_coinbase_tx_sum"}, AT_LEAST_ONE},
      {{"print_coinbase_tx_sum", "-1"}, syntax("Wrong starter block height parameter.")},
      {{"print_coinbase_tx_sum", "1", "x"}, "wrong count parameter\n"},
      {{"output_histogram", "1", "2", "3"}, syntax("More than two non-amount parameters.")},
      {{"alt_chain_info", "a", "b"}, TOO_MANY},
      {{"alt_chain_info", "-1x"}, syntax("Invalid last_blocks parameter.")},
      {{"alt_chain_info", ">x"}, syntax("Invalid above parameter.")},
      {{"bc_dyn_stats"}, ONE_PARAMETER},
      {{"bc_dyn_stats", "0"}, syntax("Wrong number of blocks.")},
      {{"hard_fork_info", "1", "2"}, TOO_MANY},
      {{"hard_fork_info", "x"}, syntax("Failed to parse version number.")},
      {{"hard_fork_info", "256"}, syntax("Unknown version number. Must be between 0 and 255.")},
      {{"hard_fork_info", "-1"}, syntax("Unknown version number. Must be between 0 and 255.")},
      {{"flush_txpool", "a", "b"}, TOO_MANY},
      {{"flush_txpool", "xyz"}, syntax("Failed to parse tx id.")},
      {{"relay_tx"}, ONE_PARAMETER},
      {{"relay_tx", "xyz"}, syntax("Failed to parse tx id.")},
      {{"pop_blocks"}, ONE_PARAMETER},
      {{"pop_blocks", "0"}, syntax("Number of blocks must be greater than 0.")},
      {{"pop_blocks", "-1"}, syntax("Number of blocks must be a number greater than 0.")},
      {{"pop_blocks", "x"}, syntax("Number of blocks must be a number greater than 0.")},
      {{"prune_blockchain"}, PRUNE_WARNING},
      {{"prune_blockchain", "yes"}, PRUNE_WARNING},
      {{"prune_blockchain", "a", "b"}, TOO_MANY},
      {{"update"}, ONE_PARAMETER},
      {{"flush_cache"}, "Invalid cache type: \nCache types: bad-blocks\n"},
      {{"flush_cache", "bad-txs"}, "Invalid cache type: bad-txs\nCache types: bad-blocks\n"},
      {{"flush_cache", "bad-blocks", "x"}, "Invalid cache type: x\nCache types: bad-blocks\n"},
      {{"print_pl", "a", "b", "c", "d"}, TOO_MANY},
      {{"print_pl", "grey"}, "Invalid syntax: Unexpected parameter: grey. For more details, use the help command.\n"},
      {{"limit", "1", "2"}, TOO_MANY},
      {{"limit", "x"}, syntax("Failed to parse limit.")},
      {{"limit_up", "x"}, syntax("Failed to parse limit.")},
      {{"out_peers", "x"}, syntax("Failed to parse number.")},
      {{"in_peers", "x"}, "Invalid syntax: Failed to parse number.\n"},
      {{"ban"}, syntax("Expects one or two parameters.")},
      {{"ban", "1.2.3.4", "0"}, "Seconds must be greater than 0.\n"},
      {{"ban", "1.2.3.4", "-5"}, "Seconds must be greater than 0.\n"},
      {{"ban", "1.2.3.4", "x"}, syntax("Failed to parse seconds.")},
      {{"ban", "a", "1", "2"}, syntax("Expects one or two parameters.")},
      {{"unban"}, ONE_PARAMETER},
      {{"banned", "a", "b"}, ONE_PARAMETER},
      {{"start_mining"}, AT_LEAST_ONE},
      {{"set_bootstrap_daemon"}, syntax("Wrong number of parameters.")},
      {{"set_bootstrap_daemon", "auto", "u", "p"}, syntax("Wrong number of parameters.")},
      {{"set_bootstrap_daemon", "none", "p"}, syntax("Wrong number of parameters.")},
      {{"set_bootstrap_daemon", "a", "b", "c", "d", "e"}, syntax("Wrong number of parameters.")},
  };
  for (const Case& c : cases) {
    // The size check keeps the failure message from indexing a second word that a one-word command
    // does not have.
    EXPECT_EQ(std::make_pair(true, c.expected), run(c.w)) << c.w[0] << " " << (c.w.size() > 1 ? c.w[1] : "");
  }
}

// Counterpart of the refusal table. Several entries mark how lenient the parser is: "16abc" and
// "12abc" pass as numbers, extra words after print_height's neighbours mining_status and version
// are tolerated, and set_log takes 70000 although it refuses 5.
TEST_F(ConsoleCommands, ParserPassesWellFormedWordsOn) {
  const std::string HASH(64, 'a');
  const words accepted[] = {
      {"print_height"}, {"mining_status", "x"}, {"version", "x"}, {"check_blockchain_pruning", "x"},
      {"print_bc", "-5"}, {"print_bc", "100", "200", "300"}, {"print_block", "12", "+hex"}, {"print_block", "-1"},
      {"print_block", HASH}, {"print_tx", HASH, "+meta"}, {"is_key_image_spent", HASH}, {"set_log"},
      {"set_log", "04"}, {"set_log", "*:DEBUG"}, {"set_log", "70000"}, {"output_histogram"},
      {"output_histogram", "@1000", "5"}, {"alt_chain_info"}, {"alt_chain_info", "-10"},
      {"alt_chain_info", ">100"}, {"alt_chain_info", "tip"}, {"bc_dyn_stats", "5"}, {"hard_fork_info"},
      {"hard_fork_info", "16abc"}, {"flush_txpool"}, {"flush_txpool", HASH}, {"relay_tx", HASH},
      {"pop_blocks", "+3"}, {"prune_blockchain", "confirm"}, {"update", "check"},
      {"flush_cache", "bad-blocks", "bad-blocks"}, {"print_pl"}, {"print_pl", "white", "10", "20"},
      {"limit"}, {"limit", "12abc"}, {"limit_down", "-1"}, {"out_peers"}, {"in_peers", "8", "9"},
      {"ban", "1.2.3.4"}, {"unban", "1.2.3.4"}, {"banned", "1.2.3.4"}, {"set_bootstrap_daemon", "none"},
      {"set_bootstrap_daemon", "auto", "127.0.0.1:9050"}, {"set_bootstrap_daemon", "h:1", "u", "w", "p"},
  };
  for (const words& w : accepted) {
    const auto [result, text] = run(w);
    EXPECT_EQ(std::string::npos, text.find("Invalid syntax")) << w[0] << ": " << text;
    // With no node listening, the runner's "Error: " is the sign that the words got past the
    // parser. The absence of "Invalid syntax" alone would also hold for a command that printed
    // nothing.
    EXPECT_NE(std::string::npos, text.find("Error: ")) << w[0] << ": " << text;
    (void)result;
  }
}

// The words as the runner receives them, read back from the requests a
// stand-in node (tests/models/console_reply_server.py) saw.
TEST(ConsoleParserValues, TheRunnerGetsWhatTheWordsSay) {
  // Just the two public keys are needed, to form a well-formed address for start_mining. The
  // secret keys are not used, so the second call may overwrite the first one's.
  crypto::public_key spend, view;
  crypto::secret_key secret;
  crypto::generate_keys(spend, secret);
  crypto::generate_keys(view, secret);
  const std::string address = nodara::get_account_address_as_str(nodara::MAINNET, false, {spend, view});
  const std::string mining = R"({"/start_mining": {"status": "OK"}})";
  const std::string limits = R"({"/set_limit": {"status": "OK"}})";
  const std::string bootstrap = R"({"/set_bootstrap_daemon": {"status": "OK"}})";
  // Arguments follow the order of the console words, while the JSON lists its keys alphabetically.
  // They are passed as text because numbers and booleans appear without quotes in the request.
  const auto mined = [&](const std::string& threads, const char* background, const char* battery) {
    return "/start_mining - {\"do_background_mining\":" + std::string(background) + ",\"ignore_battery\":" + battery +
           ",\"miner_address\":\"" + address + "\",\"threads_count\":" + threads + "}";
  };
  // limit_up and limit_down each send 0 for the direction they do not set, and limit sends its
  // number for both: "limit 12abc" gives 12 and 12.
  const auto limited = [](const char* down, const char* up) {
    return "/set_limit - {\"limit_down\":" + std::string(down) + ",\"limit_up\":" + up + "}";
  };
  // The number of words decides what each one means. After the address, one word is the proxy, two
  // are user and password, and three are user, password and proxy. "none" is sent as an empty
  // address.
  const auto bootstrapped = [](const char* a, const char* u, const char* w, const char* p) {
    return "/set_bootstrap_daemon - {\"address\":\"" + std::string(a) + "\",\"password\":\"" + w +
           "\",\"proxy\":\"" + p + "\",\"username\":\"" + u + "\"}";
  };
  // Each row gives the words, the node's reply and the one request expected. For start_mining, a
  // missing, zero or unreadable thread count becomes 1, while "auto" and "autodetect" become 0. A
  // ban without a duration lasts 86400 seconds, which is 24 * 60 * 60.
  struct row {
    words w;
    std::string replies;
    std::string request;
  } rows[] = {
      {{"limit_up", "1024"}, limits, limited("0", "1024")},
      {{"limit_down", "-1"}, limits, limited("-1", "0")},
      {{"limit", "12abc"}, limits, limited("12", "12")},
      {{"out_peers", "8", "9"}, R"({"/out_peers": {"status": "OK", "out_peers": 8}})",
       "/out_peers - {\"out_peers\":8}"},  // "set" at its default, true
      {{"in_peers"}, R"({"/in_peers": {"status": "OK"}})", "/in_peers - {\"in_peers\":0,\"set\":false}"},
      {{"start_mining", address}, mining, mined("1", "false", "false")},
      {{"start_mining", address, "auto"}, mining, mined("0", "false", "false")},
      {{"start_mining", address, "autodetect"}, mining, mined("0", "false", "false")},
      {{"start_mining", address, "0"}, mining, mined("1", "false", "false")},
      {{"start_mining", address, "x"}, mining, mined("1", "false", "false")},
      {{"start_mining", address, "3", "yes", "1"}, mining, mined("3", "true", "true")},
      {{"start_mining", address, "2", "false", "true"}, mining, mined("2", "false", "true")},
      {{"set_bootstrap_daemon", "auto"}, bootstrap, bootstrapped("auto", "", "", "")},
      {{"set_bootstrap_daemon", "auto", "127.0.0.1:9050"}, bootstrap, bootstrapped("auto", "", "", "127.0.0.1:9050")},
      {{"set_bootstrap_daemon", "none"}, bootstrap, bootstrapped("", "", "", "")},
      {{"set_bootstrap_daemon", "h:1"}, bootstrap, bootstrapped("h:1", "", "", "")},
      {{"set_bootstrap_daemon", "h:1", "127.0.0.1:9050"}, bootstrap, bootstrapped("h:1", "", "", "127.0.0.1:9050")},
      {{"set_bootstrap_daemon", "h:1", "u", "w"}, bootstrap, bootstrapped("h:1", "u", "w", "")},
      {{"set_bootstrap_daemon", "h:1", "u", "w", "127.0.0.1:9050"}, bootstrap,
       bootstrapped("h:1", "u", "w", "127.0.0.1:9050")},
      {{"ban", "1.2.3.4"}, R"({"set_bans": {"status": "OK"}})",
       "/json_rpc set_bans {\"bans\":[{\"ban\":true,\"host\":\"1.2.3.4\",\"ip\":0,\"seconds\":86400}]}"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.w[0] + (r.w.size() > 1 ? " " + r.w[1] : "") + (r.w.size() > 2 ? " " + r.w[2] : ""));
    const stand_in_run got = run_against_stand_in(r.replies, 1, r.w);
    EXPECT_TRUE(got.result);
    // Comparing with a one-element list also checks that the command sent exactly one request.
    EXPECT_EQ(got.requests, words{r.request}) << got.output;
  }
}

// A command ran when the node answered each of its requests, also with a
// refusal; one whose request found no node, or got no answer it could read,
// did not run there, and the overview is not shown as if the word were
// unknown.
TEST(ConsoleParserValues, ACommandRanWhenTheNodeAnsweredEachRequest) {
  const struct row {
    const char* name;
    std::string replies;
    words w;
    // Whether the node replied in a form the console could read, not whether it agreed: the BUSY
    // status and the error object both count as answered.
    bool answered;
  } rows[] = {
      {"answered", R"({"/getheight": {"status": "OK", "height": 5}})", {"print_height"}, true},
      {"refused by its status", R"({"/getheight": {"status": "BUSY"}})", {"print_height"}, true},
      {"refused by an error object", R"({"relay_tx": {"__error__": {"code": -1, "message": "nope"}}})",
       {"relay_tx", std::string(64, '0')}, true},
      {"no such path there", R"({})", {"print_height"}, false},
      {"no such path there, a handler that fails", R"({})", {"print_pl"}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const stand_in_run got = run_against_stand_in(r.replies, 1, r.w);
    EXPECT_EQ(got.answered, r.answered) << got.output;
    // The listing belongs to unknown words. A known command that failed to reach its node must not
    // print it, or the operator would take the word for a typing mistake.
    if (!r.answered) {
      EXPECT_EQ(got.output.find("Commands: "), std::string::npos) << got.output;
    }
  }
  // Nobody listens on port 1 of the loopback address.
  daemonize::t_command_server server(
      inet_addr("127.0.0.1"), 1, std::nullopt,
      lattis::net_utils::http::ssl_options_for(lattis::net_utils::ssl_support_t::disabled), true, nullptr);
  // With no request made there is none that went unanswered, so the starting value is true. The
  // command after it finds no listener and turns it to false.
  EXPECT_TRUE(server.every_request_answered()) << "no request yet";
  server.process_command({"print_height"});
  EXPECT_FALSE(server.every_request_answered());
}

// print_pl's flags choose the lists and the peers shown; the last number is the limit.
TEST(ConsoleParserValues, PeerListWordsChooseWhatIsShown) {
  // The peers are laid out so that each flag picks a different set: 1 to 3 are white and 4 and 5
  // gray, 2 and 4 have a pruning seed, and 2 and 3 have an RPC port.
  const std::string peers = R"({"/get_peer_list": {"status": "OK", "white_list": [
      {"id": 1, "host": "127.0.0.1", "port": 1},
      {"id": 2, "host": "127.0.0.2", "port": 2, "pruning_seed": 385, "rpc_port": 18081},
      {"id": 3, "host": "127.0.0.3", "port": 3, "rpc_port": 18081}],
      "gray_list": [{"id": 4, "host": "127.0.0.4", "port": 4, "pruning_seed": 385}, {"id": 5, "host": "127.0.0.5", "port": 5}]}})";
  // List flags add up, so "gray white" shows all five, while the property flags narrow the choice:
  // white, pruned and publicrpc together leave peer 2. The limit applies to each list separately,
  // so "1" shows peer 1 and peer 4. With "1" and "2" given, the limit is 2.
  struct row {
    words w;
    std::vector<int> shown;  // the peers' last address byte, in order
  } rows[] = {
      {{"print_pl"}, {1, 2, 3, 4, 5}},
      {{"print_pl", "white"}, {1, 2, 3}},
      {{"print_pl", "gray"}, {4, 5}},
      {{"print_pl", "gray", "white"}, {1, 2, 3, 4, 5}},
      {{"print_pl", "pruned"}, {2, 4}},
      {{"print_pl", "publicrpc"}, {2, 3}},
      {{"print_pl", "white", "pruned", "publicrpc"}, {2}},
      {{"print_pl", "1"}, {1, 4}},
      {{"print_pl", "white", "1", "2"}, {1, 2}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.w));
    const stand_in_run got = run_against_stand_in(peers, 1, r.w);
    EXPECT_TRUE(got.result);
    std::vector<int> shown;
    for (int peer = 1; peer <= 5; ++peer) {
      // The colon ends the address, so that peer 1 would not be found inside an address such as
      // 127.0.0.10. Peers are tried in ascending number, so the expected lists are written that
      // way too.
      const std::size_t at = got.output.find("127.0.0." + std::to_string(peer) + ":");
      if (at != std::string::npos) shown.push_back(peer);
    }
    EXPECT_EQ(shown, r.shown) << got.output;
  }
}

// Covers three outcomes of a ban list: a readable file with one bad entry, a path that does not
// exist, and a path that is a folder.
TEST_F(ConsoleCommands, BanListFile) {
  test_support::temp_dir dir;
  const std::string path = dir / "bans.txt";
  {
    std::ofstream file(path);
    // Comment lines, the empty line and the comment after an entry are skipped. "bogus" is
    // reported without stopping the entries after it, and the last line loses its spaces, brackets
    // and port, leaving ::1.
    file << "# a comment\n\n1.2.3.4\n10.1.2.3/8   # a subnet\nbogus\n  [::1]:18080  \n";
  }
  // Each entry is one ban for a day; a subnet is banned by its network address.
  const std::string ban_reply = R"({"set_bans": {"status": "OK"}})";
  const stand_in_run got = run_against_stand_in(ban_reply, 3, {"ban", "@" + path});
  EXPECT_TRUE(got.result);
  EXPECT_NE(std::string::npos, got.output.find("Invalid IP address or IPv4 subnet: bogus\n")) << got.output;
  const auto banned = [](const char* host) {
    return "/json_rpc set_bans {\"bans\":[{\"ban\":true,\"host\":\"" + std::string(host) +
           "\",\"ip\":0,\"seconds\":86400}]}";
  };
  EXPECT_EQ(got.requests, (words{banned("1.2.3.4"), banned("10.0.0.0/8"), banned("::1")})) << got.output;

  // The list cannot be read in this case or the next, so no ban is sent and the fixture's server
  // without a node is enough. A missing file still gives true; the folder gives false.
  const std::string missing = dir / "missing.txt";
  EXPECT_EQ(std::make_pair(true, "Can't find ban list file " + missing + " - No such file or directory\n"),
            run({"ban", "@" + missing}));
  // A folder is found but holds no list: an error, not an empty list banned.
  const auto folder = run({"ban", "@" + dir.path()});
  EXPECT_FALSE(folder.first);
  // rfind with position 0 tests that the output starts with this text, so whatever follows the
  // line is not compared.
  EXPECT_EQ(0u, folder.second.rfind("Error loading ban list: Failed to read ban list file " + dir.path() + "\n", 0))
      << folder.second;
}

// The password is the word after the user name, so it is masked when a fourth word exists. With
// three words the last one is the proxy and stays readable. "-" stays too, as it asks for a prompt
// and reveals nothing, and other commands are returned unchanged.
TEST(ConsoleSecrets, BootstrapPasswordWordIsMasked) {
  struct Case {
    std::string line, expected;
  };
  const Case cases[] = {
      {"set_bootstrap_daemon host:1 user secret", "set_bootstrap_daemon host:1 user ******"},
      {"set_bootstrap_daemon host:1 user secret 127.0.0.1:9050",
       "set_bootstrap_daemon host:1 user ****** 127.0.0.1:9050"},
      {"set_bootstrap_daemon host:1 127.0.0.1:9050", "set_bootstrap_daemon host:1 127.0.0.1:9050"},
      {"set_bootstrap_daemon host:1 user -", "set_bootstrap_daemon host:1 user -"},
      {"print_height secret", "print_height secret"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, daemonize::mask_console_secrets(c.line));
}

}  // namespace
