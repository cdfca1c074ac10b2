// The JSON bodies of the node's status, control, log and peer commands
// through their loaders. The first byte picks the command, the rest is the
// body. What loads must write a body that loads again and writes the same
// text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "log/misc_log_ex.h"
#include "request_round_trip.h"
#include "rpc/core_rpc_server_commands.h"

using fuzz_support::json_round_trip;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mlog_set_log("*:FATAL");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0:
      json_round_trip<nodara::COMMAND_RPC_GET_HEIGHT>(text);
      break;
    case 1:
      json_round_trip<nodara::COMMAND_RPC_GET_INFO>(text);
      break;
    case 2:
      json_round_trip<nodara::COMMAND_RPC_GET_PEER_LIST>(text);
      break;
    case 3:
      json_round_trip<nodara::COMMAND_RPC_GET_PUBLIC_NODES>(text);
      break;
    case 4:
      json_round_trip<nodara::COMMAND_RPC_SET_LOG_HASH_RATE>(text);
      break;
    case 5:
      json_round_trip<nodara::COMMAND_RPC_SET_LOG_LEVEL>(text);
      break;
    default:
      json_round_trip<nodara::COMMAND_RPC_SET_LOG_CATEGORIES>(text);
      break;
  }
  return 0;
}
