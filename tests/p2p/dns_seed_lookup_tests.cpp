// The main network's seed look-up through DNS: every name on a thread of
// its own, each address once, and one deadline on the node's steady clock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>

#include "clock_seam.h"
#include "common/thread_start.h"
#include "node_test_support.h"
#include "p2p/dns_seed_lookup.h"
#include "seed_resolver.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace {

using p2p_test::a_rdata;
using p2p_test::seed_resolver;

TEST(DnsSeedLookup, AllNamesOnceEachWithDuplicatesOnce) {
  seed_resolver resolver({{"one.test", {a_rdata(1, 2, 3, 4), a_rdata(5, 6, 7, 8)}},
                          {"two.test", {a_rdata(5, 6, 7, 8)}},
                          {"three.test", {}}},
                         {});
  test_support::log_capture log;
  const auto found =
      nodetool::resolve_dns_seeds({"one.test", "two.test", "three.test", "four.test"}, 18080, std::chrono::seconds(20));
  EXPECT_EQ((std::set<std::string>{"1.2.3.4:18080", "5.6.7.8:18080"}), found);
  EXPECT_TRUE(log.contains("dns_threads[0] addr_str: one.test  number of results: 2"));
  EXPECT_FALSE(log.contains("timed out"));
}

// One deadline on the node's steady clock for every name; an answer that
// comes after it is dropped.
TEST(DnsSeedLookup, LateAnswerDroppedAtTheDeadline) {
  lattis::scoped_test_clock clock;
  seed_resolver resolver({{"fast.test", {a_rdata(1, 2, 3, 4)}}, {"slow.test", {a_rdata(9, 9, 9, 9)}}},
                         {"slow.test"});
  test_support::log_capture log;
  auto lookup = std::async(std::launch::async, [] {
    return nodetool::resolve_dns_seeds({"fast.test", "slow.test"}, 18080, std::chrono::seconds(20));
  });
  // Whatever fails below, the look-up must end before its future is
  // destroyed (that destructor waits for it): answer the held name and move
  // the clock past any deadline.
  struct end_on_exit {
    seed_resolver& resolver;
    lattis::scoped_test_clock& clock;
    ~end_on_exit() {
      resolver.release();
      clock.advance(std::chrono::hours(1));
    }
  } ender{resolver, clock};
  ASSERT_TRUE(p2p_test::wait_for([&log] { return log.contains("dns_threads[0] addr_str"); }));
  clock.advance(std::chrono::seconds(19));
  EXPECT_EQ(std::future_status::timeout, lookup.wait_for(std::chrono::milliseconds(300)));
  // A system clock set forward does not end the wait either.
  clock.set_wall(lattis::wall_now() + std::chrono::hours(1));
  EXPECT_EQ(std::future_status::timeout, lookup.wait_for(std::chrono::milliseconds(300)));
  clock.advance(std::chrono::seconds(1));
  ASSERT_EQ(std::future_status::ready, lookup.wait_for(test_support::PATIENCE));
  EXPECT_EQ((std::set<std::string>{"1.2.3.4:18080"}), lookup.get());
  EXPECT_TRUE(log.contains("dns_threads[1] timed out"));
  resolver.release();
  ASSERT_TRUE(p2p_test::wait_for([&log] { return log.contains("dns_threads[1] addr_str: slow.test"); }));
}

// A look-up whose thread the system refuses gives nothing this time, named
// where the operator sees it; the call still returns at once.
TEST(DnsSeedLookup, ALookUpWhoseThreadCannotStartGivesNothing) {
  seed_resolver resolver({{"one.test", {a_rdata(1, 2, 3, 4)}}}, {});
  test_support::log_capture log;
  tools::fail_thread_starts_for_test("a DNS seed look-up thread");
  const auto found = nodetool::resolve_dns_seeds({"one.test", "two.test"}, 18080, std::chrono::seconds(20));
  tools::fail_thread_starts_for_test("");
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(log.count("Couldn't start a DNS seed look-up thread: Resource temporarily unavailable; the process's thread or memory limit was likely reached"), 2u) << log.text();
  EXPECT_FALSE(log.contains("timed out"));
}

}  // namespace
