// What the built-in miner needs of the node: block templates that pay an
// address, and a place to hand a block whose proof of work meets its
// template's difficulty. The node core implements it; the miner never owns
// its handler, and nobody deletes a core through this interface.
#pragma once

#include <cstdint>

#include "crypto/hash.h"
#include "nodara_basic/account.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

class i_miner_handler {
 public:
  // Adds a found block to the chain; the context tells whether it reached the
  // main chain. False when the block could not be prepared or failed
  // verification.
  virtual bool handle_block_found(block& b, block_verification_context& bvc) = 0;
  // A new template on the chain's top paying `adr`, with `ex_nonce` placed in
  // its miner transaction.
  virtual bool get_block_template(block& b, const account_public_address& adr, difficulty_type& diffic,
                                  std::uint64_t& height, std::uint64_t& expected_reward, const blobdata& ex_nonce,
                                  std::uint64_t& seed_height, crypto::hash& seed_hash) = 0;
  // The same on a given previous block (null: the chain's top); with
  // include_do_not_relay, pool transactions kept from relay may be included.
  virtual bool get_block_template(block& b, const crypto::hash* prev_block, const account_public_address& adr,
                                  difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                                  const blobdata& ex_nonce, std::uint64_t& seed_height, crypto::hash& seed_hash,
                                  bool include_do_not_relay) = 0;

 protected:
  ~i_miner_handler() = default;
};

}  // namespace nodara
