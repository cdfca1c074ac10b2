// The request bodies of the chain calls wallets make, through the loaders
// the request map uses: binary for the ".bin" paths, JSON for the others.
// The first byte picks the command, the rest is the body. The binary bodies
// are read without reader limits, so every reservation must stay bounded by
// the bytes there are. What loads must write a body that loads again and
// writes the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/misc_log_ex.h"
#include "request_round_trip.h"
#include "rpc/core_rpc_server_commands_blocks.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_pool.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc/core_rpc_server_commands_stats.h"
#include "rpc/core_rpc_server_commands_transactions.h"

using fuzz_support::binary_round_trip;
using fuzz_support::json_round_trip;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog_set_log("*:FATAL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  const std::string text(reinterpret_cast<const char*>(body), body_size);
  switch (data[0] % 13) {
    case 0:
      binary_round_trip<nodara::COMMAND_RPC_GET_BLOCKS_FAST>(body, body_size);
      break;
    case 1:
      binary_round_trip<nodara::COMMAND_RPC_GET_BLOCKS_BY_HEIGHT>(body, body_size);
      break;
    case 2:
      binary_round_trip<nodara::COMMAND_RPC_GET_HASHES_FAST>(body, body_size);
      break;
    case 3:
      binary_round_trip<nodara::COMMAND_RPC_GET_OUTS_BIN>(body, body_size);
      break;
    case 4:
      binary_round_trip<nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES>(body, body_size);
      break;
    case 5:
      json_round_trip<nodara::COMMAND_RPC_GET_OUTPUTS>(text);
      break;
    case 6:
      json_round_trip<nodara::COMMAND_RPC_IS_KEY_IMAGE_SPENT>(text);
      break;
    case 7:
      json_round_trip<nodara::COMMAND_RPC_GET_TRANSACTIONS>(text);
      break;
    case 8:
      json_round_trip<nodara::COMMAND_RPC_SEND_RAW_TX>(text);
      break;
    case 9:
      json_round_trip<nodara::COMMAND_RPC_FLUSH_TRANSACTION_POOL>(text);
      break;
    case 10:
      binary_round_trip<nodara::COMMAND_RPC_GET_OUTPUT_DISTRIBUTION>(body, body_size);
      break;
    case 11:
      json_round_trip<nodara::COMMAND_RPC_GET_TRANSACTION_POOL>(text);
      break;
    default:
      json_round_trip<nodara::COMMAND_RPC_HARD_FORK_INFO>(text);
      break;
  }
  return 0;
}
