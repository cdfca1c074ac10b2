// The JSON-RPC error codes the node's handlers answer with, and the one way
// a handler fills its error.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "net/jsonrpc_structs.h"

namespace nodara {
namespace rpc_errors {

constexpr std::int64_t ERROR_WRONG_PARAM = -1;
constexpr std::int64_t ERROR_TOO_BIG_HEIGHT = -2;
constexpr std::int64_t ERROR_TOO_BIG_RESERVE_SIZE = -3;
constexpr std::int64_t ERROR_WRONG_WALLET_ADDRESS = -4;
constexpr std::int64_t ERROR_INTERNAL = -5;
constexpr std::int64_t ERROR_WRONG_BLOCKBLOB = -6;
constexpr std::int64_t ERROR_BLOCK_NOT_ACCEPTED = -7;
constexpr std::int64_t ERROR_CORE_BUSY = -9;
constexpr std::int64_t ERROR_WRONG_BLOCKBLOB_SIZE = -10;
constexpr std::int64_t ERROR_MINING_TO_SUBADDRESS = -12;
constexpr std::int64_t ERROR_REGTEST_REQUIRED = -13;
constexpr std::int64_t ERROR_RESTRICTED = -19;
constexpr std::int64_t ERROR_UNSUPPORTED_BOOTSTRAP = -20;

// Sets the error and returns false, so that a handler can `return fail(...)`.
inline bool fail(lattis::json_rpc::error& error, std::int64_t code, std::string message) {
  error.code = code;
  error.message = std::move(message);
  return false;
}

}  // namespace rpc_errors
}  // namespace nodara
