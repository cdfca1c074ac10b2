#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_blockchain_db.h"
#include "nodara_basic/hard_fork_tables.h"
#include "nodara_basic/hardfork/hardfork.h"
#include "support/log_capture.h"
#include "support/seeded_random.h"
#include "support/test_clock.h"
#include "support/patience.h"

namespace {

using nodara::HardFork;
using nodara::hard_fork_entry;
using test_support::fake_blockchain_db;

constexpr std::uint64_t NONE = std::numeric_limits<std::uint64_t>::max();

// Reaches the internal steps, holding the lock they need as the tracker's
// own operations do.
class hard_fork_probe : public HardFork {
 public:
  using HardFork::HardFork;
  using HardFork::get_block_version;
  std::uint8_t get_effective_vote(std::uint8_t vote) const {
    lattis::scoped_lock lock(steps_lock());
    return HardFork::get_effective_vote(vote);
  }
  std::uint32_t get_voted_fork_index(std::uint64_t height) const {
    lattis::scoped_lock lock(steps_lock());
    return HardFork::get_voted_fork_index(height);
  }
};

struct compiled_table {
  const char* network;
  const hard_fork_entry* rows;
  std::size_t count;
  std::uint64_t version_1_till_height;
};
const compiled_table COMPILED[] = {
    {"main", nodara::mainnet_fork_table, nodara::mainnet_fork_table_rows, nodara::mainnet_version_1_till_height},
    {"test", nodara::testnet_fork_table, nodara::testnet_fork_table_rows, nodara::testnet_version_1_till_height},
    {"stage", nodara::stagenet_fork_table, nodara::stagenet_fork_table_rows, nodara::stagenet_version_1_till_height},
};

void add_compiled(HardFork& hf, const compiled_table& table) {
  for (std::size_t i = 0; i < table.count; ++i) {
    const hard_fork_entry& row = table.rows[i];
    ASSERT_TRUE(hf.add_fork(row.version, row.height, row.threshold, row.time)) << table.network << " row " << i;
  }
}

// The votes the window holds for each exact version, through the public
// report (votes for v or later, minus those for v + 1 or later).
std::vector<std::uint32_t> votes_by_version(const HardFork& hf) {
  std::vector<std::uint32_t> at_least(257, 0), exact(256);
  std::uint32_t window, threshold;
  std::uint64_t earliest;
  std::uint8_t voting;
  for (unsigned v = 0; v < 256; ++v) hf.get_voting_info(static_cast<std::uint8_t>(v), window, at_least[v], threshold, earliest, voting);
  for (unsigned v = 0; v < 256; ++v) exact[v] = at_least[v] - at_least[v + 1];
  return exact;
}

std::uint32_t window_length(const HardFork& hf) {
  std::uint32_t window, votes, threshold;
  std::uint64_t earliest;
  std::uint8_t voting;
  hf.get_voting_info(1, window, votes, threshold, earliest, voting);
  return window;
}

// A table where votes matter: version 2 from height 2 once half of a 4-block
// window votes for it, version 3 from height 6 once the whole window does.
constexpr std::uint64_t VOTING_WINDOW = 4;
void add_voting_table(HardFork& hf) {
  ASSERT_TRUE(hf.add_fork(1, 0, 0, 0));
  ASSERT_TRUE(hf.add_fork(2, 2, 50, 1));
  ASSERT_TRUE(hf.add_fork(3, 6, 100, 2));
}

struct voting_block {
  std::uint8_t major, minor;
  std::uint8_t version_after;  // the fork in force once it is added
};
// Blocks 0 to 7 of a chain that votes its way through both forks.
const voting_block VOTING_CHAIN[] = {
    {1, 1, 1},  // window 1            : nothing yet
    {1, 2, 1},  // 1 2                 : one vote for 2, two needed
    {1, 2, 2},  // 1 2 2               : two votes, height 3 >= 2
    {2, 3, 2},  // 1 2 2 3             : version 3 needs four votes
    {2, 3, 2},  // 2 2 3 3             : the vote of block 0 left
    {2, 3, 2},  // 2 3 3 3
    {2, 3, 3},  // 3 3 3 3             : four votes at height 7 >= 6
    {3, 5, 3},  // 3 3 3 3             : a vote above the table counts for 3
};

struct voting_fixture {
  fake_blockchain_db db;
  hard_fork_probe hf{db, 1, 0, nodara::HARD_FORK_LIKELY_FORKED_DELAY, nodara::HARD_FORK_UPDATE_NEEDED_DELAY,
                     VOTING_WINDOW, 50};
  voting_fixture() {
    add_voting_table(hf);
    hf.init();
    db.set_hard_fork(&hf);
  }
  // Grows the chain to its first `n` blocks.
  void add_chain(std::size_t n) {
    for (std::size_t i = db.height(); i < n; ++i)
      ASSERT_TRUE(db.add_block(VOTING_CHAIN[i].major, VOTING_CHAIN[i].minor)) << i;
  }
};

// --- construction and the table -----------------------------------------------------

TEST(HardFork, ConstructorRefusesBadParameters) {
  fake_blockchain_db db;
  auto thrown = [&db](std::uint64_t window, std::uint8_t threshold) -> std::string {
    try {
      HardFork hf(db, 1, 0, 1, 1, window, threshold);
    } catch (const char* text) {
      return text;
    }
    return "";
  };
  EXPECT_EQ(thrown(0, 101), "window_size needs to be strictly positive");
  EXPECT_EQ(thrown(0, 50), "window_size needs to be strictly positive");
  EXPECT_EQ(thrown(1, 101), "default_threshold_percent needs to be between 0 and 100");
  EXPECT_EQ(thrown(1, 255), "default_threshold_percent needs to be between 0 and 100");
  EXPECT_EQ(thrown(1, 100), "");
  EXPECT_EQ(thrown(NONE, 0), "");
}

TEST(HardFork, AddForkKeepsTheTableStrictlyIncreasing) {
  fake_blockchain_db db;
  HardFork hf(db);
  ASSERT_TRUE(hf.add_fork(3, 100, 10, -5));  // times are signed
  struct Case {
    const char* name;
    std::uint8_t version;
    std::uint64_t height;
    std::uint8_t threshold;
    std::int64_t time;
    bool accepted;
  };
  const Case cases[] = {
      {"version 0", 0, 200, 0, 10, false},       {"same version", 3, 200, 0, 10, false},
      {"lower version", 2, 200, 0, 10, false},   {"same height", 4, 100, 0, 10, false},
      {"same time", 4, 200, 0, -5, false},       {"earlier time", 4, 200, 0, -6, false},
      {"threshold 101", 4, 200, 101, 10, false}, {"threshold 100", 4, 200, 100, 10, true},
      {"next", 5, 201, 0, 11, true},
  };
  // The table as its queries show it: the earliest height of every version.
  auto table_of = [&hf] {
    std::vector<std::uint64_t> heights;
    for (unsigned v = 0; v < 256; ++v) heights.push_back(hf.get_earliest_ideal_height_for_version(std::uint8_t(v)));
    return heights;
  };
  for (const Case& c : cases) {
    const std::vector<std::uint64_t> before = table_of();
    EXPECT_EQ(hf.add_fork(c.version, c.height, c.threshold, c.time), c.accepted) << c.name;
    EXPECT_EQ(table_of() == before, !c.accepted) << c.name;
  }
  EXPECT_EQ(hf.get_ideal_version(), 5);
  EXPECT_EQ(hf.get_earliest_ideal_height_for_version(4), 200u);
  // The short form takes the default threshold (80, accepted).
  EXPECT_TRUE(hf.add_fork(6, 300, 12));
  EXPECT_FALSE(hf.add_fork(7, 300, 13));
}

TEST(HardFork, CompiledTables) {
  for (const compiled_table& table : COMPILED) {
    ASSERT_EQ(table.count, 16u) << table.network;
    for (std::size_t i = 0; i < table.count; ++i) {
      EXPECT_EQ(table.rows[i].version, i + 1) << table.network;
      EXPECT_EQ(table.rows[i].threshold, 0) << table.network;
    }
    EXPECT_EQ(table.rows[0].height, 1u);
    EXPECT_EQ(table.rows[0].time, 1341378000);
    // Version-1 blocks end right below the version-2 fork (the stage
    // network keeps the base version from height 0 instead).
    if (table.version_1_till_height != 0) {
      EXPECT_EQ(table.version_1_till_height + 1, table.rows[1].height);
    }
    fake_blockchain_db db;
    HardFork hf(db, 1, table.version_1_till_height);
    add_compiled(hf, table);  // also checks the rows strictly increase
  }
  EXPECT_EQ(nodara::mainnet_fork_table[15].height, 2689608u);
  EXPECT_EQ(nodara::mainnet_fork_table[15].time, 1656629118);
  EXPECT_EQ(nodara::testnet_fork_table[15].height, 1983520u);
  EXPECT_EQ(nodara::testnet_fork_table[15].time, 1652813400);
  EXPECT_EQ(nodara::stagenet_fork_table[15].height, 1151720u);
  EXPECT_EQ(nodara::stagenet_fork_table[7].height, 176456u);
}

// With every threshold 0 the fork in force at a height is the highest entry
// whose height is reached, whatever the window holds.
TEST(HardFork, CompiledTablesForkByHeightAlone) {
  std::mt19937_64 rng = test_support::seeded_rng("HardFork.CompiledTablesForkByHeightAlone");
  for (const compiled_table& table : COMPILED) {
    fake_blockchain_db db;
    hard_fork_probe hf(db, 1, table.version_1_till_height);
    add_compiled(hf, table);
    hf.init();
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(hf.add(1, static_cast<std::uint8_t>(1 + rng() % 255), 0));
    std::vector<std::uint64_t> heights = {0, NONE};
    for (std::size_t i = 0; i < table.count; ++i)
      for (std::uint64_t h : {table.rows[i].height - 1, table.rows[i].height, table.rows[i].height + 1})
        heights.push_back(h);
    for (std::uint64_t h : heights) {
      std::uint8_t expected = 1;
      std::uint32_t expected_index = 0;
      for (std::size_t i = 0; i < table.count; ++i)
        if (table.rows[i].height <= h) expected = table.rows[i].version, expected_index = static_cast<std::uint32_t>(i);
      EXPECT_EQ(hf.get_voted_fork_index(h), expected_index) << table.network << " " << h;
      EXPECT_EQ(hf.get_ideal_version_for_height(h), expected) << table.network << " " << h;
      nodara::block b;
      b.major_version = expected;
      b.minor_version = expected;
      EXPECT_TRUE(hf.check_for_height(b, h)) << table.network << " " << h;
      b.major_version = static_cast<std::uint8_t>(expected + 1);
      EXPECT_FALSE(hf.check_for_height(b, h)) << table.network << " " << h;
    }
  }
}

// --- votes, checks and adding blocks --------------------------------------------

TEST(HardFork, VotesMoveTheForkThroughTheWindow) {
  voting_fixture f;
  for (std::size_t i = 0; i < std::size(VOTING_CHAIN); ++i) {
    ASSERT_TRUE(f.db.add_block(VOTING_CHAIN[i].major, VOTING_CHAIN[i].minor)) << i;
    EXPECT_EQ(f.hf.get_current_version(), VOTING_CHAIN[i].version_after) << "after block " << i;
  }
  // Each block's record is the fork in force when it was added.
  const std::map<std::uint64_t, std::uint8_t> recorded = {{0, 1}, {1, 1}, {2, 1}, {3, 2},
                                                          {4, 2}, {5, 2}, {6, 2}, {7, 3}};
  EXPECT_EQ(f.db.versions(), recorded);
  std::uint32_t window, votes, threshold;
  std::uint64_t earliest;
  std::uint8_t voting;
  EXPECT_TRUE(f.hf.get_voting_info(3, window, votes, threshold, earliest, voting));
  EXPECT_EQ(window, 4u);
  EXPECT_EQ(votes, 4u);
  EXPECT_EQ(threshold, 4u);  // of the fork in force: 100% of 4
  EXPECT_EQ(earliest, 6u);
  EXPECT_EQ(voting, 3);
  EXPECT_FALSE(f.hf.get_voting_info(4, window, votes, threshold, earliest, voting));
  EXPECT_EQ(earliest, NONE);
}

TEST(HardFork, VoteThresholdIsRoundedUp) {
  // 3 of a 5-block window for 50%: ceil(2.5).
  fake_blockchain_db db;
  HardFork hf(db, 1, 0, 1, 1, 5, 50);
  ASSERT_TRUE(hf.add_fork(1, 0, 0));
  ASSERT_TRUE(hf.add_fork(2, 1, 1));
  hf.init();
  db.set_hard_fork(&hf);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(db.add_block(1, 2));
  EXPECT_EQ(hf.get_current_version(), 1);
  ASSERT_TRUE(db.add_block(1, 2));
  EXPECT_EQ(hf.get_current_version(), 2);
}

// A tracker at version 1 whose window only collects votes: the second fork
// (the table's last version) is far away and needs every vote.
struct collecting_fixture {
  fake_blockchain_db db;
  hard_fork_probe hf;
  collecting_fixture(std::uint64_t window, std::uint8_t last_version) : hf(db, 1, 0, 1, 1, window, 100) {
    hf.add_fork(1, 0, 0, 0);
    hf.add_fork(last_version, 1000, 100, 1);
    hf.init();
    db.set_hard_fork(&hf);
  }
};

TEST(HardFork, ZeroVotesForOneAndHighVotesAreCapped) {
  collecting_fixture f(10, 16);
  fake_blockchain_db& db = f.db;
  hard_fork_probe& hf = f.hf;
  EXPECT_EQ(hf.get_effective_vote(200), 16);
  EXPECT_EQ(hf.get_effective_vote(16), 16);
  EXPECT_EQ(hf.get_effective_vote(0), 0);
  ASSERT_TRUE(db.add_block(1, 200));
  ASSERT_TRUE(db.add_block(1, 0));
  const std::vector<std::uint32_t> votes = votes_by_version(hf);
  EXPECT_EQ(votes[16], 1u);
  EXPECT_EQ(votes[1], 1u);
  EXPECT_EQ(votes[0], 0u);
  EXPECT_EQ(votes[200], 0u);
}

TEST(HardFork, CheckWantsTheCurrentVersionAndAVoteAtLeastAsHigh) {
  voting_fixture f;
  struct Case {
    std::uint8_t major, minor;
    bool at_1, at_2;
  };
  const Case cases[] = {
      {1, 1, true, false}, {1, 0, true, false},  {1, 255, true, false}, {2, 2, false, true},
      {2, 1, false, false}, {2, 0, false, false}, {3, 3, false, false}, {0, 1, false, false},
  };
  for (const Case& c : cases) {
    nodara::block b;
    b.major_version = c.major;
    b.minor_version = c.minor;
    EXPECT_EQ(f.hf.check(b), c.at_1) << int(c.major) << "/" << int(c.minor);
  }
  f.add_chain(3);
  ASSERT_EQ(f.hf.get_current_version(), 2);
  for (const Case& c : cases) {
    nodara::block b;
    b.major_version = c.major;
    b.minor_version = c.minor;
    EXPECT_EQ(f.hf.check(b), c.at_2) << int(c.major) << "/" << int(c.minor);
  }
}

TEST(HardFork, AlternativeBlocksAreCheckedAgainstTheForkVotedAtTheirHeight) {
  voting_fixture f;
  f.add_chain(2);  // one vote for 2 in the window: not enough anywhere
  nodara::block two;
  two.major_version = 2;
  two.minor_version = 2;
  EXPECT_FALSE(f.hf.check_for_height(two, 5));
  f.add_chain(3);  // two votes: version 2 from height 2 on
  EXPECT_FALSE(f.hf.check_for_height(two, 1));
  EXPECT_TRUE(f.hf.check_for_height(two, 2));
  EXPECT_TRUE(f.hf.check_for_height(two, 100));
}

TEST(HardFork, MismatchedBlockIsRefusedAndChangesNothing) {
  voting_fixture f;
  f.add_chain(3);
  const std::size_t writes = f.db.version_writes();
  const std::vector<std::uint32_t> votes = votes_by_version(f.hf);
  EXPECT_FALSE(f.hf.add(1, 1, 3));  // the fork in force is 2
  EXPECT_FALSE(f.hf.add(2, 1, 3));  // vote below it
  EXPECT_FALSE(f.hf.add(3, 3, 3));
  EXPECT_EQ(f.db.version_writes(), writes);
  EXPECT_EQ(votes_by_version(f.hf), votes);
  EXPECT_EQ(f.hf.get_current_version(), 2);
}

TEST(HardFork, WindowSlidesOnceFull) {
  collecting_fixture f(4, 9);
  fake_blockchain_db& db = f.db;
  hard_fork_probe& hf = f.hf;
  ASSERT_TRUE(db.add_block(1, 0));  // votes 1
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db.add_block(1, 5));
  EXPECT_EQ(window_length(hf), 4u);
  EXPECT_EQ(votes_by_version(hf)[1], 1u);
  ASSERT_TRUE(db.add_block(1, 5));
  EXPECT_EQ(window_length(hf), 4u);
  EXPECT_EQ(votes_by_version(hf)[1], 0u);
  EXPECT_EQ(votes_by_version(hf)[5], 4u);
}

// --- queries ---------------------------------------------------------------------------

TEST(HardFork, StateAgainstTheClock) {
  fake_blockchain_db db;
  HardFork single(db);
  single.init();  // the base entry only
  for (std::int64_t t : {std::numeric_limits<std::int64_t>::min(), std::int64_t(0), std::numeric_limits<std::int64_t>::max()})
    EXPECT_EQ(single.get_state(t), HardFork::ready) << t;

  HardFork main(db);
  add_compiled(main, COMPILED[0]);
  main.init();
  const std::int64_t last = nodara::mainnet_fork_table[15].time;
  struct Case {
    std::int64_t t;
    HardFork::fork_state state;
  };
  const Case cases[] = {
      {std::numeric_limits<std::int64_t>::min(), HardFork::ready},
      {last, HardFork::ready},
      {last + 15778800 - 1, HardFork::ready},
      {last + 15778800, HardFork::update_needed},
      {last + 31557600 - 1, HardFork::update_needed},
      {last + 31557600, HardFork::likely_forked},
      {std::numeric_limits<std::int64_t>::max(), HardFork::likely_forked},
  };
  for (const Case& c : cases) EXPECT_EQ(main.get_state(c.t), c.state) << c.t;

  // Delays that reach past the end of 64 bits from the last time.
  HardFork far(db, 1, 0, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() - 1);
  add_compiled(far, COMPILED[0]);
  EXPECT_EQ(far.get_state(std::numeric_limits<std::int64_t>::max()), HardFork::ready);
  EXPECT_EQ(far.get_state(std::numeric_limits<std::int64_t>::min()), HardFork::ready);
}

TEST(HardFork, StateWithoutArgumentReadsTheClock) {
  fake_blockchain_db db;
  HardFork hf(db);
  add_compiled(hf, COMPILED[0]);
  hf.init();
  {
    lattis::scoped_test_clock clock(test_support::wall_at(nodara::mainnet_fork_table[15].time + 15778800));
    EXPECT_EQ(hf.get_state(), HardFork::update_needed);
  }
  EXPECT_EQ(hf.get_state(), hf.get_state(static_cast<std::int64_t>(std::time(nullptr))));
}

TEST(HardFork, VersionAtHeight) {
  voting_fixture f;
  f.add_chain(4);
  EXPECT_EQ(f.hf.get_version_at_height(5), 255);
  EXPECT_EQ(f.hf.get_version_at_height(NONE), 255);
  EXPECT_EQ(f.hf.get_version_at_height(4), 2);  // the chain height: the fork in force
  EXPECT_EQ(f.hf.get_version_at_height(3), 2);
  EXPECT_EQ(f.hf.get_version_at_height(2), 1);
  EXPECT_EQ(f.hf.get_version_at_height(0), 1);
}

TEST(HardFork, EarliestIdealHeight) {
  fake_blockchain_db db;
  HardFork hf(db);
  EXPECT_EQ(hf.get_earliest_ideal_height_for_version(0), NONE);  // empty table
  add_compiled(hf, COMPILED[0]);
  const std::pair<std::uint8_t, std::uint64_t> cases[] = {{0, 1},        {1, 1},        {2, 1009827},
                                                          {15, 2688888}, {16, 2689608}, {17, NONE},
                                                          {255, NONE}};
  for (const auto& c : cases) EXPECT_EQ(hf.get_earliest_ideal_height_for_version(c.first), c.second) << int(c.first);
  HardFork gapped(db);
  ASSERT_TRUE(gapped.add_fork(2, 1, 0, 0));
  ASSERT_TRUE(gapped.add_fork(7, 50, 0, 1));
  EXPECT_EQ(gapped.get_earliest_ideal_height_for_version(5), 50u);
  EXPECT_EQ(gapped.get_earliest_ideal_height_for_version(1), 1u);
}

TEST(HardFork, NextVersionByChainHeight) {
  // The base version is 2 here so that it differs from the first entry.
  fake_blockchain_db db;
  HardFork hf(db, 2);
  ASSERT_TRUE(hf.add_fork(1, 1, 0, 0));
  ASSERT_TRUE(hf.add_fork(3, 5, 0, 1));
  ASSERT_TRUE(hf.add_fork(7, 9, 0, 2));
  const std::uint8_t expected[] = {2, 3, 3, 3, 3, 7, 7, 7, 7, 7, 7, 7};
  for (std::size_t height = 0; height < std::size(expected); ++height) {
    EXPECT_EQ(hf.get_next_version(), expected[height]) << "chain height " << height;
    db.preload_block(1, 1, 1);
  }
}

TEST(HardFork, IdealVersionNeverConsultsTheFirstEntry) {
  fake_blockchain_db db;
  HardFork hf(db, 1);
  ASSERT_TRUE(hf.add_fork(4, 0, 0, 0));
  ASSERT_TRUE(hf.add_fork(6, 10, 0, 1));
  for (std::uint64_t h : {0, 5, 9}) EXPECT_EQ(hf.get_ideal_version_for_height(h), 1) << h;
  for (std::uint64_t h : {std::uint64_t(10), std::uint64_t(11), NONE}) EXPECT_EQ(hf.get_ideal_version_for_height(h), 6) << h;
  EXPECT_EQ(hf.get_ideal_version(), 6);
}

TEST(HardFork, BlockVersionBeforeAndAfterTheBaseRun) {
  fake_blockchain_db db;
  hard_fork_probe hf(db, 1, 3);
  for (int i = 0; i < 6; ++i) db.preload_block(static_cast<std::uint8_t>(7 + i), 0, 1);
  EXPECT_EQ(hf.get_block_version(0), 1);
  EXPECT_EQ(hf.get_block_version(3), 1);
  EXPECT_EQ(hf.get_block_version(4), 11);
  EXPECT_EQ(hf.get_block_version(5), 12);
}

// --- start-up, rescans, pops and reorganisations --------------------------------------

TEST(HardFork, InitWithAnEmptyTableUsesTheBaseVersion) {
  fake_blockchain_db db;
  HardFork hf(db, 5);
  hf.init();
  EXPECT_EQ(hf.get_current_version(), 5);
  EXPECT_EQ(hf.get_ideal_version(), 5);
  EXPECT_EQ(hf.get_earliest_ideal_height_for_version(5), 0u);
  EXPECT_EQ(window_length(hf), 0u);
}

// A tracker started on a stored chain ends where the tracker that saw the
// chain grow ended, whether the chain is shorter or longer than the window.
TEST(HardFork, InitRescansTheStoredChain) {
  for (std::size_t length : {std::size_t(3), std::size_t(7), std::size_t(8)}) {
    voting_fixture grown;
    grown.add_chain(length);
    hard_fork_probe restarted(grown.db, 1, 0, nodara::HARD_FORK_LIKELY_FORKED_DELAY,
                              nodara::HARD_FORK_UPDATE_NEEDED_DELAY, VOTING_WINDOW, 50);
    add_voting_table(restarted);
    const std::size_t reads_before = grown.db.read_txns_started();
    restarted.init();
    EXPECT_EQ(restarted.get_current_version(), grown.hf.get_current_version()) << length;
    EXPECT_EQ(votes_by_version(restarted), votes_by_version(grown.hf)) << length;
    EXPECT_GT(grown.db.read_txns_started(), reads_before);
    EXPECT_EQ(grown.db.read_txns_open(), 0u);
  }
}

TEST(HardFork, RescanTakesTheRecordedTopVersionThenTheVotes) {
  struct Case {
    const char* name;
    std::uint8_t recorded_top;
    std::uint8_t vote;
    std::uint8_t expected;
  };
  const Case cases[] = {
      {"recorded version kept", 2, 1, 2},
      {"version missing from the table: the last entry", 9, 1, 3},
      {"votes lift the recorded version", 1, 2, 2},
      {"recorded above what the votes give", 3, 1, 3},
  };
  for (const Case& c : cases) {
    fake_blockchain_db db;
    for (int i = 0; i < 3; ++i) db.preload_block(1, c.vote, c.recorded_top);
    HardFork hf(db, 1, 0, 1, 1, VOTING_WINDOW, 50);
    add_voting_table(hf);
    hf.init();
    EXPECT_EQ(hf.get_current_version(), c.expected) << c.name;
  }
}

TEST(HardFork, RescanRangesAndReadTransactions) {
  voting_fixture f;
  f.add_chain(5);
  EXPECT_FALSE(f.hf.rescan_from_chain_height(0));
  EXPECT_FALSE(f.hf.rescan_from_block_height(5));
  EXPECT_EQ(f.db.read_txns_open(), 0u);
  // No sliding: a rescan from height 0 holds all five votes.
  EXPECT_TRUE(f.hf.rescan_from_block_height(0));
  EXPECT_EQ(window_length(f.hf), 5u);
  EXPECT_TRUE(f.hf.rescan_from_chain_height(5));  // the top block only
  EXPECT_EQ(window_length(f.hf), 1u);
  EXPECT_EQ(f.hf.get_current_version(), 2);
  // A read transaction the caller holds is left to the caller.
  ASSERT_TRUE(f.db.block_rtxn_start());
  EXPECT_TRUE(f.hf.rescan_from_block_height(1));
  EXPECT_EQ(f.db.read_txns_open(), 1u);
  f.db.block_rtxn_stop();
}

TEST(HardFork, DatabaseErrorsPassThroughAndReleaseLockAndReadTransaction) {
  voting_fixture f;
  f.add_chain(5);
  f.db.forget_version(4);
  EXPECT_THROW(f.hf.rescan_from_block_height(2), nodara::DB_ERROR);
  EXPECT_EQ(f.db.read_txns_open(), 0u);
  EXPECT_THROW(f.hf.get_version_at_height(4), nodara::DB_ERROR);
  // Another thread gets the lock: it was released on the way out.
  auto other = std::async(std::launch::async, [&f] { return f.hf.get_ideal_version(); });
  ASSERT_EQ(other.wait_for(test_support::PATIENCE), std::future_status::ready);
  EXPECT_EQ(other.get(), 3);
}

TEST(HardFork, PoppingZeroBlocksThrowsBeforeAnyChange) {
  voting_fixture f;
  f.add_chain(7);
  const std::vector<std::uint32_t> votes = votes_by_version(f.hf);
  test_support::log_capture log;
  try {
    f.hf.on_block_popped(0);
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "nblocks must be greater than 0");
  }
  EXPECT_TRUE(log.contains("nblocks must be greater than 0"));
  EXPECT_EQ(votes_by_version(f.hf), votes);
  EXPECT_EQ(f.hf.get_current_version(), 3);
}

TEST(HardFork, PoppedBlocksSetTheForkByHeightAndKeepTheWindowLength) {
  voting_fixture f;
  f.add_chain(8);
  ASSERT_EQ(f.hf.get_current_version(), 3);
  f.db.remove_top_blocks(3);  // chain height 5
  f.hf.on_block_popped(3);
  EXPECT_EQ(f.hf.get_current_version(), 2);
  EXPECT_EQ(window_length(f.hf), VOTING_WINDOW);
  // Back to height 1: below version 2's height.
  f.db.remove_top_blocks(4);
  f.hf.on_block_popped(4);
  EXPECT_EQ(f.hf.get_current_version(), 1);
  EXPECT_EQ(window_length(f.hf), VOTING_WINDOW);
}

// After popping, the chain reorganises from its new height: the tracker then
// matches a tracker that saw only the remaining blocks.
TEST(HardFork, ReorganisationAfterPoppingMatchesTheShorterChain) {
  for (std::size_t keep = 1; keep < std::size(VOTING_CHAIN); ++keep) {
    voting_fixture f;
    f.add_chain(std::size(VOTING_CHAIN));
    f.db.remove_top_blocks(std::size(VOTING_CHAIN) - keep);
    f.hf.on_block_popped(std::size(VOTING_CHAIN) - keep);
    ASSERT_TRUE(f.hf.reorganize_from_chain_height(keep)) << keep;
    voting_fixture shorter;
    shorter.add_chain(keep);
    EXPECT_EQ(f.hf.get_current_version(), shorter.hf.get_current_version()) << keep;
    EXPECT_EQ(votes_by_version(f.hf), votes_by_version(shorter.hf)) << keep;
  }
}

// A reorganisation from any height re-applies the blocks above it: their
// records come back and the state is that of the chain grown block by block.
TEST(HardFork, ReorganisationReappliesTheBlocksAbove) {
  for (std::uint64_t from = 0; from + 1 < std::size(VOTING_CHAIN); ++from) {
    voting_fixture f;
    f.add_chain(std::size(VOTING_CHAIN));
    const auto recorded = f.db.versions();
    for (std::uint64_t h = from + 1; h < std::size(VOTING_CHAIN); ++h) f.db.set_hard_fork_version(h, 77);
    ASSERT_TRUE(f.hf.reorganize_from_block_height(from)) << from;
    EXPECT_EQ(f.db.versions(), recorded) << from;
    EXPECT_EQ(f.hf.get_current_version(), 3) << from;
    EXPECT_EQ(window_length(f.hf), VOTING_WINDOW) << from;
    EXPECT_EQ(votes_by_version(f.hf)[3], 4u) << from;
  }
}

TEST(HardFork, ReorganisationBatches) {
  voting_fixture f;
  f.add_chain(6);
  EXPECT_FALSE(f.hf.reorganize_from_chain_height(0));
  EXPECT_FALSE(f.hf.reorganize_from_block_height(6));
  EXPECT_EQ(f.db.batches_committed(), 0u);
  EXPECT_FALSE(f.db.batch_active());
  // Its own batch is committed.
  EXPECT_TRUE(f.hf.reorganize_from_block_height(2));
  EXPECT_EQ(f.db.batches_committed(), 1u);
  EXPECT_FALSE(f.db.batch_active());
  // A batch the caller opened is left open.
  f.db.open_outer_batch();
  EXPECT_TRUE(f.hf.reorganize_from_block_height(2));
  EXPECT_EQ(f.db.batches_committed(), 1u);
  EXPECT_TRUE(f.db.batch_active());
}

// --- threads -------------------------------------------------------------------------------

// Readers query while one thread grows the chain, pops blocks and
// reorganises; every answer is self-consistent (the window and the counters
// agree, versions never go past the table) and the end state matches the chain.
TEST(HardForkConcurrency, QueriesWhileTheChainGrowsPopsAndReorganises) {
  fake_blockchain_db db;
  const std::uint64_t window = 16;
  HardFork hf(db, 1, 0, 100, 50, window, 0);
  ASSERT_TRUE(hf.add_fork(1, 0, 0, 0));
  ASSERT_TRUE(hf.add_fork(2, 40, 0, 1000));
  ASSERT_TRUE(hf.add_fork(3, 120, 0, 2000));
  hf.init();
  db.set_hard_fork(&hf);

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> bad{0};
  auto reader = [&](unsigned seed) {
    std::mt19937_64 rng(seed);
    while (!done.load()) try {
      std::uint32_t w, votes, threshold;
      std::uint64_t earliest;
      std::uint8_t voting;
      hf.get_voting_info(0, w, votes, threshold, earliest, voting);
      if (votes != w || w > window || voting != 3) ++bad;
      const std::uint8_t current = hf.get_current_version();
      if (current < 1 || current > 3) ++bad;
      nodara::block b;
      b.major_version = current;
      b.minor_version = current;
      hf.check(b);
      hf.check_for_height(b, rng() % 300);
      const std::uint8_t at = hf.get_version_at_height(rng() % 300);
      if (at != 255 && (at < 1 || at > 3)) ++bad;
      hf.get_next_version();
      hf.get_state(static_cast<std::int64_t>(rng() % 4000));
      hf.get_ideal_version_for_height(rng() % 300);
      hf.get_earliest_ideal_height_for_version(static_cast<std::uint8_t>(rng() % 5));
    } catch (const std::exception&) {
      ++bad;
    }
  };
  std::vector<std::thread> readers;
  for (unsigned i = 0; i < 3; ++i) readers.emplace_back(reader, 100 + i);

  // Every 70 blocks the top 5 are popped and the chain reorganised.
  for (std::uint64_t next_pop = 70; db.height() < 300;) {
    const std::uint8_t v = hf.get_current_version();
    if (!db.add_block(v, v)) {
      ADD_FAILURE() << "block refused at height " << db.height();
      break;
    }
    if (db.height() == next_pop) {
      next_pop += 70;
      db.remove_top_blocks(5);
      hf.on_block_popped(5);
      EXPECT_TRUE(hf.reorganize_from_chain_height(db.height()));
    }
  }
  done = true;
  for (std::thread& t : readers) t.join();

  EXPECT_EQ(bad.load(), 0u);
  EXPECT_EQ(hf.get_current_version(), 3);
  EXPECT_EQ(window_length(hf), window);
  EXPECT_GT(db.version_writes(), 0u);
  EXPECT_EQ(db.versions().at(39), 1);
  EXPECT_EQ(db.versions().at(40), 2);
  EXPECT_EQ(db.versions().at(120), 3);
}

}  // namespace
