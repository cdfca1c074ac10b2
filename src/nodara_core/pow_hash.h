// Which slow hash proves a block's work, chosen by the block's major version
// and height:
//   - at the one height named in chain_constants, every block's proof-of-work
//     hash is the compiled-in value there, on every network, whatever its blob;
//   - from major version 12 on, RandomX keyed by the id of the seed block
//     (rx_seedheight of the height);
//   - below it the CryptoNight family: variant major - 6 from version 7 on
//     (7..11 give 1..5), variant 0 below 7. Variant 1 reads bytes 35..42 of
//     the blob and is undefined for shorter blobs.
// The slow hash itself is a function chosen once, where a chain or a miner is
// built: production passes real_pow_hash; tests that build long chains pass a
// cheap stand-in, and the special height, the seed look-up and the variant-1
// length rule apply to either. The functions keep no state; they run on miner
// threads, chain checks and RPC threads alike.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

// RandomX proves the work of every block from this major version on, keyed
// by the id of a main-chain block below it (the seed).
constexpr std::uint8_t RANDOMX_MAJOR_VERSION = 12;

// What the proof-of-work choice asks of the chain: the id of the block at a
// height, counting the blocks of a batch that is being added but not stored
// yet; the null hash when there is none.
class pow_seed_source {
 public:
  virtual crypto::hash get_pending_block_id_by_height(std::uint64_t height) const = 0;

 protected:
  ~pow_seed_source() = default;
};

// The proof-of-work hash could not be computed on this machine: the memory it
// needs (a RandomX cache or the thread's machine) could not be had, which the
// hash has reported and which stops the node. Nothing is known against the
// block or blob in hand: whoever meets this must neither refuse it as bad work
// nor hold it against whoever sent it.
class pow_hash_unavailable : public std::runtime_error {
 public:
  pow_hash_unavailable() : std::runtime_error("the proof-of-work hash could not be computed on this machine") {}
};

// The slow hash of a hashing blob at a height and major version, into `res`;
// `seed` keys RandomX. Throws pow_hash_unavailable when no hash can be computed.
using pow_hash_fn = void (*)(const blobdata& blob, std::uint64_t height, int major_version, const crypto::hash& seed,
                             crypto::hash& res);
// RandomX under `seed` from major version 12, the CryptoNight variant of the
// version below it.
void real_pow_hash(const blobdata& blob, std::uint64_t height, int major_version, const crypto::hash& seed,
                   crypto::hash& res);

// The proof-of-work hash of a block hashing blob by `hash`, into `res`; always true.
// RandomX takes `seed_hash` when given and `chain` is present, the seed
// block's id from `chain` when only the chain is present, and 32 zero bytes
// without a chain (even when a seed hash is given). Throws std::logic_error
// for variant 1 under 43 bytes, and what `hash` throws.
bool get_blob_pow_hash(pow_hash_fn hash, const pow_seed_source* chain, const blobdata& blob, crypto::hash& res,
                       std::uint64_t height, int major_version, const crypto::hash* seed_hash);
// The same over the block's hashing blob and its major version, for a nonce
// search (the miner's, block generation's): false, with `res` untouched, when
// the hash cannot be computed on this machine, so that no untested nonce is
// taken for a found one.
bool get_block_pow_hash(pow_hash_fn hash, const pow_seed_source* chain, const block& b, crypto::hash& res,
                        std::uint64_t height, const crypto::hash* seed_hash);
// The same for a check of the block: throws pow_hash_unavailable.
crypto::hash block_pow_hash(pow_hash_fn hash, const pow_seed_source* chain, const block& b, std::uint64_t height,
                            const crypto::hash* seed_hash);
// RandomX under the given seed (the hash is asked for version 12 at least),
// with neither the special height nor the version test: blocks of
// alternative chains are hashed with their own seed.
void get_altblock_longhash(pow_hash_fn hash, const block& b, crypto::hash& res, const crypto::hash& seed_hash);

}  // namespace nodara
