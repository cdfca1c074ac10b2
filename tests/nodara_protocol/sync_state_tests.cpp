// The rules a peer's chain summary is judged by, and the texts that report
// connection states: every pruning seed shape, the version rule on both sides
// of version 6, chain distances in time on each network, and the overview;
// and the wait of adding for the node's own store.
#include "nodara_protocol/sync_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace {

using nodara::connection_state;

TEST(SyncState, StateNamesAndLetters) {
  struct row {
    std::uint32_t value;
    const char* name;
    char letter;
  };
  const row rows[] = {{0, "before_handshake", 'h'}, {1, "synchronizing", 's'}, {2, "standby", 'w'},
                      {3, "idle", 'i'},             {4, "normal", 'n'},        {5, "unknown", 'u'},
                      {0xffffffff, "unknown", 'u'}};
  for (const row& r : rows) {
    const auto state = static_cast<connection_state>(r.value);
    EXPECT_STREQ(nodara::connection_state_name(state), r.name) << r.value;
    EXPECT_EQ(nodara::connection_state_letter(state), r.letter) << r.value;
  }
}

TEST(SyncState, PruningSeedsPeersMayAnnounce) {
  // Every seed of the low 12 bits, against the rule written out: zero, or
  // 8 stripes (log 3) and a stripe field below 8.
  for (std::uint32_t seed = 0; seed < 0x1000; ++seed) {
    const bool log3 = ((seed >> 7) & 7) == 3;
    const bool stripe_below_8 = (seed & 0x7f) < 8;
    EXPECT_EQ(nodara::pruning_seed_acceptable(seed), seed == 0 || (log3 && stripe_below_8)) << std::hex << seed;
  }
  struct row {
    std::uint32_t seed;
    bool acceptable;
  };
  const row rows[] = {{0, true},      {0x180, true},  {0x187, true},  {0x188, false},
                      {0x100, false}, {0x200, false}, {0x580, true},  {0xfffffd80, true}};
  for (const row& r : rows) EXPECT_EQ(nodara::pruning_seed_acceptable(r.seed), r.acceptable) << std::hex << r.seed;
}

TEST(SyncState, PeerTopVersion) {
  struct row {
    std::uint8_t scheduled, peer, newest;
    bool acceptable, claims_newer;
  };
  const row rows[] = {
      {5, 7, 16, true, false},   // below version 6 a mismatch passes
      {1, 1, 16, true, false},
      {6, 6, 16, true, false},
      {6, 7, 16, false, false},  // on another chain, and we know newer versions
      {16, 17, 16, false, true}, // beyond our newest: we may be the ones behind
      {16, 15, 16, false, false},
      {5, 6, 5, true, true},
  };
  for (const row& r : rows) {
    EXPECT_EQ(nodara::peer_top_version_acceptable(r.scheduled, r.peer), r.acceptable)
        << int(r.scheduled) << " " << int(r.peer);
    EXPECT_EQ(nodara::peer_claims_newer_version(r.scheduled, r.peer, r.newest), r.claims_newer)
        << int(r.scheduled) << " " << int(r.peer);
  }
}

TEST(SyncState, ChainDistanceInTime) {
  struct row {
    nodara::network_type net;
    std::uint64_t ours, peer, seconds;
  };
  const row rows[] = {
      {nodara::MAINNET, 2000000, 2000010, 1200},  // two minutes a block past the old height
      {nodara::MAINNET, 2000010, 2000000, 1200},  // the same distance ahead
      {nodara::MAINNET, 1000, 1010, 600},
      {nodara::MAINNET, 1009820, 1009830, 4 * 120 + 6 * 60},  // straddling the old height
      {nodara::TESTNET, 624630, 624640, 7 * 120 + 3 * 60},
      {nodara::STAGENET, 2000000, 2000010, 600},  // one minute a block everywhere else
      {nodara::FAKECHAIN, 5, 5, 0},
  };
  for (const row& r : rows)
    EXPECT_EQ(nodara::chain_distance_seconds(r.net, r.ours, r.peer), r.seconds) << r.ours << " " << r.peer;
}

TEST(SyncState, NewTopCandidateText) {
  const std::vector<std::string> spans = test_support::run_python_script("timespan_model.py", {"1200", "600"});
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(nodara::new_top_candidate_text(nodara::MAINNET, 2000000, 2000010),
            "Sync data returned a new top block candidate: 2000000 -> 2000010 [Your node is 10 blocks (" + spans[0] +
                ") behind] \nSYNCHRONIZATION started");
  EXPECT_EQ(nodara::new_top_candidate_text(nodara::STAGENET, 2000010, 2000000),
            "Sync data returned a new top block candidate: 2000010 -> 2000000 [Your node is 10 blocks (" + spans[1] +
                ") ahead] \nSYNCHRONIZATION started");
}

TEST(SyncState, PeerStateLineAndOverview) {
  EXPECT_EQ(nodara::peer_state_text(0x182, "requesting chain", connection_state::synchronizing),
            "[182] state: requesting chain in state synchronizing");
  EXPECT_EQ(nodara::peer_state_text(0, "closed", connection_state::normal), "[0] state: closed in state normal");
  struct row {
    std::uint32_t seed;
    connection_state state;
    std::optional<std::chrono::microseconds> age;
    const char* entry;
  };
  using us = std::chrono::microseconds;
  const row rows[] = {
      {0, connection_state::normal, std::nullopt, "0n "},
      {0x180, connection_state::synchronizing, us(240000000), "1s? "},
      {0x187, connection_state::standby, us(240000001), "8w! "},
      {0x183, connection_state::before_handshake, us(0), "4h? "},
  };
  for (const row& r : rows) EXPECT_EQ(nodara::peer_overview_entry(r.seed, r.state, r.age), r.entry);
}

}  // namespace

namespace {

// Adding waits RETRY_INTERVAL after the store failed to keep a span, from
// each failure anew, and for good once the store was found damaged, which
// is news the first time only.
TEST(SyncState, AddingWaitsForTheStore) {
  using nodara::adding_wait;
  const adding_wait::time_point t0{std::chrono::hours(1)};
  adding_wait wait;
  EXPECT_FALSE(wait.waiting(t0));
  wait.started(t0);
  EXPECT_TRUE(wait.waiting(t0));
  EXPECT_TRUE(wait.waiting(t0 + adding_wait::RETRY_INTERVAL - std::chrono::nanoseconds(1)));
  EXPECT_FALSE(wait.waiting(t0 + adding_wait::RETRY_INTERVAL));
  wait.started(t0 + std::chrono::seconds(15));
  EXPECT_TRUE(wait.waiting(t0 + std::chrono::seconds(20)));
  EXPECT_FALSE(wait.waiting(t0 + std::chrono::seconds(25)));

  EXPECT_TRUE(wait.for_good());
  EXPECT_FALSE(wait.for_good());
  EXPECT_TRUE(wait.waiting(t0 + std::chrono::hours(1000)));
}

}  // namespace
