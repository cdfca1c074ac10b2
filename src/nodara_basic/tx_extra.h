// The tagged fields inside a transaction's `extra` bytes.
//
// The wire format carries `extra` as one opaque length-prefixed blob; inside
// it the system keeps a sequence of fields, each a tag byte followed by a body:
//
//   0x00 padding              zero bytes running to the end of `extra`
//   0x01 pub key              32 key bytes
//   0x02 nonce                varint length (at most 255), then the bytes
//   0x03 merge-mining tag     varint length L, then L bytes: varint depth and
//                             exactly 32 bytes of merkle root
//   0x04 additional pub keys  varint count, then count x 32 key bytes
//   0xDE mysterious minergate varint length, then the bytes
//
// The order of the alternatives of tx_extra_field is fixed: code elsewhere
// selects fields by their index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"

namespace nodara {

constexpr std::uint8_t TX_EXTRA_TAG_PADDING = 0x00;
constexpr std::uint8_t TX_EXTRA_TAG_PUBKEY = 0x01;
constexpr std::uint8_t TX_EXTRA_NONCE = 0x02;
constexpr std::uint8_t TX_EXTRA_MERGE_MINING_TAG = 0x03;
constexpr std::uint8_t TX_EXTRA_TAG_ADDITIONAL_PUBKEYS = 0x04;
constexpr std::uint8_t TX_EXTRA_MYSTERIOUS_MINERGATE_TAG = 0xDE;

// A padding's size counts its tag byte; a nonce holds at most this many bytes.
constexpr std::size_t TX_EXTRA_PADDING_MAX_COUNT = 255;
constexpr std::size_t TX_EXTRA_NONCE_MAX_COUNT = 255;

struct tx_extra_padding {
  std::uint64_t size = 0;  // total length in bytes, tag included
};

struct tx_extra_pub_key {
  crypto::public_key pub_key{};
};

struct tx_extra_nonce {
  std::string nonce;
};

struct tx_extra_merge_mining_tag {
  std::uint64_t depth = 0;
  crypto::hash merkle_root{};
};

// Per-output transaction public keys of payments to subaddresses.
struct tx_extra_additional_pub_keys {
  std::vector<crypto::public_key> data;
};

// An opaque field that an outside party put into its miner transactions.
struct tx_extra_mysterious_minergate {
  std::string data;
};

using tx_extra_field = std::variant<tx_extra_padding, tx_extra_pub_key, tx_extra_nonce, tx_extra_merge_mining_tag,
                                    tx_extra_additional_pub_keys, tx_extra_mysterious_minergate>;

// The tag byte of each field type.
template <typename T>
struct tx_extra_tag;
template <>
struct tx_extra_tag<tx_extra_padding> {
  static constexpr std::uint8_t value = TX_EXTRA_TAG_PADDING;
};
template <>
struct tx_extra_tag<tx_extra_pub_key> {
  static constexpr std::uint8_t value = TX_EXTRA_TAG_PUBKEY;
};
template <>
struct tx_extra_tag<tx_extra_nonce> {
  static constexpr std::uint8_t value = TX_EXTRA_NONCE;
};
template <>
struct tx_extra_tag<tx_extra_merge_mining_tag> {
  static constexpr std::uint8_t value = TX_EXTRA_MERGE_MINING_TAG;
};
template <>
struct tx_extra_tag<tx_extra_additional_pub_keys> {
  static constexpr std::uint8_t value = TX_EXTRA_TAG_ADDITIONAL_PUBKEYS;
};
template <>
struct tx_extra_tag<tx_extra_mysterious_minergate> {
  static constexpr std::uint8_t value = TX_EXTRA_MYSTERIOUS_MINERGATE_TAG;
};

inline bool operator==(const tx_extra_padding& a, const tx_extra_padding& b) { return a.size == b.size; }
inline bool operator==(const tx_extra_pub_key& a, const tx_extra_pub_key& b) { return a.pub_key == b.pub_key; }
inline bool operator==(const tx_extra_nonce& a, const tx_extra_nonce& b) { return a.nonce == b.nonce; }
inline bool operator==(const tx_extra_merge_mining_tag& a, const tx_extra_merge_mining_tag& b) {
  return a.depth == b.depth && a.merkle_root == b.merkle_root;
}
inline bool operator==(const tx_extra_additional_pub_keys& a, const tx_extra_additional_pub_keys& b) {
  return a.data == b.data;
}
inline bool operator==(const tx_extra_mysterious_minergate& a, const tx_extra_mysterious_minergate& b) {
  return a.data == b.data;
}

}  // namespace nodara
