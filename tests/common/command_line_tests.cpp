/*
 * Runs command_line's option descriptors through boost::program_options and checks what comes
 * back. Descriptors are registered with add_arg, a command line or a one-line configuration text
 * is parsed into a variables_map, and get_arg, has_arg and is_arg_defaulted read that map with the
 * descriptor used for registration. The tests up to YesAndNo use the general set from
 * make_description, including two options whose default depends on network flags. The later ones
 * use number_options, where whole numbers must fall within a range. The descriptors are constants
 * at namespace scope, so the pointers that dependent descriptors keep to the flags stay valid for
 * the whole run.
 */
#include "common/command_line.h"

#include <gtest/gtest.h>

#include <boost/any.hpp>
#include <boost/multiprecision/cpp_int.hpp>
#include <boost/program_options/parsers.hpp>
#include <sstream>

#include "support/log_capture.h"

namespace po = boost::program_options;

namespace {

// The addresses of these three flags are stored in arg_rpc_port and arg_data_dir, so they must be
// objects with a lasting lifetime, defined before the descriptors that point at them.
const command_line::arg_descriptor<bool> arg_testnet = {"testnet", "Run on testnet.", false};
const command_line::arg_descriptor<bool> arg_stagenet = {"stagenet", "Run on stagenet.", false};
const command_line::arg_descriptor<bool> arg_regtest = {"regtest", "Run on regtest.", false};
// A switch whose descriptor says true: the descriptor's default is not consulted.
const command_line::arg_descriptor<bool> arg_switch = {"offline", "Do not listen.", true};
// The defaults 4 and -3 differ from the values parsed later (7 and -9), so a test can tell a
// default from a value that was read.
const command_line::arg_descriptor<std::uint32_t> arg_threads = {"max-threads", "Threads.", 4};
const command_line::arg_descriptor<std::int64_t> arg_offset = {"offset", "Offset.", -3};
// The trailing true leaves the option without a default: when it is not given it is absent from
// the map, has_arg is false and get_arg throws.
const command_line::arg_descriptor<std::string> arg_no_default = {"proxy", "Proxy.", "", true};
// A vector type collects repeated uses in order: "--add-peer a --add-peer b" reads as {"a", "b"},
// and no use at all reads as an empty vector.
const command_line::arg_descriptor<std::vector<std::string>> arg_peers = {"add-peer", "Peers.", {}};

// The flags arrive in the order of the descriptor's pointer array, here testnet and then stagenet.
// A value given by the user is returned before any flag is looked at, so "--testnet
// --rpc-bind-port 18081" stays 18081 although testnet's own default is 28081.
std::string choose_port(std::array<bool, 2> flags, bool defaulted, std::string value) {
  if (!defaulted) return value;
  if (flags[0]) return "28081";
  if (flags[1]) return "38081";
  return value;
}

// The last template argument is the number of flags this default depends on, and it must agree
// with both the pointer array and the array the chooser takes. Regtest is not among them, so it
// leaves the port at 18081.
const command_line::arg_descriptor<std::string, false, true, 2> arg_rpc_port = {
    "rpc-bind-port", "Port for RPC server.", "18081", {{&arg_testnet, &arg_stagenet}}, choose_port};

// Unlike choose_port, this chooser builds on the plain default: "/d" becomes "/d/regtest" when
// only the third flag is set.
const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir = {
    "data-dir",
    "Data directory.",
    "/d",
    {{&arg_testnet, &arg_stagenet, &arg_regtest}},
    [](std::array<bool, 3> flags, bool defaulted, std::string value) {
      // A directory given by the user is used literally. Without this early return "--stagenet
      // --data-dir /x" would read as "/x/stagenet" and not as "/x".
      if (!defaulted) return value;
      if (flags[0]) return value + "/testnet";
      if (flags[1]) return value + "/stagenet";
      if (flags[2]) return value + "/regtest";
      return value;
    }};

// Builds the set that most tests parse against. Each call makes a separate description, so the
// duplicate registered in one test cannot show up in another.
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

// Takes the arguments by value because it prepends to them; the table rows that callers pass stay
// as they were.
po::variables_map parse(const po::options_description& d, std::vector<const char*> args) {
  // The parser skips the first element as the program name. Without this line the first real
  // option would be swallowed.
  args.insert(args.begin(), "kavreld");
  po::variables_map vm;
  po::store(po::parse_command_line(static_cast<int>(args.size()), args.data(), d), vm);
  po::notify(vm);
  return vm;
}

}  // namespace

// Adding a second option under a taken name must change nothing: neither the number of options nor
// the default. Only the logging depends on the third argument of add_arg.
TEST(CommandLine, DuplicateRegistrationKeepsTheFirst) {
  po::options_description d = make_description();
  const std::size_t count = d.options().size();
  const command_line::arg_descriptor<std::uint32_t> other = {"max-threads", "Again.", 9};
  test_support::log_capture log;
  command_line::add_arg(d, other);
  EXPECT_TRUE(log.contains("E Argument already exists: max-threads\n")) << log.text();
  // Emptied here so that the next check sees only what the second call logs.
  log.clear();
  // With false the duplicate is still dropped, but silently.
  command_line::add_arg(d, other, false);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(d.options().size(), count);
  // 4 is the default registered first; 9 would mean that the later descriptor had replaced it.
  EXPECT_EQ(command_line::get_arg(parse(d, {}), arg_threads), 4u);
}

// The same descriptors are read twice, once from an empty command line and once with values given,
// so each accessor is checked on both sides of the default.
TEST(CommandLine, ValuesAndDefaults) {
  const po::options_description d = make_description();
  const po::variables_map none = parse(d, {});
  EXPECT_FALSE(command_line::get_arg(none, arg_switch));
  // A switch that was not given counts as defaulted, while an option without a default
  // (arg_no_default below) does not, because the map has no entry for it.
  EXPECT_TRUE(command_line::is_arg_defaulted(none, arg_switch));
  EXPECT_EQ(command_line::get_arg(none, arg_threads), 4u);
  EXPECT_TRUE(command_line::is_arg_defaulted(none, arg_threads));
  EXPECT_EQ(command_line::get_arg(none, arg_offset), -3);
  EXPECT_TRUE(command_line::get_arg(none, arg_peers).empty());
  EXPECT_FALSE(command_line::has_arg(none, arg_no_default));
  EXPECT_FALSE(command_line::is_arg_defaulted(none, arg_no_default));
  // Reading an absent option is an error and not an empty string, so callers must ask has_arg
  // first when the descriptor has no default.
  EXPECT_THROW(command_line::get_arg(none, arg_no_default), boost::bad_any_cast);

  // The equals sign keeps "-9" attached to its option, so the leading dash is not taken for the
  // start of another one.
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

// Both kinds of wrong read end in the same exception: a name that was never registered, and a
// registered name read through a descriptor of another type.
TEST(CommandLine, UnregisteredOrMistypedReadThrows) {
  const po::variables_map vm = parse(make_description(), {});
  const command_line::arg_descriptor<std::string> unknown = {"nothing", "", ""};
  EXPECT_THROW(command_line::get_arg(vm, unknown), boost::bad_any_cast);
  EXPECT_FALSE(command_line::has_arg(vm, unknown));
  EXPECT_FALSE(command_line::is_arg_defaulted(vm, unknown));
  // The map holds a std::uint32_t under this name. The read is a cast to the exact type, so asking
  // for a string throws and does not convert 4 to "4".
  const command_line::arg_descriptor<std::string> mistyped = {"max-threads", "", ""};
  EXPECT_THROW(command_line::get_arg(vm, mistyped), boost::bad_any_cast);
}

// Follows the chosen defaults from the flags to the values read, for both dependent descriptors at
// once.
TEST(CommandLine, DependentDefaultFollowsNetwork) {
  const po::options_description d = make_description();
  struct Case {
    std::vector<const char*> args;
    const char* port;
    const char* data_dir;
    bool defaulted;
  };
  // The regtest row moves only the directory, since the port does not depend on that flag. The
  // last row gives exactly the plain defaults by hand: they must survive --testnet and count as
  // given, which a comparison of values could not tell.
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
    // A default replaced by the chooser is still a default: "--testnet" alone reads 28081 and
    // reports defaulted as true.
    EXPECT_EQ(command_line::is_arg_defaulted(vm, arg_rpc_port), c.defaulted);
  }
}

// The help shows the plain default and then one alternative per flag, in the order of the pointer
// array. Each alternative equals what the chooser returns with that flag alone, such as
// "/d/regtest" for the third.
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

// An empty std::function throws when it is called. The exception comes out of add_arg, so a
// descriptor without a chooser fails at registration, before anything is parsed.
TEST(CommandLine, EmptyChooserThrows) {
  const command_line::arg_descriptor<std::string, false, true, 2> broken = {
      "broken", "", "", {{&arg_testnet, &arg_stagenet}}, nullptr};
  po::options_description d;
  EXPECT_THROW(command_line::add_arg(d, broken), std::bad_function_call);
}

// The whole text must be the letter or the word, in any mix of case. Prefixes, longer words and
// surrounding blanks match neither function, so a false is_yes does not mean no.
TEST(CommandLine, YesAndNo) {
  for (const char* s : {"y", "Y", "yes", "YES", "Yes", "yEs"}) EXPECT_TRUE(command_line::is_yes(s)) << s;
  for (const char* s : {"ye", "yess", "", "n", "no", " yes", "yes "}) EXPECT_FALSE(command_line::is_yes(s)) << s;
  for (const char* s : {"n", "N", "no", "No", "NO"}) EXPECT_TRUE(command_line::is_no(s)) << s;
  for (const char* s : {"nope", "", "y", "non", "o"}) EXPECT_FALSE(command_line::is_no(s)) << s;
}

namespace {

const command_line::arg_descriptor<std::uint64_t> arg_weight = {"weight", "Bytes.", 648000000};
// Both ends of the range are allowed values. The 64-bit signed type is what lets -1 and 4294967295
// exist side by side.
const command_line::arg_descriptor<std::int64_t> arg_peers_count = {"peers", "Peers.", -1, false, {-1, UINT32_MAX}};
// The default 0 lies outside the range from 1 to 100, but the true before the range means that it
// is never stored.
const command_line::arg_descriptor<std::uint16_t> arg_percent = {"percent", "Share.", 0, true, {1, 100}};
const command_line::arg_descriptor<int> arg_tos = {"tos", "Type of service.", -1, false, {-1, 255}};
const command_line::arg_descriptor<boost::multiprecision::uint128_t> arg_difficulty = {"difficulty", "Work.", 0};

po::options_description number_options() {
  po::options_description d("Settings");
  command_line::add_arg(d, arg_threads);
  command_line::add_arg(d, arg_offset);
  command_line::add_arg(d, arg_weight);
  command_line::add_arg(d, arg_peers_count);
  command_line::add_arg(d, arg_percent);
  command_line::add_arg(d, arg_tos);
  command_line::add_arg(d, arg_difficulty);
  return d;
}

// The value as the map holds it, in decimal; or the refusal's text.
std::string read_number(const std::string& option, const std::string& text, bool from_file) {
  // The set is rebuilt for each call and a fresh map is filled, so one row's value cannot reach
  // the next; store keeps the first value it gets for an option.
  const po::options_description d = number_options();
  po::variables_map vm;
  try {
    if (from_file) {
      std::istringstream file(option + "=" + text + "\n");
      po::store(po::parse_config_file(file, d), vm);
    } else {
      const std::string arg = "--" + option + "=" + text;
      const char* argv[] = {"kavreld", arg.c_str()};
      po::store(po::parse_command_line(2, argv, d), vm);
    }
    po::notify(vm);
  } catch (const po::error& e) {
    // Only the library's own errors become text. A wrong cast in the reads below is no po::error
    // and would escape as a test failure.
    return e.what();
  }
  // Each descriptor has its own value type, so the read has to be picked by name. An option added
  // to the rows needs its own line here, or it falls through to the read of arg_difficulty.
  if (option == "max-threads") return std::to_string(command_line::get_arg(vm, arg_threads));
  if (option == "offset") return std::to_string(command_line::get_arg(vm, arg_offset));
  if (option == "weight") return std::to_string(command_line::get_arg(vm, arg_weight));
  if (option == "peers") return std::to_string(command_line::get_arg(vm, arg_peers_count));
  if (option == "percent") return std::to_string(command_line::get_arg(vm, arg_percent));
  if (option == "tos") return std::to_string(command_line::get_arg(vm, arg_tos));
  // std::to_string has no overload for the 128-bit type, hence its own str().
  return command_line::get_arg(vm, arg_difficulty).str();
}

}  // namespace

// A whole number is its decimal digits after an optional sign, within the
// option's range: the options library alone wraps a negative text into an
// unsigned option, and a count kept in fewer bits than its option would be
// cut to its low bits where it is used.
TEST(CommandLine, WholeNumbersTakeOnlyTheirRange) {
  const std::string u32 = "the whole numbers from 0 to 4294967295";
  const std::string u64 = "the whole numbers from 0 to 18446744073709551615";
  const std::string i64 = "the whole numbers from -9223372036854775808 to 9223372036854775807";
  const std::string counts = "the whole numbers from -1 to 4294967295";
  // A row fills either read or choices. An empty choices field marks the text as accepted, and the
  // loop below decides by that alone.
  const struct row {
    const char* option;
    const char* text;
    std::string read;     // the value read, when taken
    std::string choices;  // the refusal's choices, when refused
  } rows[] = {
      {"max-threads", "7", "7", ""},
      {"max-threads", "+7", "7", ""},
      {"max-threads", "0", "0", ""},
      {"max-threads", "4294967295", "4294967295", ""},
      {"max-threads", "4294967296", "", u32},
      {"max-threads", "99999999999", "", u32},
      {"max-threads", "-1", "", u32},  // would wrap to 4294967295
      {"max-threads", "-0", "", u32},
      {"max-threads", "-", "", u32},
      {"max-threads", "0x10", "", u32},
      {"max-threads", "1e3", "", u32},
      {"max-threads", "12abc", "", u32},
      {"max-threads", " 5", "", u32},
      {"max-threads", "5.0", "", u32},
      {"weight", "18446744073709551615", "18446744073709551615", ""},
      {"weight", "18446744073709551616", "", u64},
      {"weight", "-1", "", u64},  // would wrap to 2^64 - 1
      {"offset", "-9223372036854775808", "-9223372036854775808", ""},
      {"offset", "9223372036854775807", "9223372036854775807", ""},
      {"offset", "-9223372036854775809", "", i64},
      {"offset", "9223372036854775808", "", i64},
      {"peers", "-1", "-1", ""},
      {"peers", "0", "0", ""},
      {"peers", "4294967295", "4294967295", ""},
      {"peers", "-5", "", counts},
      {"peers", "4294967296", "", counts},  // would be cut to 0
      {"peers", "99999999999", "", counts},
      {"percent", "1", "1", ""},
      {"percent", "100", "100", ""},
      {"percent", "0", "", "the whole numbers from 1 to 100"},
      {"percent", "257", "", "the whole numbers from 1 to 100"},  // low byte 1
      {"percent", "65537", "", "the whole numbers from 1 to 100"},
      {"tos", "-1", "-1", ""},
      {"tos", "255", "255", ""},
      {"tos", "256", "", "the whole numbers from -1 to 255"},
      {"tos", "-2", "", "the whole numbers from -1 to 255"},
      {"difficulty", "340282366920938463463374607431768211455", "340282366920938463463374607431768211455", ""},
      {"difficulty", "340282366920938463463374607431768211456", "",
       "the whole numbers from 0 to 340282366920938463463374607431768211455"},
      {"difficulty", "-1", "", "the whole numbers from 0 to 340282366920938463463374607431768211455"},
  };
  // Each row runs from the command line and from a configuration text, because both must apply the
  // same range and differ only in how the refusal names the option.
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.option) + " " + r.text);
    for (const bool from_file : {false, true}) {
      // The configuration file's reader trims blanks around a value itself.
      if (from_file && std::string(r.text) == " 5") continue;
      // The refusal names the option as it was written: '--peers' on the command line, 'peers' in
      // the file.
      const std::string name = from_file ? r.option : "--" + std::string(r.option);
      const std::string expected = r.choices.empty() ? r.read
                                                     : "the argument ('" + std::string(r.text) + "') for option '" +
                                                           name + "' is invalid. Valid choices are " + r.choices;
      EXPECT_EQ(read_number(r.option, r.text, from_file), expected) << (from_file ? "in the file" : "on the line");
    }
  }
}

// A default is stored as the descriptor holds it (it is never read as text),
// and the help shows it as before.
TEST(CommandLine, WholeNumberDefaultsAndHelp) {
  // No option is given here, so what is read below comes from the descriptors alone.
  const po::options_description d = number_options();
  po::variables_map vm;
  const char* argv[] = {"kavreld"};
  po::store(po::parse_command_line(1, argv, d), vm);
  EXPECT_EQ(command_line::get_arg(vm, arg_peers_count), -1);
  EXPECT_EQ(command_line::get_arg(vm, arg_weight), 648000000u);
  // The option without a default stays absent; its out-of-range 0 does not turn up as a value.
  EXPECT_FALSE(command_line::has_arg(vm, arg_percent));
  std::ostringstream help;
  help << d;
  EXPECT_NE(help.str().find("--peers arg (=-1)"), std::string::npos) << help.str();
}

// Judged after the options are read, a refusal names the option itself.
TEST(CommandLine, InvalidValueNamesTheOption) {
  // The arguments are the value, the choices and the bare option name; the two dashes are added by
  // the function. The wording is the same as that of a refusal during parsing.
  EXPECT_STREQ(command_line::invalid_value("sfae:sync", "safe or fast", "db-sync-mode").what(),
               "the argument ('sfae:sync') for option '--db-sync-mode' is invalid. Valid choices are safe or fast");
}
