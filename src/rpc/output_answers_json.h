// The JSON answer of "/get_outs", written straight from the response (from
// the chain's outputs it carries, when it carries them, their keys and hashes
// put in hex right into the text): the general writer would first build a
// document tree of every output's texts only to walk it once. The text is exactly the general writer's (its keys in
// name order, an empty list left out, its indentation and line ends).
#pragma once

#include <string>

#include "rpc/core_rpc_server_commands_outputs.h"

namespace nodara {

// Replace `body` with the answer's text; false (body empty) when the answer
// cannot be written.
bool store_get_outs_json(const COMMAND_RPC_GET_OUTPUTS::response_t& res, std::string& body);

}  // namespace nodara
