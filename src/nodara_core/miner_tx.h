// The miner transaction (coinbase) of a block: no real input, one generation
// input naming the block's height, and outputs paying the block reward plus
// the block's fees to the miner's address under a fresh transaction key.
//
// The reward is split into one output per non-zero decimal digit, smallest
// first; at version 1 the chunks that stay within 2000000000 together are
// gathered into one dust output that comes first, and at versions 2 and 3 the
// reward is cut down to a multiple of 100000000. A list longer than the output
// limit is folded from the front at height 0 and from version 4 on (so version
// 4 and up, with the limit 1 the template builder passes, pays one output);
// below version 4 at a later height it is refused. From version 15 on the
// outputs carry view tags.
//
// Failures log in category "serialization" and return false; the transaction
// is then half built and to be discarded. The transaction secret key lives in
// locked memory and is wiped on every path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nodara_basic/account.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

bool construct_miner_tx(std::size_t height, std::size_t median_weight, std::uint64_t already_generated_coins,
                        std::size_t current_block_weight, std::uint64_t fee,
                        const account_public_address& miner_address, transaction& tx, const blobdata& extra_nonce,
                        std::size_t max_outs, std::uint8_t hard_fork_version);

// The same with the transaction key pair given instead of drawn: the chain's
// compiled-in genesis transactions are rebuilt with it from a published seed.
bool construct_miner_tx_with_key(std::size_t height, std::size_t median_weight,
                                 std::uint64_t already_generated_coins, std::size_t current_block_weight,
                                 std::uint64_t fee, const account_public_address& miner_address, transaction& tx,
                                 const blobdata& extra_nonce, std::size_t max_outs, std::uint8_t hard_fork_version,
                                 const keypair& tx_key);

// The reward's split into output amounts, in output order, before the output
// limit is applied.
std::vector<std::uint64_t> decompose_miner_reward(std::uint64_t reward, std::uint8_t hard_fork_version);

// The largest weight of an ordinary transaction at a version: the minimum
// block weight (halved from version 8 on) less 600 bytes for the miner
// transaction.
std::uint64_t max_transaction_weight(std::uint8_t version);

}  // namespace nodara
