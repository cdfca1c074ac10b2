/*
 * Checks the process-wide random generator by replaying it: a test copies the 200-byte state,
 * makes a request, applies the same steps to its copy with hash_permutation and compares the
 * output and the new state. The tests share that one generator, so a test that needs a starting
 * state takes its own snapshot just before the call. This holds only while no other thread draws
 * in between; the test that starts threads joins them before it ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <unordered_set>
#include <vector>

#include "crypto/hash.h"
#include "crypto/keccak.h"
#include "crypto/random.h"
#include "crypto/random_test_seam.h"

namespace {

using state_bytes = std::vector<std::uint8_t>;

state_bytes snapshot() {
  state_bytes s(200);
  crypto::random_test_seam::snapshot_state(s.data());
  return s;
}

state_bytes permuted(state_bytes s) {
  hash_permutation(s.data());
  return s;
}

TEST(Random, IsSeededBeforeTheTestsStart) {
  const state_bytes s = snapshot();
  EXPECT_NE(s, state_bytes(200, 0));
}

TEST(Random, ZeroBytesLeaveTheStateUnchanged) {
  const state_bytes before = snapshot();
  crypto::generate_random_bytes_thread_safe(0, nullptr);
  EXPECT_EQ(snapshot(), before);
}

// The output and the new state show how many permutations a request cost.
TEST(Random, RequestsCostOnePermutationPer136Bytes) {
  struct request_case {
    std::size_t bytes;
    int permutations;
  };
  // The sizes lie on both sides of the block edges: 136 bytes fit one permutation, 137 need a
  // second one for a single byte, and 273 = 2 * 136 + 1 need a third.
  for (const request_case& c : {request_case{1, 1}, {32, 1}, {136, 1}, {137, 2}, {272, 2}, {273, 3}}) {
    SCOPED_TRACE(c.bytes);
    const state_bytes before = snapshot();
    std::vector<std::uint8_t> out(c.bytes);
    crypto::generate_random_bytes_thread_safe(c.bytes, out.data());

    state_bytes expected_state = before;
    std::vector<std::uint8_t> expected_out;
    for (int i = 0; i < c.permutations; ++i) {
      expected_state = permuted(expected_state);
      // The last block is cut to what is still owed: for 137 bytes the loop takes 136, then
      // min(136, 1) = 1.
      const std::size_t take = std::min<std::size_t>(136, c.bytes - expected_out.size());
      expected_out.insert(expected_out.end(), expected_state.begin(), expected_state.begin() + take);
    }
    EXPECT_EQ(out, expected_out);
    EXPECT_EQ(snapshot(), expected_state);
  }
}

TEST(Random, ConsecutiveRequestsDiffer) {
  std::uint8_t a[10], b[10];
  crypto::generate_random_bytes_thread_safe(sizeof(a), a);
  crypto::generate_random_bytes_thread_safe(sizeof(b), b);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
}

TEST(Random, ExtraEntropyPermutesThenMixesPerBlock) {
  std::vector<std::uint8_t> data(200);
  // The values 1 to 200 are distinct and never zero, so a byte that was skipped or mixed in at the
  // wrong place shows.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  const state_bytes before = snapshot();
  crypto::add_extra_entropy_thread_safe(data.data(), data.size());
  state_bytes expected = permuted(before);
  for (std::size_t i = 0; i < 136; ++i) expected[i] ^= data[i];
  expected = permuted(expected);
  // 200 bytes make one block of 136 and one of 64. No permutation follows the last block.
  for (std::size_t i = 0; i < 64; ++i) expected[i] ^= data[136 + i];
  EXPECT_EQ(snapshot(), expected);

  const state_bytes unchanged = snapshot();
  crypto::add_extra_entropy_thread_safe(nullptr, 0);
  EXPECT_EQ(snapshot(), unchanged);
}

TEST(RandomConcurrency, ThreadsNeverReceiveTheSameBytes) {
  constexpr int threads = 4, draws = 500;
  std::vector<std::vector<std::uint64_t>> seen(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&seen, t] {
      // Each thread appends only to its own inner vector, and the outer one has its full size
      // already, so no lock is needed.
      for (int i = 0; i < draws; ++i) seen[t].push_back(crypto::rand<std::uint64_t>());
    });
  for (auto& w : workers) w.join();
  std::unordered_set<std::uint64_t> all;
  for (const auto& values : seen) all.insert(values.begin(), values.end());
  // Among 2000 random 64-bit values a chance repeat is negligible, so a smaller set means two
  // draws were served from the same state.
  EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * draws));
}

TEST(Random, ContainerHashIsSipHashOfTheKeyBytes) {
  crypto::hash a = crypto::fast_hash("a", 1), b = a;
  EXPECT_EQ(crypto::keyed_container_hash(a.data), crypto::keyed_container_hash(b.data));
  b.data[31] ^= 1;
  EXPECT_NE(crypto::keyed_container_hash(a.data), crypto::keyed_container_hash(b.data));
}

TEST(RandomDeathTest, SystemRandomFailuresEndTheProcessWithTheirText) {
  std::uint8_t buffer[16];
  using crypto::random_test_seam::read_system_random_from;
  EXPECT_EXIT(read_system_random_from("/nonexistent/urandom", 16, buffer), testing::ExitedWithCode(1),
              "^tests_crypto: open /dev/urandom: No such file or directory\n$");
  // /dev/null opens but gives no bytes, which reaches the end-of-file branch; the directory below
  // opens too, but reading it fails.
  EXPECT_EXIT(read_system_random_from("/dev/null", 16, buffer), testing::ExitedWithCode(1),
              "^tests_crypto: read /dev/urandom: end of file\n$");
  EXPECT_EXIT(read_system_random_from("/", 16, buffer), testing::ExitedWithCode(1),
              "^tests_crypto: read /dev/urandom: Is a directory\n$");
  // This call runs in the test process itself and must return. The last byte shows that the whole
  // buffer was filled.
  read_system_random_from("/dev/zero", 16, buffer);
  EXPECT_EQ(buffer[15], 0);
}

}  // namespace
