// Whose clock looks wrong when peers' blocks lie ahead of this node's clock:
// the verdict from the counts, and when the peers' blocks as they come make
// it news for the operator.
#include <gtest/gtest.h>

#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "nodara_protocol/clock_wait.h"

namespace {

using nodara::clock_news;
using nodara::peer_clocks;
using nodara::whose_clock;

TEST(WhoseClock, JudgedFromWhatThePeersSent) {
  struct row {
    const char* name;
    std::size_t ahead, fitting, peers;
    whose_clock verdict;
  };
  const std::vector<row> rows = {
      {"no peer sent anything", 0, 0, 3, whose_clock::nobodys_yet},
      {"every block fits", 0, 3, 3, whose_clock::nobodys_yet},
      {"the only peer's blocks lie ahead", 1, 0, 1, whose_clock::this_nodes},
      {"every peer's blocks lie ahead", 3, 0, 3, whose_clock::this_nodes},
      {"most peers' blocks lie ahead though one fits", 2, 1, 3, whose_clock::this_nodes},
      {"one of two ahead, the other silent", 1, 0, 2, whose_clock::nobodys_yet},
      {"one of eight ahead, the others silent", 1, 0, 8, whose_clock::nobodys_yet},
      {"one ahead, another's fit", 1, 1, 2, whose_clock::a_peers},
      {"one ahead of three, the others' fit", 1, 2, 3, whose_clock::a_peers},
      {"half ahead is not most", 2, 2, 4, whose_clock::a_peers},
      {"peers recorded beyond those counted connected", 1, 0, 0, whose_clock::this_nodes},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(nodara::judge_clocks(r.ahead, r.fitting, r.peers), r.verdict);
  }
}

boost::uuids::uuid connection(std::uint8_t n) {
  boost::uuids::uuid id{};
  id.data[0] = n;
  return id;
}

// Blocks from peers as they come, each with the connected peer count and the
// seconds since the first, and what the node says after each: the verdict
// when it changes, at most once a minute, and nothing while it cannot be
// told.
TEST(PeerClocks, TheVerdictIsNewsWhenItChangesAtMostOnceAMinute) {
  constexpr std::uint64_t LEAD = 3 * 3600;
  enum class sent { ahead, fits, closed };
  struct step {
    const char* name;
    sent what;
    std::uint8_t peer;
    std::size_t peers;
    int at_s;
    std::optional<whose_clock> said;
    const char* named;  // the peer the line names, for a peer's clock
  };
  const std::string b = "127.0.0.2:18080";
  const std::vector<step> steps = {
      {"B's block lies ahead: one of two peers, C silent", sent::ahead, 2, 2, 0, std::nullopt, ""},
      {"C's block fits: B's clock looks wrong", sent::fits, 3, 2, 3, whose_clock::a_peers, "127.0.0.2:18080"},
      {"B's chain again: nothing new", sent::ahead, 2, 2, 13, std::nullopt, ""},
      {"C's next block: nothing new", sent::fits, 3, 2, 16, std::nullopt, ""},
      {"C leaves: B alone is most of one peer, but a minute has not passed", sent::closed, 3, 1, 20, std::nullopt,
       ""},
      {"B's chain again, a minute after the last line: this node's clock", sent::ahead, 2, 1, 63,
       whose_clock::this_nodes, ""},
      {"B's chain again: nothing new", sent::ahead, 2, 1, 73, std::nullopt, ""},
      {"B's blocks fit at last: nobody's, nothing to say", sent::fits, 2, 1, 83, std::nullopt, ""},
      {"B's next block lies ahead again: news, but within the minute", sent::ahead, 2, 1, 93, std::nullopt, ""},
      {"and again, past the minute: said", sent::ahead, 2, 1, 124, whose_clock::this_nodes, ""},
  };
  peer_clocks clocks;
  const std::chrono::steady_clock::time_point start{std::chrono::hours(1)};
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    const auto now = start + std::chrono::seconds(s.at_s);
    std::optional<clock_news> news;
    switch (s.what) {
      case sent::ahead:
        news = clocks.block_ahead(connection(s.peer), b, LEAD, s.peers, now);
        break;
      case sent::fits:
        news = clocks.block_fits(connection(s.peer), s.peers, now);
        break;
      case sent::closed:
        clocks.forget(connection(s.peer));
        break;
    }
    ASSERT_EQ(news.has_value(), s.said.has_value());
    if (!news) continue;
    EXPECT_EQ(news->verdict, *s.said);
    EXPECT_EQ(news->peer, s.named);
    EXPECT_EQ(news->lead, LEAD);
  }
}

}  // namespace
