#include "common/command_line.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/program_options/parsers.hpp>
#include <sstream>

#include "support/log_capture.h"

namespace po = boost::program_options;

namespace {

const command_line::arg_descriptor<bool> arg_testnet = {"testnet", "Run on testnet.", false};
const command_line::arg_descriptor<bool> arg_stagenet = {"stagenet", "Run on stagenet.", false};
const command_line::arg_descriptor<bool> arg_regtest = {"regtest", "Run on regtest.", false};
// A switch whose descriptor says true: the descriptor's default is not consulted.
const command_line::arg_descriptor<bool> arg_switch = {"offline", "Do not listen.", true};
const command_line::arg_descriptor<std::uint32_t> arg_threads = {"max-threads", "Threads.", 4};
const command_line::arg_descriptor<std::int64_t> arg_offset = {"offset", "Offset.", -3};
const command_line::arg_descriptor<std::string> arg_no_default = {"proxy", "Proxy.", "", true};
const command_line::arg_descriptor<std::vector<std::string>> arg_peers = {"add-peer", "Peers.", {}};

std::string choose_port(std::array<bool, 2> flags, bool defaulted, std::string value) {
  if (!defaulted) return value;
  if (flags[0]) return "28081";
  if (flags[1]) return "38081";
  return value;
}

const command_line::arg_descriptor<std::string, false, true, 2> arg_rpc_port = {
    "rpc-bind-port", "Port for RPC server.", "18081", {{&arg_testnet, &arg_stagenet}}, choose_port};

const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir = {
    "data-dir",
    "Data directory.",
    "/d",
    {{&arg_testnet, &arg_stagenet, &arg_regtest}},
    [](std::array<bool, 3> flags, bool defaulted, std::string value) {
      if (!defaulted) return value;
      if (flags[0]) return value + "/testnet";
      if (flags[1]) return value + "/stagenet";
      if (flags[2]) return value + "/regtest";
      return value;
    }};

po::options_description make_description() {
  po::options_description d("Options");
  command_line::add_arg(d, arg_testnet);
  command_line::add_arg(d, arg_stagenet);
  command_line::add_arg(d, arg_regtest);
  command_line::add_arg(d, arg_switch);
  command_line::add_arg(d, arg_threads);
  command_line::add_arg(d, arg_offset);
  command_line::add_arg(d, arg_no_default);
  command_line::add_arg(d, arg_peers);
  command_line::add_arg(d, arg_rpc_port);
  command_line::add_arg(d, arg_data_dir);
  return d;
}

po::variables_map parse(const po::options_description& d, std::vector<const char*> args) {
  args.insert(args.begin(), "kavreld");
  po::variables_map vm;
  po::store(po::parse_command_line(static_cast<int>(args.size()), args.data(), d), vm);
  po::notify(vm);
  return vm;
}

}  // namespace

TEST(CommandLine, DuplicateRegistrationKeepsTheFirst) {
  po::options_description d = make_description();
  const std::size_t count = d.options().size();
  const command_line::arg_descriptor<std::uint32_t> other = {"max-threads", "Again.", 9};
  test_support::log_capture log;
  command_line::add_arg(d, other);
  EXPECT_TRUE(log.contains("E Argument already exists: max-threads\n")) << log.text();
  log.clear();
  command_line::add_arg(d, other, false);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(d.options().size(), count);
  EXPECT_EQ(command_line::get_arg(parse(d, {}), arg_threads), 4u);
}

TEST(CommandLine, ValuesAndDefaults) {
  const po::options_description d = make_description();
  const po::variables_map none = parse(d, {});
  EXPECT_FALSE(command_line::get_arg(none, arg_switch));
  EXPECT_TRUE(command_line::is_arg_defaulted(none, arg_switch));
  EXPECT_EQ(command_line::get_arg(none, arg_threads), 4u);
  EXPECT_TRUE(command_line::is_arg_defaulted(none, arg_threads));
  EXPECT_EQ(command_line::get_arg(none, arg_offset), -3);
  EXPECT_TRUE(command_line::get_arg(none, arg_peers).empty());
  EXPECT_FALSE(command_line::has_arg(none, arg_no_default));
  EXPECT_FALSE(command_line::is_arg_defaulted(none, arg_no_default));
  EXPECT_THROW(command_line::get_arg(none, arg_no_default), boost::bad_any_cast);

  const po::variables_map given = parse(d, {"--offline", "--max-threads", "7", "--offset=-9", "--proxy", "h:1",
                                           "--add-peer", "a", "--add-peer", "b"});
  EXPECT_TRUE(command_line::get_arg(given, arg_switch));
  EXPECT_FALSE(command_line::is_arg_defaulted(given, arg_switch));
  EXPECT_EQ(command_line::get_arg(given, arg_threads), 7u);
  EXPECT_FALSE(command_line::is_arg_defaulted(given, arg_threads));
  EXPECT_EQ(command_line::get_arg(given, arg_offset), -9);
  EXPECT_EQ(command_line::get_arg(given, arg_no_default), "h:1");
  EXPECT_EQ(command_line::get_arg(given, arg_peers), (std::vector<std::string>{"a", "b"}));
}

TEST(CommandLine, UnregisteredOrMistypedReadThrows) {
  const po::variables_map vm = parse(make_description(), {});
  const command_line::arg_descriptor<std::string> unknown = {"nothing", "", ""};
  EXPECT_THROW(command_line::get_arg(vm, unknown), boost::bad_any_cast);
  EXPECT_FALSE(command_line::has_arg(vm, unknown));
  EXPECT_FALSE(command_line::is_arg_defaulted(vm, unknown));
  const command_line::arg_descriptor<std::string> mistyped = {"max-threads", "", ""};
  EXPECT_THROW(command_line::get_arg(vm, mistyped), boost::bad_any_cast);
}

TEST(CommandLine, DependentDefaultFollowsNetwork) {
  const po::options_description d = make_description();
  struct Case {
    std::vector<const char*> args;
    const char* port;
    const char* data_dir;
    bool defaulted;
  };
  const Case cases[] = {
      {{}, "18081", "/d", true},
      {{"--testnet"}, "28081", "/d/testnet", true},
      {{"--stagenet"}, "38081", "/d/stagenet", true},
      {{"--regtest"}, "18081", "/d/regtest", true},
      {{"--stagenet", "--rpc-bind-port", "1234", "--data-dir", "/x"}, "1234", "/x", false},
      {{"--testnet", "--rpc-bind-port", "18081", "--data-dir", "/d"}, "18081", "/d", false},
  };
  for (const Case& c : cases) {
    const po::variables_map vm = parse(d, c.args);
    EXPECT_EQ(command_line::get_arg(vm, arg_rpc_port), c.port);
    EXPECT_EQ(command_line::get_arg(vm, arg_data_dir), c.data_dir);
    EXPECT_EQ(command_line::is_arg_defaulted(vm, arg_rpc_port), c.defaulted);
  }
}

TEST(CommandLine, DependentHelpListsEveryNetwork) {
  std::ostringstream help;
  help << make_description();
  const std::string text = help.str();
  EXPECT_NE(text.find("(=18081, 28081 if 'testnet', 38081 if 'stagenet')"), std::string::npos) << text;
  EXPECT_NE(text.find("(=/d, /d/testnet if 'testnet', /d/stagenet if 'stagenet', /d/regtest if 'regtest')"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("--max-threads arg (=4)"), std::string::npos) << text;
  EXPECT_NE(text.find("--offset arg (=-3)"), std::string::npos) << text;
}

TEST(CommandLine, EmptyChooserThrows) {
  const command_line::arg_descriptor<std::string, false, true, 2> broken = {
      "broken", "", "", {{&arg_testnet, &arg_stagenet}}, nullptr};
  po::options_description d;
  EXPECT_THROW(command_line::add_arg(d, broken), std::bad_function_call);
}

TEST(CommandLine, YesAndNo) {
  for (const char* s : {"y", "Y", "yes", "YES", "Yes", "yEs"}) EXPECT_TRUE(command_line::is_yes(s)) << s;
  for (const char* s : {"ye", "yess", "", "n", "no", " yes", "yes "}) EXPECT_FALSE(command_line::is_yes(s)) << s;
  for (const char* s : {"n", "N", "no", "No", "NO"}) EXPECT_TRUE(command_line::is_no(s)) << s;
  for (const char* s : {"nope", "", "y", "non", "o"}) EXPECT_FALSE(command_line::is_no(s)) << s;
}
