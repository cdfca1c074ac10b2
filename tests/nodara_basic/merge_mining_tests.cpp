#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/tree_hash.h"
#include "hex.h"
#include "nodara_basic/merge_mining.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"
#include "support/thrown_text.h"

using namespace nodara;

namespace {

using test_support::thrown_text;

crypto::hash id_of_byte(unsigned char byte) {
  crypto::hash h;
  std::memset(h.data, byte, sizeof(h.data));
  return h;
}

TEST(MergeMining, SlotExamples) {
  const crypto::hash zero = id_of_byte(0);
  EXPECT_EQ(get_aux_slot(zero, 0, 3), 0u);
  EXPECT_EQ(get_aux_slot(zero, 0, 10), 6u);
  EXPECT_EQ(get_aux_slot(zero, 1, 3), 1u);
  for (const std::uint32_t nonce : {0u, 1u, 77u, 0xffffffffu})
    for (const unsigned char byte : {0, 1, 0xff}) EXPECT_EQ(get_aux_slot(id_of_byte(byte), nonce, 1), 0u);
}

// Slots and depth words against a model built on Python's SHA-256 and its
// exact bit arithmetic.
TEST(MergeMining, MatchesModel) {
  const std::uint64_t seed = test_support::test_seed("MergeMining.MatchesModel");
  std::size_t slots = 0, depths = 0;
  for (const std::string& line : test_support::run_python_script("merge_mining_oracle.py", {std::to_string(seed)})) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "slot") {
      std::string id_text;
      std::uint32_t nonce = 0, n = 0, expected = 0;
      in >> id_text >> nonce >> n >> expected;
      crypto::hash id;
      ASSERT_TRUE(lattis::hex::decode_to_buffer(id.data, sizeof(id.data), id_text.data(), id_text.size())) << line;
      ASSERT_EQ(get_aux_slot(id, nonce, n), expected) << line;
      ++slots;
    } else if (kind == "depth") {
      std::uint32_t n = 0, nonce = 0, word = 0, decoded_n = 0, decoded_nonce = 0;
      in >> n >> nonce >> word >> decoded_n >> decoded_nonce;
      ASSERT_FALSE(in.fail()) << line;
      ASSERT_EQ(encode_mm_depth(n, nonce), word) << line;
      std::uint32_t got_n = 0, got_nonce = 0;
      ASSERT_TRUE(decode_mm_depth(word, got_n, got_nonce));
      ASSERT_EQ(got_n, n) << line;  // every count up to 256 comes back
      ASSERT_EQ(got_n, decoded_n) << line;
      ASSERT_EQ(got_nonce, decoded_nonce) << line;
      ++depths;
    }
  }
  EXPECT_GT(slots, 1000u);
  EXPECT_EQ(depths, 256u * 6);
}

TEST(MergeMining, DepthWordExamples) {
  const struct {
    std::uint32_t n, nonce, word;
  } cases[] = {{1, 0, 0}, {2, 0, 8}, {3, 5, 177}, {4, 1, 57}, {5, 1, 98}, {256, 1, 4095}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode_mm_depth(c.n, c.nonce), c.word) << c.n << " " << c.nonce;
    std::uint32_t n = 0, nonce = 0;
    EXPECT_TRUE(decode_mm_depth(c.word, n, nonce));
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(nonce, c.nonce);
  }
  // Above 4 bits the nonce of one chain (n_bits 1) loses its top 4 bits.
  std::uint32_t n = 0, nonce = 0;
  decode_mm_depth(encode_mm_depth(1, 0xffffffffu), n, nonce);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(nonce, 0x0fffffffu);
  decode_mm_depth(encode_mm_depth(256, 0xffffffffu), n, nonce);
  EXPECT_EQ(n, 256u);
  EXPECT_EQ(nonce, 0x001fffffu);
}

// Above 256 chains the word could not give the count back (257 chains would
// read as 2): such counts are refused instead of written wrong.
TEST(MergeMining, CountsTheWordCannotHoldAreRefused) {
  test_support::log_capture log;
  mlog_set_log("*:FATAL,nd.mm:ERROR");
  EXPECT_EQ(thrown_text([] { encode_mm_depth(257, 0); }), "n_aux_chains is too large: 257");
  EXPECT_EQ(thrown_text([] { encode_mm_depth(0xffffffffu, 0); }), "n_aux_chains is too large: 4294967295");
  EXPECT_TRUE(log.contains("n_aux_chains is too large: 257")) << log.text();
}

TEST(MergeMining, Failures) {
  test_support::log_capture log;
  mlog_set_log("*:FATAL,nd.mm:ERROR");  // written at error level in category "nd.mm"
  const struct {
    std::function<void()> call;
    const char* message;
  } cases[] = {
      {[] { get_aux_slot(crypto::hash{}, 0, 0); }, "n_aux_chains is 0"},
      {[] { get_path_from_aux_slot(0, 0); }, "n_aux_chains is 0"},
      {[] { encode_mm_depth(0, 5); }, "n_aux_chains is 0"},
      {[] { get_path_from_aux_slot(3, 3); }, "slot >= n_aux_chains"},
      {[] { get_path_from_aux_slot(0xffffffffu, 5); }, "slot >= n_aux_chains"},
  };
  for (const auto& c : cases) {
    log.clear();
    EXPECT_EQ(thrown_text(c.call), c.message);
    EXPECT_TRUE(log.contains(c.message)) << log.text();
  }
}

TEST(MergeMining, PathsLeadToTheRoot) {
  EXPECT_EQ(get_path_from_aux_slot(0, 1), 0u);
  EXPECT_EQ(get_path_from_aux_slot(0, 2), 0u);
  EXPECT_EQ(get_path_from_aux_slot(1, 2), 1u);
  // For every count up to 70, and around the powers of two above, and every
  // slot, the path with the slot's branch leads from the slot's leaf to the
  // root of the tree.
  std::vector<std::uint32_t> counts;
  for (std::uint32_t n = 1; n <= 70; ++n) counts.push_back(n);
  for (const std::uint32_t n : {127u, 128u, 129u, 255u, 256u, 257u}) counts.push_back(n);
  for (const std::uint32_t n : counts) {
    std::vector<crypto::hash> leaves(n);
    for (std::uint32_t i = 0; i < n; ++i) leaves[i] = crypto::fast_hash(&i, sizeof(i));
    crypto::hash root;
    crypto::tree_hash(leaves.data(), n, root);
    for (std::uint32_t slot = 0; slot < n; ++slot) {
      crypto::hash branch[32];
      std::size_t depth = 0;
      std::uint32_t branch_path = 0;
      ASSERT_TRUE(crypto::tree_branch(leaves.data(), n, leaves[slot], branch, depth, branch_path));
      const std::uint32_t path = get_path_from_aux_slot(slot, n);
      ASSERT_EQ(path, branch_path) << slot << " of " << n;
      ASSERT_TRUE(crypto::is_branch_in_tree(leaves[slot], root, branch, depth, path)) << slot << " of " << n;
    }
  }
}

}  // namespace
