// The network a node runs on. Each type keeps its own ports, address prefixes,
// fork tables and checkpoints; the value is stored and sent as one byte.
#pragma once

#include <cstdint>

namespace nodara {

enum network_type : std::uint8_t {
  MAINNET = 0,
  TESTNET = 1,
  STAGENET = 2,
  FAKECHAIN = 3,
  UNDEFINED = 255  // not yet known
};

}  // namespace nodara
