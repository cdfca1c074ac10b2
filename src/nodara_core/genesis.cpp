#include "nodara_core/genesis.h"

#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/miner.h"
#include "nodara_basic/network_config.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/pow_hash.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "serialization"

namespace nodara {

bool generate_genesis_block(block& bl, const std::string& genesis_tx, std::uint32_t nonce) {
  bl = block{};

  blobdata tx_bl;
  if (!lattis::hex::decode_to_string(tx_bl, genesis_tx) ||
      !parse_and_validate_tx_from_blob(to_blobdata_ref(tx_bl), bl.miner_tx, false)) {
    MERROR("failed to parse coinbase tx from hard coded blob");
    return false;
  }
  bl.major_version = 1;
  bl.minor_version = 0;
  bl.timestamp = 0;
  bl.nonce = nonce;
  // Difficulty 1 takes the first hash, so the search keeps the given nonce; it
  // is still run so that the genesis block passes the same test as any other.
  miner::search_nonce(
      [](const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int, crypto::hash& hash) {
        return get_blob_pow_hash(real_pow_hash, nullptr, get_block_hashing_blob(b), hash, height, b.major_version, seed_hash);
      },
      bl, 1, 0, nullptr);
  bl.set_hash_valid(false);
  return true;
}

block genesis_block_of(network_type nettype) {
  const config_t& config = get_config(nettype);
  block genesis;
  generate_genesis_block(genesis, config.genesis_tx, config.genesis_nonce);
  return genesis;
}

}  // namespace nodara
