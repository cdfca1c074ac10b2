// The binary answers of "/get_outs.bin" and "/get_o_indexes.bin", written
// straight from the response: a wallet asks for these many times per
// transaction it builds, and the general writer would first build a
// document tree of every output's keys only to walk it once. The bytes are
// exactly those of the general writer (its keys in name order, an empty
// list left out).
#pragma once

#include <string>

#include "rpc/core_rpc_server_commands_outputs.h"

namespace nodara {

// Replace `body` with the answer's bytes; false (body empty) when the answer
// cannot be written, as the general writer leaves it.
bool store_get_outs_binary(const COMMAND_RPC_GET_OUTS_BIN::response_t& res, std::string& body);
bool store_o_indexes_binary(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res, std::string& body);

}  // namespace nodara
