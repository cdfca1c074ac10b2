#include "nodara_basic/network_config.h"

#include <stdexcept>

#include "nodara_basic/chain_constants.h"

namespace nodara {

namespace {

using namespace chain_constants;

constexpr boost::uuids::uuid as_uuid(const std::uint8_t (&bytes)[16]) {
  return {{bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
           bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]}};
}

constexpr config_t MAINNET_CONFIG{18,    19,    42, 18080, 18081, 18082, as_uuid(MAINNET_NETWORK_ID),
                                  MAINNET_TESTNET_GENESIS_TX, MAINNET_GENESIS_NONCE};
constexpr config_t TESTNET_CONFIG{53,    54,    63, 28080, 28081, 28082, as_uuid(TESTNET_NETWORK_ID),
                                  MAINNET_TESTNET_GENESIS_TX, TESTNET_GENESIS_NONCE};
constexpr config_t STAGENET_CONFIG{24,    25,    36, 38080, 38081, 38082, as_uuid(STAGENET_NETWORK_ID),
                                   STAGENET_GENESIS_TX, STAGENET_GENESIS_NONCE};

// Indexed by the network type; the fake chain is the main network's record itself.
constexpr const config_t* CONFIGS[] = {&MAINNET_CONFIG, &TESTNET_CONFIG, &STAGENET_CONFIG, &MAINNET_CONFIG};

}  // namespace

const config_t& get_config(network_type nettype) {
  const auto index = static_cast<std::size_t>(nettype);
  if (index >= sizeof(CONFIGS) / sizeof(CONFIGS[0])) throw std::runtime_error("Invalid network type");
  return *CONFIGS[index];
}

}  // namespace nodara
