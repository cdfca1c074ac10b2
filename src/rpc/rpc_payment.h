// The RPC payment ledger's state: one record per paying client (the block
// templates it mines on, its balance and counters) and the ledger's totals.
// The whole state survives restarts in the file rpcpayments.bin, the binary
// encoding of this object and nothing else (no header, no checksum):
//
//   top level: version (varint, written 0, ignored when read), clients
//     (count, then per client a pair: key, record), hashes_by_time (count,
//     then pairs of varints), then six varint totals;
//   record: version, the two blocks, the two hashing blobs, two seed heights,
//     two seed hashes, cookie, two top hashes, balance, two nonce sets, three
//     signed times as 8 bytes least significant first, six varint totals.
//
// The reader refuses any count above the bytes left and keeps the first of
// repeated keys. The payment logic itself lives with the RPC server; these
// are the records it keeps.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/nodara_binary_format.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"

namespace nodara {

class rpc_payment {
 public:
  struct client_info {
    nodara::block block;           // the template the client mines on now
    nodara::block previous_block;  // the template before it
    std::string hashing_blob;
    std::string previous_hashing_blob;
    std::uint64_t seed_height = 0;
    std::uint64_t previous_seed_height = 0;
    crypto::hash seed_hash{};
    crypto::hash previous_seed_hash{};
    std::uint32_t cookie = 0;
    crypto::hash top_hash{};           // chain top `block` was built on
    crypto::hash previous_top_hash{};  // chain top of `previous_block`
    std::uint64_t credits = 0;         // balance
    std::unordered_set<std::uint64_t> submitted_nonces;           // accepted for `block`
    std::unordered_set<std::uint64_t> previous_submitted_nonces;  // accepted for `previous_block`
    std::int64_t last_info_time = 0;          // seconds; the last template request
    std::int64_t last_payment_timestamp = 0;  // microseconds; must increase
    std::int64_t template_time = 0;           // seconds; when `block` was made
    std::uint64_t credits_total = 0;
    std::uint64_t credits_used = 0;
    std::uint64_t nonces_good = 0;
    std::uint64_t nonces_stale = 0;
    std::uint64_t nonces_bad = 0;
    std::uint64_t nonces_dupe = 0;

    // An empty record whose request time is now.
    client_info();
  };

  std::unordered_map<crypto::public_key, client_info> clients;
  std::unordered_map<std::uint64_t, std::uint64_t> hashes_by_time;  // second -> hashes credited in it
  std::uint64_t credits_total = 0;
  std::uint64_t credits_used = 0;
  std::uint64_t nonces_good = 0;
  std::uint64_t nonces_stale = 0;
  std::uint64_t nonces_bad = 0;
  std::uint64_t nonces_dupe = 0;

  // Reads "rpcpayments.bin" from `directory` and remembers the directory. An
  // absent file is an empty state (true); a file this reader does not take
  // whole leaves the state as it was and answers false (logged).
  bool load(const std::string& directory);
  // Writes "rpcpayments.bin" into `directory` (empty: the remembered one) by
  // writing a temporary beside it and renaming it over the old file, so a
  // failed store leaves the previous file whole.
  bool store(const std::string& directory = {}) const;

 private:
  std::string m_directory;
};

namespace detail {

// A signed time as its 8 bytes, least significant first.
template <class Archive>
bool fixed_time(Archive& ar, serialization::value_of<Archive, std::int64_t>& t) {
  std::uint64_t raw = static_cast<std::uint64_t>(t);
  ar.serialize_fixed_int(raw);
  if constexpr (!Archive::is_saving) t = static_cast<std::int64_t>(raw);
  return ar.good();
}

// The format version: written as 0, read and ignored.
template <class Archive>
bool format_version(Archive& ar) {
  std::uint32_t version = 0;
  ar.serialize_varint(version);
  return ar.good();
}

template <class Archive, typename Container, typename Entry>
bool associative(Archive& ar, serialization::value_of<Archive, Container>& container) {
  return serialization::detail::serialize_associative<Archive::is_saving, Container, Entry>(ar, container);
}

}  // namespace detail

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rpc_payment::client_info>& c) {
  using serialization::field;
  using nonce_set = std::unordered_set<std::uint64_t>;
  return detail::format_version(ar) && field(ar, c.block) && field(ar, c.previous_block) &&
         field(ar, c.hashing_blob) && field(ar, c.previous_hashing_blob) && field(ar, c.seed_height) &&
         field(ar, c.previous_seed_height) && field(ar, c.seed_hash) && field(ar, c.previous_seed_hash) &&
         field(ar, c.cookie) && field(ar, c.top_hash) && field(ar, c.previous_top_hash) && field(ar, c.credits) &&
         detail::associative<Archive, nonce_set, std::uint64_t>(ar, c.submitted_nonces) &&
         detail::associative<Archive, nonce_set, std::uint64_t>(ar, c.previous_submitted_nonces) &&
         detail::fixed_time(ar, c.last_info_time) && detail::fixed_time(ar, c.last_payment_timestamp) &&
         detail::fixed_time(ar, c.template_time) && field(ar, c.credits_total) && field(ar, c.credits_used) &&
         field(ar, c.nonces_good) && field(ar, c.nonces_stale) && field(ar, c.nonces_bad) &&
         field(ar, c.nonces_dupe);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rpc_payment>& state) {
  using serialization::field;
  using client_map = std::unordered_map<crypto::public_key, rpc_payment::client_info>;
  using hash_map = std::unordered_map<std::uint64_t, std::uint64_t>;
  return detail::format_version(ar) &&
         detail::associative<Archive, client_map, std::pair<crypto::public_key, rpc_payment::client_info>>(
             ar, state.clients) &&
         detail::associative<Archive, hash_map, std::pair<std::uint64_t, std::uint64_t>>(ar, state.hashes_by_time) &&
         field(ar, state.credits_total) && field(ar, state.credits_used) && field(ar, state.nonces_good) &&
         field(ar, state.nonces_stale) && field(ar, state.nonces_bad) && field(ar, state.nonces_dupe);
}

// The whole state from bytes that must hold exactly one state.
bool read_rpc_payment_state(rpc_payment& state, lattis::span<const std::uint8_t> bytes);

}  // namespace nodara
