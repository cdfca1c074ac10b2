#include "nodara_basic/block_blob_layout.h"

#include <cstdint>
#include <cstring>

namespace nodara {

namespace {

constexpr std::size_t HASH_BYTES = 32;
constexpr std::size_t NONCE_BYTES = 4;
constexpr int HEADER_VARINTS = 3;             // major version, minor version, timestamp
constexpr std::size_t MAX_VARINT_BYTES = 10;  // of a 64-bit value

// The varint at `at` of `blob` into `value`, `at` moved past it; false when
// the blob ends first or the varint is longer than any 64-bit value's.
bool read_varint(const blobdata_ref& blob, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (std::size_t i = 0; i < MAX_VARINT_BYTES && at < blob.size(); ++i) {
    const std::uint8_t byte = blob[at++];
    value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

bool starts_with_at(const blobdata_ref& blob, std::size_t at, const blobdata_ref& part) {
  return blob.size() >= at && blob.size() - at >= part.size() &&
         (part.empty() || std::memcmp(blob.data() + at, part.data(), part.size()) == 0);
}

}  // namespace

std::optional<block_blob_layout> read_block_blob_layout(const blobdata_ref& blob, const blobdata_ref& miner_pruned,
                                                        const blobdata_ref& miner_prunable) {
  block_blob_layout layout;
  std::size_t at = 0;
  std::uint64_t ignored;
  for (int i = 0; i < HEADER_VARINTS; ++i)
    if (!read_varint(blob, at, ignored)) return std::nullopt;
  at += HASH_BYTES + NONCE_BYTES;
  layout.header_bytes = at;
  if (!starts_with_at(blob, at, miner_pruned)) return std::nullopt;
  at += miner_pruned.size();
  if (!starts_with_at(blob, at, miner_prunable)) return std::nullopt;
  at += miner_prunable.size();
  layout.miner_pruned_bytes = miner_pruned.size();
  layout.miner_prunable_bytes = miner_prunable.size();
  std::uint64_t n;
  if (!read_varint(blob, at, n) || n > (blob.size() - at) / HASH_BYTES || blob.size() - at != n * HASH_BYTES)
    return std::nullopt;
  layout.tx_count = static_cast<std::size_t>(n);
  return layout;
}

}  // namespace nodara
