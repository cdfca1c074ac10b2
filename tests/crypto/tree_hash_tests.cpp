#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/tree_hash.h"
#include "hex.h"
#include "support/python_oracle.h"

namespace {

using crypto::hash;

hash leaf(std::uint32_t i) {
  unsigned char le[4] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                         static_cast<unsigned char>(i >> 16), static_cast<unsigned char>(i >> 24)};
  return crypto::fast_hash(le, sizeof(le));
}

hash H(const hash& a, const hash& b) {
  unsigned char pair[64];
  std::memcpy(pair, a.data, 32);
  std::memcpy(pair + 32, b.data, 32);
  return crypto::fast_hash(pair, 64);
}

std::vector<hash> leaves(std::size_t count) {
  std::vector<hash> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(leaf(static_cast<std::uint32_t>(i)));
  return out;
}

std::size_t ceil_log2(std::size_t n) {
  std::size_t bits = 0;
  while ((std::size_t{1} << bits) < n) ++bits;
  return bits;
}

TEST(TreeHash, SmallTreesHaveTheirShape) {
  const std::vector<hash> h = leaves(5);
  struct shape_case {
    std::size_t count;
    hash expected;
  };
  const shape_case cases[] = {
      {1, h[0]},
      {2, H(h[0], h[1])},
      {3, H(h[0], H(h[1], h[2]))},
      {4, H(H(h[0], h[1]), H(h[2], h[3]))},
      {5, H(H(h[0], h[1]), H(h[2], H(h[3], h[4])))},
  };
  for (const auto& c : cases) {
    hash root;
    crypto::tree_hash(h.data(), c.count, root);
    EXPECT_EQ(root, c.expected) << c.count;
  }
}

TEST(TreeHash, CountHelper) {
  const std::pair<std::size_t, std::size_t> cases[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {8, 4}, {9, 8}, {300, 256}};
  for (const auto& [count, expected] : cases) EXPECT_EQ(crypto::tree_hash_cnt(count), expected) << count;
}

TEST(TreeHash, RootsMatchTheModelForEveryCountTo300) {
  const std::vector<hash> h = leaves(300);
  std::size_t checked = 0;
  for (const std::string& line : test_support::run_python_script("tree_hash_model.py")) {
    std::istringstream in(line);
    std::string kind, expected;
    std::size_t count;
    in >> kind >> count >> expected;
    hash root;
    crypto::tree_hash(h.data(), count, root);
    EXPECT_EQ(lattis::hex::encode_string(root.data, 32), expected) << count;
    ++checked;
  }
  EXPECT_EQ(checked, 300u);
}

TEST(TreePath, TableOfPaths) {
  struct path_case {
    std::uint64_t count, index;
    std::uint32_t path;
  };
  const path_case cases[] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 1}, {3, 0, 0}, {3, 1, 1}, {3, 2, 3},
                             {5, 4, 7}, {5, 0, 0}, {5, 3, 3}, {4, 2, 1}};
  for (const auto& c : cases) {
    std::uint32_t path = 99;
    EXPECT_TRUE(crypto::tree_path(c.count, c.index, path));
    EXPECT_EQ(path, c.path) << c.count << " " << c.index;
  }
  std::uint32_t untouched = 42;
  EXPECT_FALSE(crypto::tree_path(0, 0, untouched));
  EXPECT_EQ(untouched, 42u);
}

// Every leaf of every tree up to 300 leaves: its branch leads to the root and
// any change of one path bit or one branch byte does not.
TEST(TreeBranch, EveryBranchVerifiesAndEveryFlipFails) {
  const std::vector<hash> h = leaves(300);
  for (std::size_t count = 1; count <= 300; ++count) {
    SCOPED_TRACE(count);
    hash root;
    crypto::tree_hash(h.data(), count, root);
    const std::size_t room = ceil_log2(count);
    for (std::size_t index = 0; index < count; ++index) {
      std::vector<hash> branch(room + 1);
      std::size_t depth = 99;
      std::uint32_t path = 0;
      ASSERT_TRUE(crypto::tree_branch(h.data(), count, h[index], branch.data(), depth, path));
      ASSERT_LE(depth, room);
      std::uint32_t expected_path = 0;
      ASSERT_TRUE(crypto::tree_path(count, index, expected_path));
      ASSERT_EQ(path, expected_path) << count << " " << index;
      ASSERT_TRUE(crypto::is_branch_in_tree(h[index], root, branch.data(), depth, path)) << count << " " << index;
      // Depth 0 (a single leaf) has nothing to flip; otherwise the depth is
      // the number of path bits: flipping any of them fails.
      for (std::size_t bit = 0; bit < depth; ++bit)
        ASSERT_FALSE(crypto::is_branch_in_tree(h[index], root, branch.data(), depth, path ^ (1u << bit)));
      // One changed byte at every level fails; every byte of every level on the small trees.
      for (std::size_t level = 0; level < depth; ++level)
        for (std::size_t byte = 0; byte < 32; ++byte) {
          if (count > 16 && byte != (index + level) % 32) continue;
          branch[level].data[byte] ^= 0x01;
          ASSERT_FALSE(crypto::is_branch_in_tree(h[index], root, branch.data(), depth, path));
          branch[level].data[byte] ^= 0x01;
        }
    }
  }
}

TEST(TreeBranch, AbsentLeafOrEmptyTreeFailsAndDuplicatesUseTheFirst) {
  std::vector<hash> h = leaves(6);
  hash branch[3];
  std::size_t depth = 0;
  std::uint32_t path = 0;
  EXPECT_FALSE(crypto::tree_branch(h.data(), h.size(), leaf(100), branch, depth, path));
  EXPECT_FALSE(crypto::tree_branch(h.data(), 0, h[0], branch, depth, path));
  h[4] = h[1];
  ASSERT_TRUE(crypto::tree_branch(h.data(), h.size(), h[1], branch, depth, path));
  std::uint32_t first = 0;
  crypto::tree_path(h.size(), 1, first);
  EXPECT_EQ(path, first);
  hash root;
  crypto::tree_hash(h.data(), h.size(), root);
  EXPECT_TRUE(crypto::is_branch_in_tree(h[1], root, branch, depth, path));
  hash computed;
  EXPECT_TRUE(crypto::tree_branch_hash(h[1], branch, depth, path, computed));
  EXPECT_EQ(computed, root);
}

}  // namespace
