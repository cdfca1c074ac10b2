#include "crypto/tree_hash.h"

#include <cstring>
#include <vector>

namespace crypto {
namespace {

// H(a ‖ b): the fast hash of the 64 bytes a then b.
hash hash_pair(const hash& a, const hash& b) {
  unsigned char pair[64];
  std::memcpy(pair, a.data, 32);
  std::memcpy(pair + 32, b.data, 32);
  return fast_hash(pair, sizeof(pair));
}

// Follows one pairing of positions (2·target - offset, +1) -> target: when
// `position` is one of the pair, appends its bit to the path and moves up.
void follow(std::size_t& position, std::size_t left, std::size_t target, std::uint32_t& path) {
  if (position == left || position == left + 1) {
    path = (path << 1) | (position == left + 1 ? 1u : 0u);
    position = target;
  }
}

}  // namespace

std::size_t tree_hash_cnt(std::size_t count) {
  std::size_t pow = 2;
  while (pow < count) pow <<= 1;
  return pow >> 1;
}

void tree_hash(const hash* hashes, std::size_t count, hash& root) {
  if (count == 1) {
    root = hashes[0];
    return;
  }
  if (count == 2) {
    root = hash_pair(hashes[0], hashes[1]);
    return;
  }
  std::size_t cnt = tree_hash_cnt(count);
  std::vector<hash> work(cnt);  // zero-filled; std::bad_alloc when it cannot be had
  const std::size_t carried = 2 * cnt - count;
  std::memcpy(work.data(), hashes, carried * sizeof(hash));
  for (std::size_t i = carried, j = carried; j < cnt; i += 2, ++j) work[j] = hash_pair(hashes[i], hashes[i + 1]);
  while (cnt > 2) {
    cnt >>= 1;
    for (std::size_t j = 0; j < cnt; ++j) work[j] = hash_pair(work[2 * j], work[2 * j + 1]);
  }
  root = hash_pair(work[0], work[1]);
}

bool tree_path(std::uint64_t count, std::uint64_t index, std::uint32_t& path) {
  if (count == 0) return false;
  if (count == 1) {
    path = 0;
    return true;
  }
  if (count == 2) {
    path = index != 0 ? 1 : 0;
    return true;
  }
  std::uint32_t bits = 0;
  std::size_t cnt = tree_hash_cnt(count);
  std::size_t position = index;
  const std::size_t carried = 2 * cnt - count;
  if (position >= carried) follow(position, position - (position - carried) % 2, carried + (position - carried) / 2, bits);
  while (cnt > 2) {
    cnt >>= 1;
    follow(position, position & ~std::size_t{1}, position / 2, bits);
  }
  if (position < 2) bits = (bits << 1) | static_cast<std::uint32_t>(position);
  path = bits;
  return true;
}

bool tree_branch(const hash* hashes, std::size_t count, const hash& leaf, hash* branch, std::size_t& depth,
                 std::uint32_t& path) {
  if (count == 0) return false;
  std::size_t position = 0;
  while (position < count && hashes[position] != leaf) ++position;
  if (position == count) return false;

  if (count == 2) {
    depth = 1;
    path = position == 1 ? 1 : 0;
    branch[0] = hashes[1 - position];
    return true;
  }
  depth = 0;
  path = 0;
  if (count == 1) return true;

  std::size_t cnt = tree_hash_cnt(count);
  std::vector<hash> work(cnt);
  const std::size_t carried = 2 * cnt - count;
  std::memcpy(work.data(), hashes, carried * sizeof(hash));
  std::size_t levels = 0;
  std::uint32_t bits = 0;
  for (std::size_t i = carried, j = carried; j < cnt; i += 2, ++j) {
    if (position == i || position == i + 1) {
      branch[levels++] = hashes[position == i ? i + 1 : i];
      follow(position, i, j, bits);
    }
    work[j] = hash_pair(hashes[i], hashes[i + 1]);
  }
  while (cnt > 2) {
    cnt >>= 1;
    bool moved = false;
    for (std::size_t j = 0; j < cnt; ++j) {
      if (!moved && (position == 2 * j || position == 2 * j + 1)) {
        branch[levels++] = work[position == 2 * j ? 2 * j + 1 : 2 * j];
        follow(position, 2 * j, j, bits);
        moved = true;
      }
      work[j] = hash_pair(work[2 * j], work[2 * j + 1]);
    }
  }
  if (position < 2) {
    branch[levels++] = work[1 - position];
    bits = (bits << 1) | static_cast<std::uint32_t>(position);
  }
  depth = levels;
  path = bits;
  return true;
}

bool tree_branch_hash(const hash& leaf, const hash* branch, std::size_t depth, std::uint32_t path, hash& root) {
  hash node = leaf;
  for (std::size_t i = 0; i < depth; ++i) {
    const bool right = (path >> (depth - 1 - i)) & 1;
    node = right ? hash_pair(branch[i], node) : hash_pair(node, branch[i]);
  }
  root = node;
  return true;
}

bool is_branch_in_tree(const hash& leaf, const hash& root, const hash* branch, std::size_t depth,
                       std::uint32_t path) {
  hash computed;
  tree_branch_hash(leaf, branch, depth, path, computed);
  return computed == root;
}

}  // namespace crypto
