#include "nodara_basic/network_config.h"

#include <stdexcept>

#include "nodara_basic/chain_constants.h"

namespace nodara {

namespace {

using namespace chain_constants;

constexpr config_t MAINNET_CONFIG{18, 19, 42, MAINNET_TESTNET_GENESIS_TX, MAINNET_GENESIS_NONCE};
constexpr config_t TESTNET_CONFIG{53, 54, 63, MAINNET_TESTNET_GENESIS_TX, TESTNET_GENESIS_NONCE};
constexpr config_t STAGENET_CONFIG{24, 25, 36, STAGENET_GENESIS_TX, STAGENET_GENESIS_NONCE};

// Indexed by the network type; the fake chain is the main network's record itself.
constexpr const config_t* CONFIGS[] = {&MAINNET_CONFIG, &TESTNET_CONFIG, &STAGENET_CONFIG, &MAINNET_CONFIG};

}  // namespace

const config_t& get_config(network_type nettype) {
  const auto index = static_cast<std::size_t>(nettype);
  if (index >= sizeof(CONFIGS) / sizeof(CONFIGS[0])) throw std::runtime_error("Invalid network type");
  return *CONFIGS[index];
}

}  // namespace nodara
