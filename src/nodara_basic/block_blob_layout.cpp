#include "nodara_basic/block_blob_layout.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "crypto/tree_hash.h"
#include "varint.h"

namespace nodara {

namespace {

constexpr std::size_t HASH_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 4;
constexpr int HEADER_VARINTS = 3;             // major version, minor version, timestamp
constexpr std::size_t MAX_VARINT_BYTES = lattis::varint::max_bytes;
// The header's varints at their longest, the previous id and the nonce, then
// the tree root and the number of leaves.
constexpr std::size_t MAX_HASHING_BLOB = HEADER_VARINTS * MAX_VARINT_BYTES + HASH_BYTES + NONCE_BYTES + HASH_BYTES +
                                         MAX_VARINT_BYTES;
// Leaves kept on the stack: a miner transaction and up to 63 others.
constexpr std::size_t SMALL_BLOCK_LEAVES = 64;

// The varint at `at` of `blob` into `value`, `at` moved past it, as the
// binary archive reads one of `Bits` bits; false where the archive would
// refuse it, and where the blob ends inside it (a field always follows here).
template <unsigned Bits>
[[gnu::always_inline]] inline bool read_varint(const blobdata_ref& blob, std::size_t& at, std::uint64_t& value) {
  const lattis::varint::read_result read =
      lattis::varint::read<Bits>(blob.data() + at, blob.data() + blob.size(), value);
  if (!read.ok() || read.truncated) return false;
  at += read.consumed;
  return true;
}

bool starts_with_at(const blobdata_ref& blob, std::size_t at, const blobdata_ref& part) {
  return blob.size() >= at && blob.size() - at >= part.size() &&
         (part.empty() || std::memcmp(blob.data() + at, part.data(), part.size()) == 0);
}

// A miner transaction's hash from its bytes, for the forms the chain accepts;
// its prunable part's `prunable_bytes` follow `pruned` in the block blob.
std::optional<crypto::hash> miner_tx_id(const blobdata_ref& pruned, std::size_t prunable_bytes) {
  std::size_t at = 0;
  std::uint64_t version = 0;
  if (!read_varint<64>(pruned, at, version) || version == 0) return std::nullopt;
  if (version == 1) return crypto::fast_hash(pruned.data(), pruned.size() + prunable_bytes);
  // Without RingCT signatures the pruned part is the prefix and the one zero
  // byte of the signatures' type, and nothing is prunable: the id is the hash
  // of the prefix's hash, that byte's hash and the all-zero hash.
  if (prunable_bytes != 0 || pruned.size() < 2 || pruned[pruned.size() - 1] != 0) return std::nullopt;
  static const crypto::hash EMPTY_SIGNATURES_HASH = crypto::fast_hash("", 1);
  const crypto::hash parts[3] = {crypto::fast_hash(pruned.data(), pruned.size() - 1), EMPTY_SIGNATURES_HASH,
                                 crypto::null_hash};
  return crypto::fast_hash(parts, sizeof(parts));
}

}  // namespace

std::optional<block_blob_layout> read_block_blob_layout(const blobdata_ref& blob, const blobdata_ref& miner_pruned,
                                                        const blobdata_ref& miner_prunable) {
  block_blob_layout layout;
  // The header's fields as its routine in the binary archive reads them (the
  // versions as 8-bit varints, the timestamp as a 64-bit one, the previous id
  // and the nonce), without the archive: the served-blocks walk reads every
  // block's, and the archive's generality costs it a tenth. The layout tests
  // hold the two readings to one.
  std::size_t at = 0;
  std::uint64_t field;
  if (!read_varint<8>(blob, at, field) || !read_varint<8>(blob, at, field) || !read_varint<64>(blob, at, field))
    return std::nullopt;
  if (blob.size() - at < HASH_BYTES + NONCE_BYTES) return std::nullopt;
  at += HASH_BYTES + NONCE_BYTES;
  layout.header_bytes = at;
  if (!starts_with_at(blob, at, miner_pruned)) return std::nullopt;
  at += miner_pruned.size();
  if (!starts_with_at(blob, at, miner_prunable)) return std::nullopt;
  at += miner_prunable.size();
  layout.miner_pruned_bytes = miner_pruned.size();
  layout.miner_prunable_bytes = miner_prunable.size();
  std::uint64_t n;
  if (!read_varint<64>(blob, at, n) || n > (blob.size() - at) / HASH_BYTES || blob.size() - at != n * HASH_BYTES)
    return std::nullopt;
  layout.tx_count = static_cast<std::size_t>(n);
  return layout;
}

std::optional<crypto::hash> block_id_from_layout(const blobdata_ref& blob, const block_blob_layout& layout) {
  const std::optional<crypto::hash> miner = miner_tx_id(
      blobdata_ref(blob.data() + layout.header_bytes, layout.miner_pruned_bytes), layout.miner_prunable_bytes);
  if (!miner) return std::nullopt;
  // The tree's leaves: the miner transaction's hash, then the blob's ids
  // (on the stack for the blocks most blocks are).
  const std::size_t leaves = layout.tx_count + 1;
  crypto::hash few[SMALL_BLOCK_LEAVES];
  std::vector<crypto::hash> many(leaves > SMALL_BLOCK_LEAVES ? leaves : 0);
  crypto::hash* ids = many.empty() ? few : many.data();
  ids[0] = *miner;
  const std::size_t id_bytes = layout.tx_count * HASH_BYTES;
  if (id_bytes) std::memcpy(&ids[1], blob.data() + blob.size() - id_bytes, id_bytes);
  crypto::hash root;
  crypto::tree_hash(ids, leaves, root);

  // The hashing blob (the header's bytes, the root, the number of leaves),
  // hashed as the binary archive writes a string: its length as a varint,
  // then its bytes.
  std::uint8_t hashing[MAX_HASHING_BLOB];
  std::size_t size = 0;
  std::memcpy(hashing, blob.data(), layout.header_bytes);
  size += layout.header_bytes;
  std::memcpy(hashing + size, root.data, sizeof(root.data));
  size += sizeof(root.data);
  size = lattis::varint::write(hashing + size, static_cast<std::uint64_t>(leaves)) - hashing;
  std::uint8_t hashed[MAX_VARINT_BYTES + MAX_HASHING_BLOB];
  const std::size_t prefix = lattis::varint::write(hashed, static_cast<std::uint64_t>(size)) - hashed;
  std::memcpy(hashed + prefix, hashing, size);
  return crypto::fast_hash(hashed, prefix + size);
}

}  // namespace nodara
