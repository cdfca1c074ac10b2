// The built-in miner. What lives here so far is its nonce search, which block
// generation on request and the genesis construction use without a running
// miner; the mining threads join this class with the core.
#pragma once

#include <cstdint>
#include <functional>

#include "crypto/hash.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

class miner {
 public:
  // Computes the proof-of-work hash of a block at a height: (block, height,
  // seed hash or null, thread count, hash out). The core builds it over the
  // chain; the thread count is a hint that hashers may ignore.
  using get_block_hash_t =
      std::function<bool(const block&, std::uint64_t, const crypto::hash*, unsigned int, crypto::hash&)>;

  // Tries the nonces from the block's own one upward until a hash meets the
  // difficulty, leaving that nonce in the block. The largest 32-bit nonce is
  // never tried: reaching it (or starting on it) ends the search with false.
  // A hash the callback cannot compute also ends it with false, so a failed
  // computation is never taken for a found block. The block's cached hash is
  // marked invalid whenever the search returns.
  static bool search_nonce(const get_block_hash_t& gbh, block& bl, const difficulty_type& diffic,
                           std::uint64_t height, const crypto::hash* seed_hash);
};

}  // namespace nodara
