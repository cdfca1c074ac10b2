/*
 * Finds a network's data by scanning a table in order, with the node's own table private to this
 * source file.
 */
#include "rpc/block_hash_data.h"

namespace nodara {
namespace {

const block_hash_data_entry NODE_BLOCK_HASH_DATA[] = {
    {MAINNET, {}},
    {TESTNET, {}},
    {STAGENET, {}},
};

}  // namespace

lattis::span<const std::uint8_t> find_block_hash_data(lattis::span<const block_hash_data_entry> table,
                                                      network_type network) {
  // The first match wins, so a second entry for the same network is never reached.
  for (const block_hash_data_entry& entry : table)
    if (entry.network == network) return entry.data;
  return {};
}

lattis::span<const std::uint8_t> compiled_block_hash_data(network_type network) {
  return find_block_hash_data(NODE_BLOCK_HASH_DATA, network);
}

}  // namespace nodara
