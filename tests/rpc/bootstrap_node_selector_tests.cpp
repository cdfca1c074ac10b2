// The automatic choice of a bootstrap daemon: who is offered, how failures
// count, when the node list is asked again and how it is bounded.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "rpc/bootstrap_node_selector.h"

namespace {

using nodara::bootstrap_node::selector_auto;

struct counted_list {
  selector_auto::node_list nodes;
  int calls = 0;
  selector_auto::get_nodes_t callback() {
    return [this] {
      ++calls;
      return nodes;
    };
  }
};

// A repeating sequence of random words, so a choice can be steered.
struct word_sequence {
  std::vector<std::uint64_t> words;
  std::size_t next = 0;
  selector_auto::random_word_t callback() {
    return [this] { return words[next++ % words.size()]; };
  }
};

TEST(BootstrapNodeSelector, WhiteNodesWinAndAreChosenEvenly) {
  counted_list list{{{"198.51.100.1:18081", true}, {"198.51.100.2:18081", true}, {"198.51.100.3:18081", false}}};
  selector_auto selector(list.callback());
  std::map<std::string, int> chosen;
  constexpr int DRAWS = 4000;
  for (int i = 0; i < DRAWS; ++i) ++chosen[selector.next_node()->address];
  EXPECT_EQ(list.calls, 1);  // a clean node exists: the list is not asked again
  EXPECT_EQ(chosen.count("198.51.100.3:18081"), 0u);
  // Each white node about half of the time (binomial, 6 standard deviations).
  for (const char* white : {"198.51.100.1:18081", "198.51.100.2:18081"}) {
    EXPECT_GT(chosen[white], DRAWS / 2 - 190) << white;
    EXPECT_LT(chosen[white], DRAWS / 2 + 190) << white;
  }
}

TEST(BootstrapNodeSelector, FailedNodeGivesWayWithoutAskingTheList) {
  counted_list list{{{"198.51.100.1:18081", true}, {"198.51.100.2:18081", true}}};
  selector_auto selector(list.callback());
  const std::string first = selector.next_node()->address;
  selector.report_result(first, false);
  EXPECT_EQ(selector.fails_of(first), 2u);
  for (int i = 0; i < 50; ++i) EXPECT_NE(selector.next_node()->address, first);
  EXPECT_EQ(list.calls, 1);
}

TEST(BootstrapNodeSelector, AllFailedAsksTheListEveryTimeAndNewcomersWin) {
  counted_list list{{{"198.51.100.1:18081", true}}};
  selector_auto selector(list.callback());
  selector.report_result(selector.next_node()->address, false);
  EXPECT_EQ(selector.next_node()->address, "198.51.100.1:18081");  // kept its count, still the best
  EXPECT_EQ(list.calls, 2);
  EXPECT_EQ(selector.fails_of("198.51.100.1:18081"), 2u);
  list.nodes.emplace("198.51.100.9:18081", false);
  EXPECT_EQ(selector.next_node()->address, "198.51.100.9:18081");  // gray at 1 beats 2
  EXPECT_EQ(list.calls, 3);
}

TEST(BootstrapNodeSelector, OnlyGrayNodesAreAllCandidatesAndAskTheList) {
  counted_list list{{{"198.51.100.1:18081", false}, {"198.51.100.2:18081", false}}};
  word_sequence words{{0, 1}};
  selector_auto selector(list.callback(), selector_auto::DEFAULT_MAX_NODES, words.callback());
  EXPECT_EQ(selector.next_node()->address, "198.51.100.1:18081");
  EXPECT_EQ(selector.next_node()->address, "198.51.100.2:18081");
  EXPECT_EQ(list.calls, 2);
}

TEST(BootstrapNodeSelector, DrawRejectsWordsAboveTheRange) {
  counted_list list{{{"198.51.100.1:18081", true}, {"198.51.100.2:18081", true}, {"198.51.100.3:18081", true}}};
  // Three candidates: words are masked to 2 bits; 3 is drawn again.
  word_sequence words{{3, 7, 2}};
  selector_auto selector(list.callback(), selector_auto::DEFAULT_MAX_NODES, words.callback());
  EXPECT_EQ(selector.next_node()->address, "198.51.100.3:18081");
  EXPECT_EQ(words.next, 3u);
}

TEST(BootstrapNodeSelector, CountsMoveByTwoAndSaturate) {
  counted_list list{{{"198.51.100.1:18081", false}}};
  selector_auto selector(list.callback());
  selector.next_node();
  const struct {
    bool success;
    std::uint64_t after;
  } steps[] = {{false, 3}, {true, 1}, {true, 0}, {true, 0}};
  for (const auto& s : steps) {
    selector.report_result("198.51.100.1:18081", s.success);
    EXPECT_EQ(selector.fails_of("198.51.100.1:18081"), s.after);
  }
  selector.report_result("203.0.113.1:18081", false);  // unknown: ignored
  EXPECT_FALSE(selector.fails_of("203.0.113.1:18081"));
  for (int i = 0; i < 70; ++i) selector.report_result("198.51.100.1:18081", false);
  EXPECT_EQ(selector.fails_of("198.51.100.1:18081"), 140u);
}

TEST(BootstrapNodeSelector, RefillIsTrimmedToTheLimitDroppingGrayFirst) {
  counted_list list;
  for (int i = 0; i < 1000; ++i) list.nodes.emplace("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ":1", true);
  for (int i = 0; i < 5; ++i) list.nodes.emplace("198.51.100." + std::to_string(i) + ":1", false);
  selector_auto selector(list.callback());
  ASSERT_TRUE(selector.next_node());
  EXPECT_EQ(selector.size(), 1000u);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(selector.fails_of("198.51.100." + std::to_string(i) + ":1"));
}

TEST(BootstrapNodeSelector, EmptyListOffersNothing) {
  counted_list list;
  selector_auto selector(list.callback());
  EXPECT_FALSE(selector.next_node());
  EXPECT_FALSE(selector.next_node());
  EXPECT_EQ(list.calls, 2);
  selector_auto no_callback(selector_auto::get_nodes_t{});
  EXPECT_THROW(no_callback.next_node(), std::bad_function_call);
}

// Announced addresses that point at this machine or its link are skipped.
TEST(BootstrapNodeSelector, AnnouncedLocalAddressesAreNotDialled) {
  const struct {
    const char* address;
    bool dialable;
  } cases[] = {
      {"198.51.100.7:18081", true},   {"8.8.8.8:18089", true},         {"2001:db8::1:18081", true},
      {"[2001:db8::1]:18081", true},  {"127.0.0.1:18081", false},      {"169.254.169.254:80", false},
      {"169.254.0.1:18081", false},   {"0.0.0.0:18081", false},        {":::18081", false},
      {"::1:18081", false},           {"fe80::1:18081", false},        {"fc00::1:18081", false},
      {"fdff::1:18081", false},       {"::ffff:169.254.1.1:18081", false}, {"224.0.0.1:18081", false},
      {"example.org:18081", false},   {"18081", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(nodara::bootstrap_node::is_dialable_announced_address(c.address), c.dialable) << c.address;
}

}  // namespace
