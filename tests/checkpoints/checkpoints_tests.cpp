// The checkpoint set: adding points, the block and alternative-block checks,
// conflicts between sets, difficulty texts, compiled-in lists and DNS records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "checkpoints/checkpoints.h"
#include "hex.h"
#include "support/dns_fake_answers.h"
#include "support/log_capture.h"

using nodara::checkpoints;
using nodara::difficulty_type;
using test_support::log_capture;

namespace {

// A recognisable hash text: 64 digits of one hexadecimal character.
std::string digit_hash_text(char digit) { return std::string(64, digit); }

// Turns the same digit text into binary, to compare with what the set stores. The check is an
// EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value, so a bad
// digit fails the test but still returns h.
crypto::hash hash_of(char digit) {
  crypto::hash h;
  const std::string text = digit_hash_text(digit);
  EXPECT_TRUE(lattis::hex::decode_to_buffer(&h, sizeof(h), text.data(), text.size()));
  return h;
}

}  // namespace

// A point is added in two steps: the hash is parsed and stored first, the difficulty after it. A
// bad hash therefore leaves nothing behind, while a bad difficulty makes the call fail with the
// hash point already in the set.
TEST(Checkpoints, AddCheckpointTable) {
  struct Case {
    const char* name;
    std::string hash;
    std::string difficulty;
    bool result;
    // Differs from result in the rows where the hash is good and the difficulty is not.
    bool hash_point_stays;
    const char* log;
  };
  const Case cases[] = {
      {"plain hash", digit_hash_text('a'), "", true, true, ""},
      {"upper-case digits", digit_hash_text('A'), "", true, true, ""},
      {"63 digits", std::string(63, 'a'), "", false, false,
       "Failed to parse checkpoint hash string into binary representation!"},
      {"65 digits", std::string(65, 'a'), "", false, false, "Failed to parse checkpoint hash string"},
      {"not hexadecimal", std::string(63, 'a') + "g", "", false, false, "Failed to parse checkpoint hash string"},
      {"decimal difficulty", digit_hash_text('a'), "12345", true, true, ""},
      {"hexadecimal difficulty", digit_hash_text('a'), "0x1F", true, true, ""},
      {"two digits then x", digit_hash_text('a'), "12x", false, true, "Failed to parse difficulty checkpoint: 12x"},
      {"octal with a 9", digit_hash_text('a'), "019", false, true, "Failed to parse difficulty checkpoint: 019"},
  };
  for (const Case& c : cases) {
    checkpoints set;
    log_capture log;
    EXPECT_EQ(set.add_checkpoint(7, c.hash, c.difficulty), c.result) << c.name;
    EXPECT_EQ(set.get_hash_points().count(7), c.hash_point_stays ? 1u : 0u) << c.name;
    // A difficulty point is expected when the call succeeded and a text was given. For "12x" the
    // hash count is 1 and this one is 0; for an empty text the call succeeds and this one is still
    // 0.
    EXPECT_EQ(set.get_difficulty_points().count(7), c.result && !c.difficulty.empty() ? 1u : 0u) << c.name;
    if (*c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << "\n" << log.text();
    }
  }
}

// Adding a point twice is harmless as long as it agrees with what is stored. A different hash or
// difficulty is refused, and the first value stays.
TEST(Checkpoints, PointsOnlyGrowAndNeverChange) {
  checkpoints set;
  ASSERT_TRUE(set.add_checkpoint(10, digit_hash_text('1'), "100"));
  EXPECT_TRUE(set.add_checkpoint(10, digit_hash_text('1'), "100")) << "the same point again is accepted";
  EXPECT_TRUE(set.add_checkpoint(10, digit_hash_text('1'), "")) << "a hash point alone for a known difficulty point";

  log_capture log;
  EXPECT_FALSE(set.add_checkpoint(10, digit_hash_text('2'), ""));
  EXPECT_TRUE(log.contains("Checkpoint at given height already exists, and hash for new checkpoint was different!"));
  EXPECT_EQ(set.get_hash_points().at(10), hash_of('1'));

  // The hash matches this time, so the call gets past the hash comparison and it is the
  // difficulty, 101 against 100, that is refused.
  EXPECT_FALSE(set.add_checkpoint(10, digit_hash_text('1'), "101"));
  EXPECT_TRUE(log.contains("Difficulty checkpoint at given height already exists"));
  EXPECT_EQ(set.get_difficulty_points().at(10), difficulty_type(100));
}

// The prefix picks the base: 0x or 0X is hexadecimal, another leading 0 is octal, anything else is
// decimal. So "010" is 8, and "08" fails because 8 is no octal digit. The whole text must be
// digits of that base, with no sign and no space at either end.
TEST(Checkpoints, DifficultyTexts) {
  struct Case {
    const char* text;
    bool ok;
    difficulty_type value;
  };
  // 2^128 - 1, written in the table both as 32 hexadecimal f digits and in decimal. The two rows
  // after those are 2^128, one too many, and must be refused rather than wrap to 0.
  const difficulty_type max128 = std::numeric_limits<difficulty_type>::max();
  const Case cases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"1234567890123456789012345", true, difficulty_type("1234567890123456789012345")},
      {"0x10", true, 16},
      {"0XfF", true, 255},
      {"010", true, 8},
      {"0xffffffffffffffffffffffffffffffff", true, max128},
      {"340282366920938463463374607431768211455", true, max128},
      {"340282366920938463463374607431768211456", false, 0},
      {"0x100000000000000000000000000000000", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"08", false, 0},
      {"0x1g", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects 77, so a call that reports success without storing a value is caught.
    difficulty_type value = 77;
    EXPECT_EQ(nodara::parse_checkpoint_difficulty(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

// A height is covered when it is at or below the highest point, whether or not it has a point of
// its own. An empty set covers nothing, not even height 0, although its maximum also reads 0.
TEST(Checkpoints, HeightCoverageAndMaximum) {
  checkpoints set;
  for (std::uint64_t h : {0ull, 1ull, 1000ull}) EXPECT_FALSE(set.is_height_covered(h)) << h;
  EXPECT_EQ(set.get_max_height(), 0u);
  EXPECT_EQ(set.get_highest_checkpoint_below(50), 0u);

  // The higher point goes in first, so a maximum that merely followed the last addition would give
  // 20 and fail.
  ASSERT_TRUE(set.add_checkpoint(30, digit_hash_text('3'), ""));
  ASSERT_TRUE(set.add_checkpoint(20, digit_hash_text('2'), ""));
  EXPECT_TRUE(set.is_height_covered(0));
  EXPECT_TRUE(set.is_height_covered(30));
  EXPECT_FALSE(set.is_height_covered(31));
  EXPECT_EQ(set.get_max_height(), 30u);
  // Below is strict: asking at 20 leaves out the point at 20, and 0 stands for no point found.
  // Asking at 21 finds it.
  EXPECT_EQ(set.get_highest_checkpoint_below(20), 0u);
  EXPECT_EQ(set.get_highest_checkpoint_below(21), 20u);
  EXPECT_EQ(set.get_highest_checkpoint_below(31), 30u);
}

TEST(Checkpoints, CheckBlock) {
  checkpoints set;
  ASSERT_TRUE(set.add_checkpoint(5, digit_hash_text('5'), ""));
  log_capture log;
  // The flag starts out opposite to the expected answer, here and again before the failing call,
  // so the test shows that check_block writes it in both directions.
  bool is_checkpoint = true;
  // Height 4 has no point, so this hash, which matches nothing in the set, passes.
  EXPECT_TRUE(set.check_block(4, hash_of('0'), is_checkpoint));
  EXPECT_FALSE(is_checkpoint);
  EXPECT_TRUE(set.check_block(5, hash_of('5'), is_checkpoint));
  EXPECT_TRUE(is_checkpoint);
  EXPECT_TRUE(log.contains("CHECKPOINT PASSED FOR HEIGHT 5 <" + digit_hash_text('5') + ">"));
  is_checkpoint = false;
  EXPECT_FALSE(set.check_block(5, hash_of('6'), is_checkpoint));
  // The flag tells whether the height has a point, not whether the hash matched it, so it is true
  // on a mismatch too.
  EXPECT_TRUE(is_checkpoint);
  EXPECT_TRUE(log.contains("CHECKPOINT FAILED FOR HEIGHT 5. EXPECTED HASH: <" + digit_hash_text('5') +
                           ">, FETCHED HASH: <" + digit_hash_text('6') + ">"));
  EXPECT_FALSE(set.check_block(5, hash_of('6')));
}

// The limit is the highest point at or below the chain height. An alternative block must be above
// it, and a block at height 0 is refused even by an empty set.
TEST(Checkpoints, AlternativeBlocksOnlyAboveTheLastReachedPoint) {
  checkpoints empty;
  EXPECT_FALSE(empty.allows_alternative_block(10, 0));
  EXPECT_TRUE(empty.allows_alternative_block(10, 1));

  checkpoints set;
  ASSERT_TRUE(set.add_checkpoint(100, digit_hash_text('1'), ""));
  ASSERT_TRUE(set.add_checkpoint(200, digit_hash_text('2'), ""));
  struct Case {
    std::uint64_t chain_height, block_height;
    bool allowed;
  };
  // With the chain at 150 the limit is 100, so 101 is allowed and 100 is not. At 99 no point has
  // been reached, so block 1 is allowed; at exactly 100 the point counts as reached. At 199 the
  // point at 200 does not count yet, so 150 is allowed.
  const Case cases[] = {
      {150, 101, true}, {150, 100, false}, {150, 0, false}, {99, 1, true},   {100, 100, false},
      {100, 101, true}, {250, 200, false}, {250, 201, true}, {199, 150, true}, {0, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(set.allows_alternative_block(c.chain_height, c.block_height), c.allowed)
        << c.chain_height << " " << c.block_height;
}

// Only heights present in both sets are compared, and only by hash. Set c first shares height 2
// with the same hash and another difficulty, which is no conflict; its other hash at height 1 then
// makes one.
TEST(Checkpoints, ConflictsBetweenSets) {
  checkpoints a, b, c;
  ASSERT_TRUE(a.add_checkpoint(1, digit_hash_text('1'), ""));
  ASSERT_TRUE(a.add_checkpoint(2, digit_hash_text('2'), "5"));
  ASSERT_TRUE(b.add_checkpoint(3, digit_hash_text('3'), ""));
  EXPECT_TRUE(a.check_for_conflicts(b)) << "no common height";
  ASSERT_TRUE(c.add_checkpoint(2, digit_hash_text('2'), "6"));
  EXPECT_TRUE(a.check_for_conflicts(c)) << "difficulty points are not compared";
  ASSERT_TRUE(c.add_checkpoint(1, digit_hash_text('9'), ""));
  log_capture log;
  EXPECT_FALSE(a.check_for_conflicts(c));
  EXPECT_TRUE(log.contains("Checkpoint at given height already exists, and hash for new checkpoint was different!"));
}

TEST(Checkpoints, CompiledInListsAddInOrderAndStopAtTheFirstRefusal) {
  const checkpoints::builtin_entry good[] = {
      {1, "1111111111111111111111111111111111111111111111111111111111111111", "0x2"},
      {5, "5555555555555555555555555555555555555555555555555555555555555555", "0x9"},
  };
  checkpoints set;
  // The braces pass a pointer and a count, so the count must be kept equal to the array's length
  // by hand.
  EXPECT_TRUE(set.add_checkpoints({good, 2}));
  EXPECT_EQ(set.get_hash_points().size(), 2u);
  EXPECT_EQ(set.get_difficulty_points().at(5), difficulty_type(9));

  const checkpoints::builtin_entry refused[] = {
      {1, "1111111111111111111111111111111111111111111111111111111111111111", ""},
      {2, "not a hash", ""},
      {3, "3333333333333333333333333333333333333333333333333333333333333333", ""},
  };
  checkpoints partial;
  // The third entry is valid, so a final size of 1 shows both that the first stayed and that the
  // load stopped at the second.
  EXPECT_FALSE(partial.add_checkpoints({refused, 3}));
  EXPECT_EQ(partial.get_hash_points().size(), 1u) << "the entries before the refused one stay";

  // Every network's own list loads into an empty set.
  for (nodara::network_type net : {nodara::MAINNET, nodara::TESTNET, nodara::STAGENET, nodara::FAKECHAIN}) {
    checkpoints builtin;
    EXPECT_TRUE(builtin.add_builtin_checkpoints(net)) << int(net);
    // Points are keyed by height, so equal sizes also show that no height appears twice in a list.
    EXPECT_EQ(builtin.get_hash_points().size(), nodara::builtin_checkpoint_list(net).size());
  }
}

// A record is a height, a colon and a hash of 64 digits. The height is read leniently, skipping
// leading spaces and stopping at the first non-digit, but it needs at least one digit and must fit
// 64 bits. The hash part is strict about its length.
TEST(Checkpoints, DnsRecordForms) {
  const std::string h = digit_hash_text('c');
  struct Case {
    std::string record;
    bool ok;
    std::uint64_t height;
  };
  const Case cases[] = {
      {"12345:" + h, true, 12345},
      {"0:" + h, true, 0},
      {"  77:" + h, true, 77},              // leading white space is skipped
      {"77abc:" + h, true, 77},             // reading stops at the first non-digit
      {"abc:" + h, false, 0},               // letters before the colon
      {"12345" + h, false, 0},              // no colon
      {"12345:" + h.substr(1), false, 0},   // 63 digits
      {"12345:" + h + "0", false, 0},       // 65 digits
      {"12345:" + h + ":", false, 0},       // the hash is everything after the first colon
      {":" + h, false, 0},                  // no height
      {"18446744073709551616:" + h, false, 0},  // past 64 bits
  };
  for (const Case& c : cases) {
    // No row expects 999, so a height that was not written shows up.
    std::uint64_t height = 999;
    std::string hash_str;
    EXPECT_EQ(nodara::parse_dns_checkpoint_record(c.record, height, hash_str), c.ok) << c.record;
    if (c.ok) {
      EXPECT_EQ(height, c.height) << c.record;
      EXPECT_EQ(hash_str, h);
    }
  }
}

TEST(Checkpoints, DnsCheckpointsFromTheAgreedRecordSet) {
  const std::vector<std::string>& hosts = nodara::checkpoint_dns_hosts(nodara::MAINNET);
  // An ASSERT, because the hosts are indexed below and a shorter list would be read past its end.
  ASSERT_EQ(hosts.size(), 4u);
  for (nodara::network_type net : {nodara::TESTNET, nodara::STAGENET})
    EXPECT_EQ(nodara::checkpoint_dns_hosts(net).size(), 4u);

  // Only the first and last records are well formed. The three between them lack a numeric height,
  // a colon and one hash digit, so the point at 7 shows that reading goes on past bad records.
  const std::vector<std::string> published = {"12345:" + digit_hash_text('a'), "letters:" + digit_hash_text('b'),
                                              "no colon", "99:" + digit_hash_text('c').substr(1), "7:" + digit_hash_text('d')};
  std::map<std::string, tools::dns_raw_answer> answers;
  // Three of the four hosts give the same records, which is a majority; the fourth has no answer.
  for (std::size_t i = 0; i < 3; ++i) answers[hosts[i]] = test_support::secure_txt(published);
  {
    test_support::scripted_resolver resolver(answers);
    checkpoints set;
    EXPECT_TRUE(set.fetch_checkpoints_from_dns(nodara::MAINNET));
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ(set.get_hash_points(), (std::map<std::uint64_t, crypto::hash>{{7, hash_of('d')}, {12345, hash_of('a')}}))
        << "malformed records are skipped";

    checkpoints conflicting;
    ASSERT_TRUE(conflicting.add_checkpoint(12345, digit_hash_text('e'), ""));
    // Height 12345 already has another hash here. Unlike a malformed record, a conflict makes the
    // fetch fail.
    EXPECT_FALSE(conflicting.fetch_checkpoints_from_dns(nodara::MAINNET));
  }
  {
    // Two of four hosts are no majority: nothing is added, and that is no failure.
    answers.erase(hosts[2]);
    test_support::scripted_resolver resolver(answers);
    checkpoints set;
    EXPECT_TRUE(set.fetch_checkpoints_from_dns(nodara::MAINNET));
    EXPECT_TRUE(set.get_hash_points().empty());
  }
}
