// The first block of a network, built from the network's compiled-in genesis
// transaction (its serialized miner transaction, as hexadecimal text) and
// nonce: major version 1, minor version 0, timestamp 0, no previous block and
// no other transaction. The chain stores it into an empty database.
#pragma once

#include <cstdint>
#include <string>

#include "common/network_type.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

// False, logging "failed to parse coinbase tx from hard coded blob" in
// category "serialization", when the text is not the hexadecimal form of a
// transaction. Building it twice gives the same block.
bool generate_genesis_block(block& bl, const std::string& genesis_tx, std::uint32_t nonce);

// The genesis block of the network, from its compiled-in record
// (network_config.h); the fake chain's is the main network's.
block genesis_block_of(network_type nettype);

}  // namespace nodara
