/*
 * Checks how the daemon's command-line options are registered, what they default to and how their
 * values are read, without starting a core. The tests fill a Boost options description, parse a
 * short argument list against it and compare the typed values, so a case needs no state from
 * another. The later tests follow three derived results: the data directory that depends on the
 * chosen network, the network type itself, and the database sync settings read from one text.
 * Refused input is tested beside accepted input, down to the exact error text.
 */
#include <gtest/gtest.h>

#include <boost/program_options/parsers.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "blockchain_db/blockchain_db.h"
#include "common/util.h"
#include "nodara_core/core.h"
#include "nodara_core/core_options.h"
#include "nodara_core/db_sync_mode_option.h"
#include "support/parsed_options.h"

namespace {

namespace po = boost::program_options;

// Builds a new description on each call, so a case sees defaults plus its own arguments and
// nothing left from an earlier case. Only the core's own options are known here; the miner's and
// the database's are not.
po::variables_map parse_options(const std::vector<std::string>& args) {
  po::options_description desc;
  nodara::register_core_options(desc);
  return test_support::parse_options(desc, args);
}

TEST(CoreOptions, RegisteredInOrderWithTheirDefaults) {
  po::options_description desc;
  nodara::register_core_options(desc);
  // Compared by index below, so the order counts as well as the set: an option registered in the
  // middle must be added at the same place here.
  const char* names[] = {"data-dir", "test-drop-download", "test-drop-download-height", "testnet", "stagenet",
                         "regtest", "keep-fakechain", "fixed-difficulty", "enforce-dns-checkpointing",
                         "prep-blocks-threads", "fast-block-sync", "show-time-stats", "block-sync-size",
                         "check-updates", "wispen-blocks", "test-dbg-lock-sleep", "offline",
                         "disable-dns-checkpoints", "block-download-max-size", "sync-pruned-blocks",
                         "max-txpool-weight", "block-notify", "prune-blockchain", "reorg-notify",
                         "block-rate-notify", "keep-alt-blocks"};
  // Stops the test on a mismatch, since the loop indexes both lists by the same i and would run
  // past the shorter one.
  ASSERT_EQ(desc.options().size(), std::size(names));
  for (std::size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(desc.options()[i]->long_name(), names[i]);

  // A second registration adds nothing.
  nodara::register_core_options(desc);
  // Boost itself appends a repeated name without complaint, and looking that name up later fails
  // as ambiguous. The unchanged count shows that registration skips names already present.
  EXPECT_EQ(desc.options().size(), std::size(names));

  // No arguments at all, so each value read below is the one a node gets when its user sets
  // nothing.
  const auto vm = parse_options({});
  using command_line::get_arg;
  // Compared with the helper's result and not with a literal, because the default folder depends
  // on the machine and user running the test.
  EXPECT_EQ(get_arg(vm, nodara::arg_data_dir), tools::get_default_data_dir());
  EXPECT_EQ(get_arg(vm, nodara::arg_fixed_difficulty), 0);
  EXPECT_EQ(get_arg(vm, nodara::arg_prep_blocks_threads), 4u);
  EXPECT_EQ(get_arg(vm, nodara::arg_fast_block_sync), 1u);
  EXPECT_EQ(get_arg(vm, nodara::arg_block_sync_size), 0u);
  EXPECT_EQ(get_arg(vm, nodara::arg_check_updates), "notify");
  EXPECT_EQ(get_arg(vm, nodara::arg_max_txpool_weight), 648000000u);
  EXPECT_EQ(get_arg(vm, nodara::arg_block_notify), "");
  // Flags are switches: false until given, whatever default the descriptor
  // names (wispen-blocks names true).
  for (const auto* flag : {&nodara::arg_wispen_blocks, &nodara::arg_test_drop_download, &nodara::arg_testnet_on, &nodara::arg_stagenet_on,
                           &nodara::arg_regtest_on, &nodara::arg_keep_fakechain, &nodara::arg_dns_checkpoints,
                           &nodara::arg_offline, &nodara::arg_disable_dns_checkpoints,
                           &nodara::arg_sync_pruned_blocks, &nodara::arg_prune_blockchain,
                           &nodara::arg_keep_alt_blocks})
    EXPECT_FALSE(get_arg(vm, *flag)) << flag->name;

  // A 128-bit difficulty reads whole.
  EXPECT_EQ(get_arg(parse_options({"--fixed-difficulty=340282366920938463463374607431768211455"}),
                    nodara::arg_fixed_difficulty),
            ~nodara::difficulty_type(0));
}

// Fixes the order in which the groups are joined: the core's own options, the miner's, then two
// database options. The first two groups are registered separately as well, so this test need not
// repeat their names.
TEST(CoreOptions, CoreRegistersTheMinersAndTheDatabasesAfterItsOwn) {
  po::options_description own, miner, all;
  nodara::register_core_options(own);
  nodara::miner::init_options(miner);
  nodara::core::init_options(all);
  // The 2 stands for db-sync-mode and db-salvage. Being an assertion, it also keeps the indexing
  // below within the list.
  ASSERT_EQ(all.options().size(), own.options().size() + miner.options().size() + 2);
  // Runs on through both loops and is not reset, so after them it points at the first database
  // option.
  std::size_t i = 0;
  for (const auto& o : own.options()) EXPECT_EQ(all.options()[i++]->long_name(), o->long_name());
  for (const auto& o : miner.options()) EXPECT_EQ(all.options()[i++]->long_name(), o->long_name());
  EXPECT_EQ(all.options()[i++]->long_name(), "db-sync-mode");
  EXPECT_EQ(all.options()[i++]->long_name(), "db-salvage");

  const auto vm = test_support::parse_options(all, {});
  EXPECT_EQ(command_line::get_arg(vm, nodara::arg_db_sync_mode), "fast:async:250000000bytes");
  EXPECT_NE(all.find("db-sync-mode", false).description().find(
                "Specify sync option, using format [safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|"
                "<nbytes_per_sync>[bytes]]."),
            std::string::npos);
}

// The network's subfolder is added to a directory the user gave as well as to the default one:
// --data-dir=/x with --testnet reads as /x/testnet. Code that reads the option must therefore not
// add the subfolder again.
TEST(CoreOptions, DataDirectoryFollowsTheNetwork) {
  struct dir_case {
    std::vector<std::string> args;
    std::string dir;
  };
  const std::string home = tools::get_default_data_dir();
  const dir_case cases[] = {
      {{}, home},
      {{"--testnet"}, home + "/testnet"},
      {{"--stagenet"}, home + "/stagenet"},
      {{"--regtest"}, home + "/fake"},
      {{"--data-dir=/x"}, "/x"},
      {{"--data-dir=/x", "--testnet"}, "/x/testnet"},
      {{"--data-dir=/x", "--stagenet"}, "/x/stagenet"},
      {{"--data-dir=/x", "--regtest"}, "/x/fake"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(command_line::get_arg(parse_options(c.args), nodara::arg_data_dir), c.dir);
  }

  po::options_description desc;
  nodara::register_core_options(desc);
  // The help text lists the default for each network, since the value depends on other options and
  // a single default would mislead.
  EXPECT_EQ(desc.find("data-dir", false).format_parameter(),
            "arg (=" + home + ", " + home + "/testnet if 'testnet', " + home + "/stagenet if 'stagenet', " + home +
                "/fake if 'regtest')");
}

TEST(CoreOptions, NetworkType) {
  struct net_case {
    std::vector<std::string> args;
    nodara::network_type type;
  };
  const net_case cases[] = {{{}, nodara::MAINNET},
                            {{"--testnet"}, nodara::TESTNET},
                            {{"--stagenet"}, nodara::STAGENET},
                            {{"--regtest"}, nodara::FAKECHAIN}};
  for (const auto& c : cases) EXPECT_EQ(nodara::network_type_from_options(parse_options(c.args)), c.type);

  const std::vector<std::string> refused[] = {{"--testnet", "--stagenet"},
                                              {"--testnet", "--regtest"},
                                              {"--stagenet", "--regtest"},
                                              {"--testnet", "--stagenet", "--regtest"}};
  for (const auto& args : refused) {
    try {
      nodara::network_type_from_options(parse_options(args));
      // An accepted combination throws nothing and would otherwise pass unnoticed. Indexing
      // args[1] is valid because each refused row holds at least two flags.
      ADD_FAILURE() << args[0] << " " << args[1] << " accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "More than one network type argument was specified");
    }
  }
}

TEST(DbSyncModeOption, Grammar) {
  // One accepted text and the settings expected from it. The given field says whether the user set
  // the option: the same default text yields mode 0 when it was not given and mode 2 when it was.
  // In the rows, mode 1 goes with sync, 2 with async and 3 with a safe database.
  struct mode_case {
    const char* text;
    bool given;
    int flags;
    std::uint32_t mode;
    std::uint64_t threshold;
    bool on_blocks;
  };
  // Colons and spaces both separate fields and empty fields are skipped, so "  fast::: sync  "
  // equals fast:sync. A number without a unit counts blocks, and its prefix sets the base: 0x10 is
  // 16 and 010 is 8. With no number the threshold is 1000 for fastest, but 1 for fast:sync and for
  // an empty text.
  const mode_case cases[] = {
      // The default text left at its default leaves the mode to the chain.
      {"fast:async:250000000bytes", false, nodara::DBF_FAST, 0, 250000000, false},
      {"fast:async:250000000bytes", true, nodara::DBF_FAST, 2, 250000000, false},
      // A safe database syncs every write: the other fields are not read.
      {"safe:sync:5blocks", true, nodara::DBF_SAFE, 3, 1, true},
      {"safe:async:0x10", true, nodara::DBF_SAFE, 3, 1, true},
      {"fastest:async", true, nodara::DBF_FASTEST, 2, 1000, true},
      {"fastest", true, nodara::DBF_FASTEST, 2, 1000, true},
      {"fast async 250blocks", true, nodara::DBF_FAST, 2, 250, true},
      {"  fast::: sync  ", true, nodara::DBF_FAST, 1, 1, true},
      {"fast:sync:7", true, nodara::DBF_FAST, 1, 7, true},
      {"fast:async:0x10", true, nodara::DBF_FAST, 2, 16, true},
      {"fast:async:010blocks", true, nodara::DBF_FAST, 2, 8, true},
      {"fast:async:18446744073709551615bytes", true, nodara::DBF_FAST, 2, 18446744073709551615u, false},
      {"", true, nodara::DBF_FAST, 0, 1, true},
      {"   ", true, nodara::DBF_FAST, 0, 1, true},
  };
  for (const auto& c : cases) {
    // The quotes make the empty and the blank text visible in a failure, and the given flag tells
    // apart the two rows that share the default text.
    SCOPED_TRACE(std::string("\"") + c.text + "\" given " + (c.given ? "yes" : "no"));
    nodara::db_sync_settings s{};
    std::string error;
    ASSERT_TRUE(nodara::parse_db_sync_mode(c.text, c.given, s, error)) << error;
    EXPECT_EQ(s.db_flags, c.flags);
    EXPECT_EQ(s.sync_mode, c.mode);
    EXPECT_EQ(s.sync_threshold, c.threshold);
    EXPECT_EQ(s.sync_on_blocks, c.on_blocks);
  }

  // A mistyped field is refused, never read as another mode; the field it
  // names is the first that is wrong.
  const std::pair<const char*, const char*> refused[] = {
      {"fast:async:10kb", "10kb"},
      {"fast:async:blocksx", "blocksx"},
      {"fast:async:blocks", "blocks"},  // no number at all
      {"fast:async:12blocksx", "12blocksx"},
      {"fast:async:1e3", "1e3"},
      {"fast:async:0x10bytes", "0x10bytes"},  // a hexadecimal number swallows the b of a unit
      {"fast:async:-5blocks", "-5blocks"},    // would wrap to 2^64 - 5
      {"fast:async:+5blocks", "+5blocks"},
      {"fast:async:18446744073709551616bytes", "18446744073709551616bytes"},  // would be cut to 2^64 - 1
      {"sfae:sync", "sfae"},
      {"bogus", "bogus"},
      {"anything:sync", "anything"},
      {"fast:other", "other"},
      {"fast:Sync", "Sync"},
      {"safe:nonsense:10kb", "nonsense"},
      {"safe:sync:10kb", "10kb"},
      {"fast:async:1blocks:more", "more"},
  };
  // Fields of a safe mode change nothing in the result but are still checked, so safe:sync:10kb is
  // refused. Matching is case-sensitive, and a fourth field is an error even after three good
  // ones.
  for (const auto& [text, field] : refused) {
    SCOPED_TRACE(text);
    // Whether the user gave the option affects only how a valid text is interpreted; it never
    // excuses a malformed one.
    for (const bool given : {true, false}) {
      nodara::db_sync_settings s{};
      std::string error;
      EXPECT_FALSE(nodara::parse_db_sync_mode(text, given, s, error));
      // The error is the bare field, not a sentence: safe:nonsense:10kb reports nonsense, although
      // 10kb is wrong too.
      EXPECT_EQ(error, field);
    }
  }
}

}  // namespace
