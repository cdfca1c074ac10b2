/*
 * Starts real cores on scratch data directories and checks what start-up settles: the folder and
 * store a network uses, the options and stores it refuses, and what survives a restart. Each test
 * drives a core_harness, whose start passes the options to the core's init and returns its answer.
 * shut_down runs stop and deinit; restart_object does that too, then puts a new core on the same
 * directory, so a chain passes from one core to the next through the files on disk. A log_capture
 * has to exist before the start whose messages it checks.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "nodara_core/core_test_support.h"
#include "file_io_utils.h"
#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "support/chain_fixture.h"
#include "support/log_capture.h"
#include "support/scratch_files.h"
#include "support/test_wallet.h"
#include "support/wait_for.h"

namespace {

namespace fs = boost::filesystem;
using core_test::core_harness;

// LMDB keeps its data in data.mdb, so the file shows that a store was created in this folder. It
// does not show that the store opens or holds a block.
bool has_store(const std::string& folder) { return fs::exists(fs::path(folder) / "data.mdb"); }

TEST(CoreStartup, EachNetworkStartsOnItsOwnFolderAndStopsCleanly) {
  struct network_case {
    std::vector<std::string> flags;
    nodara::network_type type;
    // Relative to the data directory. The main network has none: its store lies in lmdb directly
    // under the data directory, beside the other networks' folders.
    std::string subfolder;
  } cases[] = {
      {{"--regtest"}, nodara::FAKECHAIN, "fake"},
      {{"--testnet", "--offline"}, nodara::TESTNET, "testnet"},
      {{"--stagenet", "--offline"}, nodara::STAGENET, "stagenet"},
      {{"--offline"}, nodara::MAINNET, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subfolder);
    core_harness h;
    // A failed ASSERT leaves the whole test, so the networks after this one are then not tried;
    // the harness destructor still shuts the core down.
    ASSERT_TRUE(h.start(c.flags));
    EXPECT_EQ(h.core->get_nettype(), c.type);
    const std::string folder = (fs::path(h.dir.path()) / c.subfolder).string();
    EXPECT_EQ(fs::path(h.core->get_config_folder()), fs::path(folder));
    EXPECT_EQ(h.core->get_current_blockchain_height(), 1u);  // the genesis block
    EXPECT_TRUE(has_store(folder + "/lmdb"));
    EXPECT_EQ(h.core->get_check_updates_mode(), nodara::update_checker::mode::disabled);  // no DNS

    // After stop and deinit the store is released: another core opens it.
    h.shut_down();
    // restart_object shuts down once more before it drops the old core, so stop and deinit run
    // twice on that object and have to bear it.
    h.restart_object();
    std::vector<std::string> again = c.flags;
    // Without this flag a regtest start removes the earlier chain, and the second start would not
    // be opening the store the first core left.
    again.push_back("--keep-fakechain");
    ASSERT_TRUE(h.start(again));
    EXPECT_EQ(h.core->get_current_blockchain_height(), 1u);
  }
}

// A store that does not close in order (its final sync fails, as on a disk
// gone read-only) makes the core's deinit fail, so that the stop is not
// counted clean; the store is released all the same.
TEST(CoreStartup, StoreThatDoesNotCloseInOrderFailsTheDeinit) {
  core_harness h;
  test_support::failing_store* store = nullptr;
  // Has to come before start, because it replaces the factory the core opens its store with. The
  // factory holds a reference to the local pointer, which stays null until a core opens a store.
  core_test::use_failing_store(h, store);
  ASSERT_TRUE(h.start({"--regtest"}));
  store->fail_syncs(true);
  test_support::log_capture log;
  // Called directly instead of through shut_down, which drops the result of deinit that this test
  // is about.
  h.core->stop();
  EXPECT_FALSE(h.core->deinit());
  EXPECT_TRUE(log.contains("Error closing blockchain db: the sync failed (test)")) << log.text();

  // The new core opens a new failing_store through the same factory. The failure was switched on
  // in the earlier store object only, so this core can close in order, as the last line expects.
  h.restart_object();
  ASSERT_TRUE(h.start({"--regtest", "--keep-fakechain"}));
  EXPECT_EQ(h.core->get_current_blockchain_height(), 1u);
  h.core->stop();
  EXPECT_TRUE(h.core->deinit());
}

// A store holds one network's chain: a store copied into another network's
// folder is refused at the start, naming both genesis blocks and the
// network it is of, and left as it was. The test chain begins with the main
// network's genesis block, so a main network's store serves it.
TEST(CoreStartup, StoreOfAnotherNetworkIsRefusedUnchanged) {
  struct network {
    std::vector<std::string> flags;
    std::string store;  // its store folder under the data directory
  };
  // The test chain needs --keep-fakechain here: a plain --regtest start would remove the copied
  // store and begin a new chain instead of judging the copy.
  const network mainnet{{"--offline"}, "lmdb"}, testnet{{"--testnet", "--offline"}, "testnet/lmdb"},
      stagenet{{"--stagenet", "--offline"}, "stagenet/lmdb"}, regtest{{"--regtest", "--keep-fakechain"}, "fake/lmdb"};
  const struct {
    const char* name;
    // The core started with made_by creates the store; a second core, started with opened_by in
    // the same data directory, then meets the copy in its own folder.
    network made_by, opened_by;
    const char* refusal;  // null: it opens
  } cases[] = {
      {"testnet's under mainnet", testnet, mainnet, "the genesis block of testnet (--testnet), where mainnet begins"},
      {"mainnet's under testnet", mainnet, testnet,
       "the genesis block of mainnet and of the test chain (--regtest), where testnet (--testnet) begins"},
      {"stagenet's under mainnet", stagenet, mainnet, "the genesis block of stagenet (--stagenet), where mainnet"},
      {"testnet's under regtest", testnet, regtest,
       "the genesis block of testnet (--testnet), where the test chain (--regtest) begins"},
      {"mainnet's under regtest", mainnet, regtest, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core_harness h;
    ASSERT_TRUE(h.start(c.made_by.flags));
    // Read while the first core is still open; the hash is needed later, for the expected message
    // or to compare with the chain the second core opens.
    const crypto::hash genesis = h.core->get_block_id_by_height(0);
    // The store must be closed before its file is read, so that the copy is a finished one.
    h.shut_down();
    const fs::path made = fs::path(h.dir.path()) / c.made_by.store;
    const fs::path copy = fs::path(h.dir.path()) / c.opened_by.store;
    fs::create_directories(copy);
    // data.mdb alone is enough: LMDB makes its lock file anew when it opens the folder.
    const std::string bytes = test_support::read_file((made / "data.mdb").string());
    test_support::write_file((copy / "data.mdb").string(), bytes);

    h.restart_object();
    // Begun only after the first core has run. That core generated a genesis block of its own, and
    // its log line would spoil the check below that the second core generated none.
    test_support::log_capture log;
    const bool started = h.start(c.opened_by.flags);
    if (!c.refusal) {
      ASSERT_TRUE(started) << log.text();
      // The same block 0 shows that the copied chain was accepted; both networks begin with this
      // block, so the hash alone does not tell which of the two made it.
      EXPECT_EQ(h.core->get_block_id_by_height(0), genesis);
      continue;
    }
    EXPECT_FALSE(started);
    const std::string id = "<" + lattis::hex::encode_string(&genesis, sizeof(genesis)) + ">";
    EXPECT_TRUE(log.contains("The store in " + copy.string() + " holds another network's chain: its block 0 is " +
                             id + ", " + c.refusal))
        << log.text();
    EXPECT_FALSE(log.contains("generating genesis block")) << log.text();
    // The core lets go of the file before it is read again; equal bytes then show that neither the
    // refusal nor the shutdown wrote to the store.
    h.shut_down();
    EXPECT_EQ(test_support::read_file((copy / "data.mdb").string()), bytes);
  }
}

// Bad option values make init log and return false, while conflicting network flags make it throw.
// In the hexadecimal row the b of "bytes" is itself a hex digit, so the number read is 0x10b and
// the "ytes" left over is no unit.
TEST(CoreStartup, RefusesWhatTheOptionsRefuse) {
  struct refusal {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"db-sync-mode unit", {"--regtest", "--db-sync-mode", "fast:async:10kb"}, "Invalid db sync mode: 10kb"},
      {"db-sync-mode hexadecimal eats the unit", {"--regtest", "--db-sync-mode", "fast:sync:0x10bytes"},
       "Invalid db sync mode: 0x10bytes"},
      // This build's LMDB cannot open a previous snapshot: the store refuses.
      {"salvage unavailable", {"--regtest", "--db-salvage"}, "Error opening database: Database salvage is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    core_harness h;
    test_support::log_capture log;
    // Begins as true so that an init that throws, and so assigns nothing, cannot pass for one that
    // returned false.
    bool started = true;
    EXPECT_NO_THROW(started = h.start(c.args));
    EXPECT_FALSE(started);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }

  // Two network flags are refused before anything is opened.
  core_harness h;
  try {
    h.start({"--testnet", "--stagenet"});
    // Reached only when start returns, whatever it returns: a plain false would fail the test too,
    // since the exception is what is expected.
    ADD_FAILURE() << "two network flags were accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "More than one network type argument was specified");
  }
  EXPECT_FALSE(fs::exists(fs::path(h.dir.path()) / "testnet"));
}

// A valid word takes effect only with DNS: "update" gives mode update with it and disabled
// without. The word itself is checked in both cases, so "sometimes" stops the start even where no
// look-up could follow.
TEST(CoreStartup, CheckUpdatesWordCountsOnlyWithDns) {
  struct mode_case {
    const char* word;
    bool allow_dns;
    bool starts;
    // Compared only when the core starts; in the rows that are refused the value is a filler.
    nodara::update_checker::mode mode;
  } cases[] = {
      {"disabled", true, true, nodara::update_checker::mode::disabled},
      {"notify", true, true, nodara::update_checker::mode::notify},
      {"download", true, true, nodara::update_checker::mode::download},
      {"update", true, true, nodara::update_checker::mode::update},
      {"update", false, true, nodara::update_checker::mode::disabled},
      {"sometimes", true, false, nodara::update_checker::mode::disabled},
      {"sometimes", false, false, nodara::update_checker::mode::disabled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + (c.allow_dns ? " with DNS" : " without DNS"));
    core_harness h;
    test_support::log_capture log;
    // init is called directly so that the row's allow_dns reaches it; start would pass the
    // harness's own flag, which is false here. The data directory therefore has to be given by
    // hand.
    const auto vm = core_test::core_options({"--data-dir", h.dir.path(), "--regtest", "--check-updates", c.word});
    EXPECT_EQ(h.core->init(vm, nullptr, nullptr, c.allow_dns), c.starts);
    if (c.starts) {
      EXPECT_EQ(h.core->get_check_updates_mode(), c.mode);
    } else {
      EXPECT_TRUE(log.contains(std::string("Invalid argument to --check-updates: ") + c.word));
    }
  }
}

// ESC [2J clears a terminal's screen, so a refused word written raw could wipe what an operator is
// reading. Both options carry the sequence, and the last check covers the whole log, whichever of
// them gets there.
TEST(CoreStartup, RefusedWordsReachTheLogEscaped) {
  core_harness h;
  test_support::log_capture log;
  const auto vm = core_test::core_options(
      {"--data-dir", h.dir.path(), "--regtest", "--check-updates", "x\x1b[2Jy", "--db-sync-mode", "fast:sync:1\x1b[2J"});
  EXPECT_FALSE(h.core->init(vm, nullptr, nullptr, true));
  // Only the text before the escape byte is matched, which leaves the form of the escaping open.
  EXPECT_TRUE(log.contains("Invalid db sync mode: 1")) << log.text();
  EXPECT_FALSE(log.contains("\x1b[2J"));
}

TEST(CoreStartup, OldFormatFileRefusesToStart) {
  core_harness h;
  fs::create_directories(fs::path(h.dir.path()) / "fake");
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the core looks for it.
  std::ofstream(h.dir.path() + "/fake/blockchain.bin") << "old";
  test_support::log_capture log;
  EXPECT_FALSE(h.start({"--regtest"}));
  EXPECT_TRUE(log.contains("Found old-style blockchain.bin in "));
  EXPECT_TRUE(log.contains("convert your existing blockchain.bin to the new format."));
  // The old file is noticed before a store is opened, so the refusal leaves no empty new store
  // beside it.
  EXPECT_FALSE(has_store(h.dir.path() + "/fake/lmdb"));
}

// Mines the next block on the core's chain and hands it over as the miner does.
nodara::block mine_one_block(core_harness& h) {
  // The checks in this function are EXPECTs because ASSERT cannot be used in a function that
  // returns a value. After a failure it goes on and returns the block as it stands.
  nodara::block b;
  nodara::difficulty_type diff;
  std::uint64_t height = 0, reward = 0, seed_height = 0;
  crypto::hash seed{};
  const test_support::test_wallet miner;
  EXPECT_TRUE(h.core->get_block_template(b, miner.address(), diff, height, reward, {}, seed_height, seed));
  // The nonce is searched with the core's own proof-of-work function, chain and seed, so a nonce
  // that meets the difficulty here also passes when the core verifies the block. search_nonce
  // writes it into b.
  EXPECT_TRUE(nodara::miner::search_nonce(
      [&](const nodara::block& bl, std::uint64_t ht, const crypto::hash* s, unsigned, crypto::hash& out) {
        const nodara::Blockchain& chain = h.core->get_blockchain_storage();
        return nodara::get_block_pow_hash(chain.pow_hash_function(), &chain, bl, out, ht, s);
      },
      b, diff, height, &seed));
  nodara::block_verification_context bvc;
  EXPECT_TRUE(h.core->handle_block_found(b, bvc));
  EXPECT_TRUE(bvc.m_added_to_main_chain);
  return b;
}

TEST(CoreStartup, FakeChainDataIsRemovedUnlessKept) {
  // In force before the core starts and until the test ends, since both the nonce search and the
  // core's check of the block compute the hash.
  test_support::cheap_pow_hash_scope cheap_pow;
  core_harness h;
  ASSERT_TRUE(h.start({"--regtest"}));
  mine_one_block(h);
  ASSERT_EQ(h.core->get_current_blockchain_height(), 2u);

  h.restart_object();
  // Kept data gives height 2, the genesis block and the mined one. This start has to come before
  // the plain one below, which drops the mined block and is back at 1.
  ASSERT_TRUE(h.start({"--regtest", "--keep-fakechain"}));
  EXPECT_EQ(h.core->get_current_blockchain_height(), 2u);

  h.restart_object();
  ASSERT_TRUE(h.start({"--regtest"}));
  EXPECT_EQ(h.core->get_current_blockchain_height(), 1u);
}

TEST(CoreStartup, NotificationPrograms) {
  test_support::cheap_pow_hash_scope cheap_pow;
  core_harness h;
  // The notification text is split at spaces, and the temporary folder may
  // hold some: the program lives in a folder of the working directory, named
  // by a relative path.
  const test_support::temp_dir programs(".");
  const std::string out = programs / "blocks";
  const std::string script = programs / "block.sh";
  // The block hash put in place of %s arrives as $1. The script must be closed before it is run,
  // as Linux refuses to execute a file still open for writing; the temporary stream sees to that.
  std::ofstream(script) << "#!/bin/sh\necho \"$1\" >> " << out << "\n";
  fs::permissions(script, fs::owner_all);
  test_support::log_capture log;
  // Programs that do not exist are logged and left out; start-up goes on.
  ASSERT_TRUE(h.start({"--regtest", "--block-notify", script + " %s", "--reorg-notify", h.dir / "missing %s",
                       "--block-rate-notify", h.dir / "missing %t"}));
  EXPECT_TRUE(log.contains("Failed to parse reorg notify spec: ")) << log.text();
  EXPECT_TRUE(log.contains("Failed to parse block rate notify spec: "));
  EXPECT_FALSE(log.contains("Failed to parse block notify spec: "));

  // The genesis block was added after the program was registered, so both
  // blocks are announced; each program runs without being waited for, so the
  // two lines may come in either order.
  const nodara::block b = mine_one_block(h);
  const crypto::hash genesis = h.core->get_block_id_by_height(0);
  const crypto::hash id = nodara::get_block_hash(b);
  // A multiset ignores the order but keeps repeats, so a block announced twice would fail the
  // comparison; a set would hide it.
  const std::multiset<std::string> expected{lattis::hex::encode_string(&genesis, sizeof(genesis)),
                                            lattis::hex::encode_string(&id, sizeof(id))};
  // Reads the whole file afresh at each call. It may not exist until the first program has run, so
  // the result of the load is ignored.
  const auto notified_lines = [&] {
    std::string text;
    lattis::file_io::load_file_to_string(out, text);
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  };
  // Waits for at least the expected number, so surplus lines end the wait as well. Its outcome is
  // not checked here: the comparison that follows decides and shows the lines found.
  test_support::wait_for([&] { return notified_lines().size() >= expected.size(); });
  EXPECT_EQ(notified_lines(), expected);
}

TEST(CoreStartup, ObsoleteWispenOptionWarnsOnlyWhenGiven) {
  for (const bool given : {false, true}) {
    core_harness h;
    test_support::log_capture log;
    std::vector<std::string> args{"--regtest"};
    if (given) args.push_back("--wispen-blocks");
    ASSERT_TRUE(h.start(args));
    EXPECT_EQ(log.contains("wispen-blocks is obsolete, it is now default"), given);
  }
}

TEST(CoreStartup, CommandLineSettings) {
  test_support::cheap_pow_hash_scope cheap_pow;
  core_harness h;
  ASSERT_TRUE(h.start({"--regtest", "--test-drop-download-height", "100", "--test-drop-download",
                       "--block-sync-size", "5000"}));
  EXPECT_FALSE(h.core->keeps_downloaded_blocks());
  EXPECT_EQ(h.core->get_start_time(), lattis::wall_time_t());

  // Downloads are kept up to the drop height (0: no limit).
  const auto kept_at = [&](std::uint64_t drop_height) {
    h.core->set_drop_download_height(drop_height);
    return h.core->below_drop_download_height();
  };
  EXPECT_TRUE(kept_at(100));
  mine_one_block(h);  // chain height 2
  // The limit is inclusive: at chain height 2 a drop height of 2 still keeps downloads, while 1
  // does not.
  EXPECT_TRUE(kept_at(2));
  EXPECT_FALSE(kept_at(1));
  EXPECT_TRUE(kept_at(0));
}

TEST(CoreStartup, PruningAtStartUp) {
  core_harness h;
  test_support::log_capture log;
  ASSERT_TRUE(h.start({"--regtest", "--prune-blockchain"}));
  EXPECT_TRUE(log.contains("Pruning blockchain..."));
  // A seed of 0 means a chain that is not pruned. The value is read now because the restart
  // destroys this core.
  const std::uint32_t seed = h.core->get_blockchain_pruning_seed();
  EXPECT_NE(seed, 0u);

  // Pruned already: one incremental step, the seed kept.
  h.restart_object();
  // --keep-fakechain leaves the pruned store in place; without it this start would prune a new
  // chain and say nothing about a second run on a pruned one.
  ASSERT_TRUE(h.start({"--regtest", "--keep-fakechain", "--prune-blockchain"}));
  EXPECT_EQ(h.core->get_blockchain_pruning_seed(), seed);
}

}  // namespace
