/*
 * Pins down how a connection's sync state behaves: size limits by command number, the lookup of
 * expected hashes by height, the reset to the normal state, copying, and state names. Each test
 * builds its own contexts, sets their public fields directly and then reads them back through the
 * methods or the fields, so no test depends on another. Hashes are made from a single repeated
 * byte, which makes it plain which list entry an answer came from.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <climits>
#include <cstring>
#include <limits>

#include "nodara_basic/connection_context.h"

using nodara::nodara_connection_context;

namespace {

crypto::hash hash_of(unsigned char byte) {
  crypto::hash h;
  std::memset(h.data, byte, sizeof(h.data));
  return h;
}

// Commands without a limit of their own must get the largest size_t, not 0. The table probes gaps
// such as 2005, the neighbours 2000 and 2011, both ends of int, and -1001, which must not be taken
// for 1001.
TEST(ConnectionContext, BodyLimitsPerCommand) {
  constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
  const struct {
    std::int32_t command;
    std::size_t max_bytes;
  } cases[] = {
      {1001, 65536},     {1002, 65536},   {1003, 4096},      {1007, 4096},   {2001, 134217728},
      {2002, 134217728}, {2003, 2097152}, {2004, 134217728}, {2006, 524288}, {2007, 4194304},
      {2008, 4194304},   {2009, 1048576}, {2010, 4194304},   {2005, unlimited}, {0, unlimited},
      {-1, unlimited},   {-1001, unlimited}, {INT_MIN, unlimited}, {INT_MAX, unlimited}, {1004, unlimited},
      {2000, unlimited}, {2011, unlimited},
  };
  for (const auto& c : cases) EXPECT_EQ(nodara_connection_context::get_max_bytes(c.command), c.max_bytes) << c.command;
}

// An entry's height is the start plus its index: with start 100 and three hashes, heights 100 to
// 102 have an answer and 99 and 103 have none.
TEST(ConnectionContext, ExpectedHashes) {
  nodara_connection_context context;
  EXPECT_EQ(context.m_state, nodara_connection_context::state_before_handshake);
  EXPECT_FALSE(context.get_expected_hash(0));
  context.m_expected_hashes = {hash_of(1), hash_of(2), hash_of(3)};
  context.m_expected_hashes_start = 100;
  EXPECT_FALSE(context.get_expected_hash(0));
  EXPECT_FALSE(context.get_expected_hash(99));
  EXPECT_EQ(context.get_expected_hash(100), hash_of(1));
  EXPECT_EQ(context.get_expected_hash(102), hash_of(3));
  EXPECT_FALSE(context.get_expected_hash(103));
  EXPECT_FALSE(context.get_expected_hash(std::numeric_limits<std::uint64_t>::max()));
  // A start near the top of the range: no height wraps into the list.
  context.m_expected_hashes_start = std::numeric_limits<std::uint64_t>::max() - 1;
  // The index is max - (max - 1) = 1, hence the second hash; the third entry would need height
  // 2^64, which does not exist.
  EXPECT_EQ(context.get_expected_hash(std::numeric_limits<std::uint64_t>::max()), hash_of(2));
  EXPECT_FALSE(context.get_expected_hash(1));
}

TEST(ConnectionContext, SetStateNormalForgetsWhatWasExpected) {
  nodara_connection_context context;
  context.m_state = nodara_connection_context::state_synchronizing;
  context.m_expected_hashes.assign(50, hash_of(7));
  context.m_expected_hashes_start = 10;
  context.m_needed_objects.assign(40, {hash_of(8), 1234});
  for (unsigned char i = 0; i < 30; ++i) context.m_requested_objects.insert(hash_of(i));
  // Taken after the 30 distinct inserts, so it is the size of the grown table.
  const std::size_t buckets = context.m_requested_objects.bucket_count();

  context.set_state_normal();
  EXPECT_EQ(context.m_state, nodara_connection_context::state_normal);
  EXPECT_EQ(context.m_expected_hashes_start, 0u);
  EXPECT_TRUE(context.m_expected_hashes.empty());
  // Stricter than being empty: clear() alone would leave a vector's capacity as it was, so the
  // storage must be released too. The set below is held to the opposite, keeping its buckets.
  EXPECT_EQ(context.m_expected_hashes.capacity(), 0u);
  EXPECT_TRUE(context.m_needed_objects.empty());
  EXPECT_EQ(context.m_needed_objects.capacity(), 0u);
  EXPECT_TRUE(context.m_requested_objects.empty());
  EXPECT_EQ(context.m_requested_objects.bucket_count(), buckets);
  // The old list covered heights 10 to 59; these are its edges, one height inside, and 0, the new
  // start.
  for (const std::uint64_t height : {0ull, 10ull, 11ull, 59ull, 60ull})
    EXPECT_FALSE(context.get_expected_hash(height)) << height;
}

TEST(ConnectionContext, CopyKeepsSyncStateAndRestartsTraffic) {
  nodara_connection_context source;
  source.set_details({}, lattis::net_utils::ipv4_network_address(inet_addr("1.2.3.4"), 5), true, false);
  // Nonzero, so that the 0 expected in a copy proves the counter restarted.
  source.m_recv_cnt.store(99, std::memory_order_relaxed);
  source.m_state = nodara_connection_context::state_standby;
  source.m_expected_hashes = {hash_of(4)};
  source.m_expected_hashes_start = 3;
  source.m_needed_objects = {{hash_of(5), 6}};
  source.m_requested_objects = {hash_of(6)};
  source.m_given_up_objects = {hash_of(9)};
  source.m_remote_blockchain_height = 1000;
  // Both 64-bit halves are nonzero, so a copy that dropped either one would differ.
  source.m_remote_cumulative_difficulty = (nodara::difficulty_type(7) << 64) + 3;
  source.m_last_response_height = 999;
  source.m_callback_request_count = 2;

  const auto check = [&source](const nodara_connection_context& copy) {
    EXPECT_EQ(copy.m_remote_address.str(), "1.2.3.4:5");
    EXPECT_TRUE(copy.m_is_income);
    EXPECT_EQ(copy.traffic().recv_cnt, 0u);
    EXPECT_EQ(copy.m_state, nodara_connection_context::state_standby);
    EXPECT_EQ(copy.get_expected_hash(3), hash_of(4));
    EXPECT_EQ(copy.m_needed_objects, source.m_needed_objects);
    EXPECT_EQ(copy.m_requested_objects, source.m_requested_objects);
    EXPECT_EQ(copy.m_given_up_objects, source.m_given_up_objects);
    EXPECT_EQ(copy.m_remote_blockchain_height, 1000u);
    EXPECT_EQ(copy.m_remote_cumulative_difficulty, source.m_remote_cumulative_difficulty);
    EXPECT_EQ(copy.m_last_response_height, 999u);
    EXPECT_EQ(copy.m_callback_request_count.load(), 2);
  };
  // Construction and assignment are separate operations, so both go through the same checks.
  check(nodara_connection_context(source));
  nodara_connection_context assigned;
  assigned = source;
  check(assigned);
}

TEST(ConnectionContext, StateNames) {
  const struct {
    std::uint32_t state;
    const char* name;
  } cases[] = {{0, "before_handshake"}, {1, "synchronizing"}, {2, "standby"}, {3, "idle"},
               {4, "normal"},           {5, "unknown"},       {0xffffffffu, "unknown"}};
  // Compares the characters, not the pointers; 5 is the first value past the named states.
  for (const auto& c : cases) EXPECT_STREQ(nodara::connection_state_name(c.state), c.name);
}

}  // namespace
