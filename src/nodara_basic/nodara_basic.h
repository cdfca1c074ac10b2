// The in-memory forms of what the chain is made of: transaction inputs and
// outputs, the transaction prefix, the transaction with its caches, the block
// header and the block. All are plain value types whose containers own their
// elements; copying is deep.
//
// A transaction caches its hash, the hash of its prunable RingCT part and the
// size of its binary blob, each beside a valid flag. The getters that fill them
// take the transaction read-only, so the caches are mutable. Copies keep only
// the caches the source had valid, and a value is always stored before its
// flag is set. The two sizes recorded by the binary archive (where the prefix
// and the unprunable part end) are atomic because the writer records them also
// on transactions shared read-only between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rctTypes.h"

namespace nodara {

// Inputs ---------------------------------------------------------------------

// The only input of a miner transaction: the height of its block.
struct txin_gen {
  std::uint64_t height = 0;
};

struct txout_to_script {
  std::vector<crypto::public_key> keys;
  std::vector<std::uint8_t> script;
};

struct txin_to_script {
  crypto::hash prev{};
  std::uint64_t prevout = 0;
  std::vector<std::uint8_t> sigset;
};

struct txin_to_scripthash {
  crypto::hash prev{};
  std::uint64_t prevout = 0;
  txout_to_script script;
  std::vector<std::uint8_t> sigset;
};

// Spends one of the ring members named by `key_offsets` (relative offsets in
// the global output list of `amount`); `k_image` marks the real one spent.
struct txin_to_key {
  std::uint64_t amount = 0;
  std::vector<std::uint64_t> key_offsets;
  crypto::key_image k_image{};
};

// The order of the alternatives fixes the binary tags (FF, 00, 01, 02).
using txin_variant = std::variant<txin_gen, txin_to_script, txin_to_scripthash, txin_to_key>;

// Number of ring members of an input: its key offsets for a key input, 0 else.
inline std::size_t ring_size(const txin_variant& input) {
  if (const txin_to_key* in = std::get_if<txin_to_key>(&input)) return in->key_offsets.size();
  return 0;
}

// Outputs --------------------------------------------------------------------

struct txout_to_scripthash {
  crypto::hash hash{};
};

struct txout_to_key {
  crypto::public_key key{};
};

// An output key with the first byte of its view-tag hash, which lets a wallet
// skip most outputs that are not its own.
struct txout_to_tagged_key {
  crypto::public_key key{};
  crypto::view_tag view_tag{};
};

// The order of the alternatives fixes the binary tags (00 to 03).
using txout_target_variant = std::variant<txout_to_script, txout_to_scripthash, txout_to_key, txout_to_tagged_key>;

struct tx_out {
  std::uint64_t amount = 0;  // atomic units
  txout_target_variant target;
};

// Transactions ---------------------------------------------------------------

class transaction_prefix {
 public:
  std::uint64_t version = 1;  // 1: ring signatures; 2: RingCT
  std::uint64_t unlock_time = 0;
  std::vector<txin_variant> vin;
  std::vector<tx_out> vout;
  std::vector<std::uint8_t> extra;

  void reset();
};

class transaction : public transaction_prefix {
 public:
  mutable bool hash_valid = false;
  mutable bool prunable_hash_valid = false;
  mutable bool blob_size_valid = false;

  // Version 1: per input, one signature per ring member.
  std::vector<std::vector<crypto::signature>> signatures;
  // Version 2: the RingCT base and prunable part; type 0 when absent.
  rct::rctSig rct_signatures;

  mutable crypto::hash hash{};
  mutable crypto::hash prunable_hash{};
  mutable std::uint64_t blob_size = 0;

  // The object holds no prunable part (version-1 signatures, RingCT prunable
  // part): the binary writer and reader skip it.
  bool pruned = false;

  // Where the serialized prefix, and the prefix plus RingCT base, end, as the
  // binary archive last recorded them.
  mutable std::atomic<std::uint32_t> unprunable_size{0};
  mutable std::atomic<std::uint32_t> prefix_size{0};

  transaction();
  transaction(const transaction& other);
  transaction& operator=(const transaction& other);
  virtual ~transaction();

  void reset();
  void invalidate_caches() const;

  bool is_hash_valid() const { return hash_valid; }
  void set_hash_valid(bool valid) const { hash_valid = valid; }
  void set_hash(const crypto::hash& value) const {
    hash = value;
    hash_valid = true;
  }

  bool is_prunable_hash_valid() const { return prunable_hash_valid; }
  void set_prunable_hash_valid(bool valid) const { prunable_hash_valid = valid; }
  void set_prunable_hash(const crypto::hash& value) const {
    prunable_hash = value;
    prunable_hash_valid = true;
  }

  bool is_blob_size_valid() const { return blob_size_valid; }
  void set_blob_size_valid(bool valid) const { blob_size_valid = valid; }
  void set_blob_size(std::uint64_t value) const {
    blob_size = value;
    blob_size_valid = true;
  }
};

// Blocks ---------------------------------------------------------------------

class block_header {
 public:
  std::uint8_t major_version = 0;
  std::uint8_t minor_version = 0;  // the hard-fork vote
  std::uint64_t timestamp = 0;
  crypto::hash prev_id{};
  std::uint32_t nonce = 0;
};

class block : public block_header {
 public:
  mutable bool hash_valid = false;
  transaction miner_tx;
  std::vector<crypto::hash> tx_hashes;  // the other transactions, in block order
  mutable crypto::hash hash{};          // meaningful only while hash_valid is set

  block() = default;
  block(const block& other);
  block& operator=(const block& other);

  bool is_hash_valid() const { return hash_valid; }
  void set_hash_valid(bool valid) const { hash_valid = valid; }
  void set_hash(const crypto::hash& value) const {
    hash = value;
    hash_valid = true;
  }
};

}  // namespace nodara
