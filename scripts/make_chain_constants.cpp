// Prints the chain constants that are this chain's own choice: each network's
// genesis transaction and nonce, its network identifier, and the height and
// value of the compiled-in proof-of-work hash. Their frozen copies live in
// src/nodara_basic/chain_constants.h; a unit test runs this program and checks
// that they agree.
//
// Everything is derived from the published labels below, so anyone can rebuild
// the constants, and no secret key exists that could be kept or lost:
//   - the genesis outputs pay an address whose two public keys are hashed onto
//     the curve from a label, so nobody knows a secret key for them and the
//     genesis coins can never be spent;
//   - the transaction key is a scalar hashed from a label: the miner
//     transaction builder takes it instead of a fresh one;
//   - the nonces are the published 10000, 10001 and 10002 (main, test and
//     stage network); difficulty 1 accepts any nonce for the genesis block;
//   - each network's identifier, which peers compare in their handshakes, is
//     the first sixteen bytes of the hash of its label.
// The compiled-in proof-of-work hash is placed at height 0, the one height
// whose difficulty is 1 on every network: the value replaces a hash that any
// value would satisfy, so it can neither stop a chain nor spare any work. It is
// the slow hash of the main network's genesis block.
//
// Output: one "NAME VALUE" line per constant.
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "crypto/crypto.h"
#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/genesis.h"
#include "nodara_core/miner_tx.h"

namespace {

crypto::public_key point_from_label(const std::string& label) {
  crypto::public_key seed{};
  crypto::fast_hash(label.data(), label.size(), reinterpret_cast<crypto::hash&>(seed));
  const ge_p3 point = crypto::hash_to_ec(seed);
  crypto::public_key out{};
  ge_p3_tobytes(reinterpret_cast<unsigned char*>(out.data), &point);
  return out;
}

std::string genesis_tx_hex(const std::string& label) {
  nodara::account_public_address address;
  address.spend_public_key = point_from_label(label + " / spend key");
  address.view_public_key = point_from_label(label + " / view key");

  nodara::keypair tx_key;
  const std::string key_label = label + " / transaction key";
  crypto::ec_scalar& secret = tx_key.secret_key;
  crypto::hash_to_scalar(key_label.data(), key_label.size(), secret);
  if (!crypto::secret_key_to_public_key(tx_key.secret_key, tx_key.public_key))
    throw std::runtime_error("no public key for " + key_label);

  nodara::transaction tx;
  if (!nodara::construct_miner_tx_with_key(0, 0, 0, 0, 0, address, tx, {}, 1, 1, tx_key))
    throw std::runtime_error("no miner transaction for " + label);
  const nodara::blobdata blob = nodara::tx_to_blob(tx);
  return lattis::hex::encode_string(blob.data(), blob.size());
}

std::string network_id_hex(const std::string& label) {
  const crypto::hash h = crypto::fast_hash(label.data(), label.size());
  return lattis::hex::encode_string(h.data, 16);
}

}  // namespace

int main() {
  try {
    const std::string main_tx = genesis_tx_hex("Kavrel genesis / mainnet and testnet");
    const std::string stage_tx = genesis_tx_hex("Kavrel genesis / stagenet");
    const std::uint32_t main_nonce = 10000;
    const std::uint32_t test_nonce = 10001;
    const std::uint32_t stage_nonce = 10002;

    nodara::block genesis;
    if (!nodara::generate_genesis_block(genesis, main_tx, main_nonce))
      throw std::runtime_error("the main network's genesis block does not build");
    const nodara::blobdata hashing_blob = nodara::get_block_hashing_blob(genesis);
    char pow[SLOW_HASH_SIZE];
    slow_hash(hashing_blob.data(), hashing_blob.size(), pow, 0, 0, 0);

    std::cout << "MAINNET_TESTNET_GENESIS_TX " << main_tx << "\n"
              << "STAGENET_GENESIS_TX " << stage_tx << "\n"
              << "MAINNET_GENESIS_NONCE " << main_nonce << "\n"
              << "TESTNET_GENESIS_NONCE " << test_nonce << "\n"
              << "STAGENET_GENESIS_NONCE " << stage_nonce << "\n"
              << "MAINNET_NETWORK_ID " << network_id_hex("Kavrel network id / mainnet") << "\n"
              << "TESTNET_NETWORK_ID " << network_id_hex("Kavrel network id / testnet") << "\n"
              << "STAGENET_NETWORK_ID " << network_id_hex("Kavrel network id / stagenet") << "\n"
              << "SPECIAL_POW_HEIGHT " << 0 << "\n"
              << "SPECIAL_POW_HASH " << lattis::hex::encode_string(pow, sizeof pow) << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "make_chain_constants: " << e.what() << "\n";
    return 1;
  }
}
