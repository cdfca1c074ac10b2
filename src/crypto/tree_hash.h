// The tree hash folds a list of 32-byte hashes into one root with the fast
// hash over pairs: the transaction root of a block and the root of the
// merge-mining tree. Its shape is a consensus rule: with cnt the largest
// power of two below the count, the first 2·cnt − count leaves are carried up
// one level unpaired and the rest are paired, then the cnt values are paired
// down to the root.
//
// A path has one bit per level at which a leaf (or the node it became) is
// paired: 0 when it is the left element, 1 when the right; the lowest level's
// bit ends up most significant. A branch lists the siblings in the same
// order. Trees of more than 32 levels are not supported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/hash.h"

namespace crypto {

// For count >= 3 the largest power of two below count; 1 for counts 1 and 2.
std::size_t tree_hash_cnt(std::size_t count);

// The root of `count` >= 1 hashes.
void tree_hash(const hash* hashes, std::size_t count, hash& root);

// The path of leaf `index` in a tree of `count` leaves; false only for count 0.
bool tree_path(std::uint64_t count, std::uint64_t index, std::uint32_t& path);

// The branch of the first leaf equal to `leaf`; `branch` has room for
// ceil(log2(count)) hashes. False when count is 0 or the leaf is absent.
bool tree_branch(const hash* hashes, std::size_t count, const hash& leaf, hash* branch, std::size_t& depth,
                 std::uint32_t& path);

// The root that a leaf, its branch and its path lead to.
bool tree_branch_hash(const hash& leaf, const hash* branch, std::size_t depth, std::uint32_t path, hash& root);

// True when the leaf, branch and path lead to `root`.
bool is_branch_in_tree(const hash& leaf, const hash& root, const hash* branch, std::size_t depth,
                       std::uint32_t path);

}  // namespace crypto
