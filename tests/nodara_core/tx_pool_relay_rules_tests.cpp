// When pool entries are due for relay: the growing re-relay delay, the
// embargo of forward and stem entries, the age limits and the entries never
// relayed.
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "nodara_core/tx_pool_relay_rules.h"

namespace {

using nodara::relay_method;

// Stands for a last relay time that was not set. As the largest 64-bit value it lies after each
// time in the table, so it must not be read as a relay long past.
constexpr std::uint64_t UNSET = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t R = 1700000000;  // receive time

// For stem and forward entries last_relayed_time holds the end of the embargo, for relayed ones
// the time of the last relay. The default fee is nonzero because an entry with fee 0 is not
// relayed.
nodara::txpool_tx_meta_t entry(relay_method method, bool relayed, std::uint64_t last_relayed_time,
                               std::uint64_t fee = 1000) {
  nodara::txpool_tx_meta_t meta{};
  meta.set_relay_method(method);
  meta.relayed = relayed;
  meta.receive_time = R;
  meta.last_relayed_time = last_relayed_time;
  meta.fee = fee;
  meta.weight = 1500;
  return meta;
}

// The delay is the age at the last relay, rounded down to a multiple of 300 s, plus one step: 299
// gives 300, 300 gives 600, and 14099 gives 46 * 300 + 300 = 14100. From 14100 on it stays at
// 14400.
TEST(TxPoolRelayRules, ReRelayDelayGrowsWithAgeInStepsOf300UpTo4Hours) {
  struct {
    std::uint64_t age_at_relay;
    std::int64_t delay;
  } cases[] = {{0, 300}, {299, 300}, {300, 600}, {599, 600}, {14099, 14100}, {14100, 14400}, {100000, 14400}};
  for (const auto& c : cases) EXPECT_EQ(nodara::rerelay_delay(R + c.age_at_relay, R), c.delay) << c.age_at_relay;
  EXPECT_LT(nodara::rerelay_delay(UNSET, R), 0) << "a relay not reported yet";
}

// The wait after a relay must be exceeded, while an embargo need only be reached. An entry relayed
// at R + 300 waits 600 s, so it is not due at R + 900 but is at R + 901; a stem entry with its
// embargo at R + 40 is due at R + 40. At exactly its age limit an entry is still due.
TEST(TxPoolRelayRules, DueEntriesAsATable) {
  auto pruned = entry(relay_method::fluff, false, UNSET);
  pruned.pruned = 1;
  struct {
    const char* name;
    nodara::txpool_tx_meta_t meta;
    std::uint64_t now;
    // embargo_over can be true without relay: the forward entry at R + 129601 is past its embargo
    // but also past its age limit.
    bool relay, embargo_over, embargoed;
  } cases[] = {
      {"local, never relayed: at once", entry(relay_method::local, false, UNSET), R, true, false, false},
      {"relayed at receipt, 300 s later", entry(relay_method::fluff, true, R), R + 300, false, false, false},
      {"relayed at receipt, 301 s later", entry(relay_method::fluff, true, R), R + 301, true, false, false},
      {"relayed 300 s after receipt, 600 s later", entry(relay_method::block, true, R + 300), R + 900, false, false,
       false},
      {"relayed 300 s after receipt, 601 s later", entry(relay_method::block, true, R + 300), R + 901, true, false,
       false},
      {"relayed late: at most 4 h, not yet", entry(relay_method::fluff, true, R + 50000), R + 50000 + 14400, false,
       false, false},
      {"relayed late: at most 4 h", entry(relay_method::fluff, true, R + 50000), R + 50000 + 14401, true, false,
       false},
      {"relayed set, relay not reported yet", entry(relay_method::fluff, true, UNSET), R + 100000, false, false,
       false},
      {"fee 0", entry(relay_method::fluff, false, UNSET, 0), R, false, false, false},
      {"pruned", pruned, R, false, false, false},
      {"none", entry(relay_method::none, false, UNSET), R, false, false, false},
      {"fluff at 129600 s", entry(relay_method::fluff, false, UNSET), R + 129600, true, false, false},
      {"fluff at 129601 s", entry(relay_method::fluff, false, UNSET), R + 129601, false, false, false},
      {"block at 302400 s", entry(relay_method::block, false, UNSET), R + 302400, true, false, false},
      {"block at 302401 s", entry(relay_method::block, false, UNSET), R + 302401, false, false, false},
      {"stem under embargo", entry(relay_method::stem, false, R + 40), R + 39, false, false, true},
      {"stem at its embargo", entry(relay_method::stem, false, R + 40), R + 40, true, true, false},
      {"forward past its embargo", entry(relay_method::forward, false, R + 20), R + 100, true, true, false},
      {"forward past embargo and half its life", entry(relay_method::forward, false, R + 20), R + 129601, false,
       true, false},
  };
  for (const auto& c : cases) {
    const nodara::relay_check check = nodara::check_relay(c.meta, c.now);
    EXPECT_EQ(check.relay, c.relay) << c.name;
    EXPECT_EQ(check.embargo_over, c.embargo_over) << c.name;
    EXPECT_EQ(check.embargoed, c.embargoed) << c.name;
  }
}

}  // namespace
