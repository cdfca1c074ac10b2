// The command structures of the RPC server that the chain reads and fills
// itself.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "ringct/rctTypes.h"

namespace nodara {

// One output named by its amount and its index among the outputs of that
// amount (every RingCT output has amount 0).
struct get_outputs_out {
  std::uint64_t amount = 0;
  std::uint64_t index = 0;
};

struct COMMAND_RPC_GET_OUTPUTS_BIN {
  struct request_t {
    std::vector<get_outputs_out> outputs;
    bool get_txid = false;
  };

  struct outkey {
    crypto::public_key key{};
    rct::key mask{};
    bool unlocked = false;
    std::uint64_t height = 0;
    crypto::hash txid{};
  };

  struct response_t {
    std::vector<outkey> outs;
  };
};

}  // namespace nodara
