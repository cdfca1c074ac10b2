// The JSON answer of "/get_transactions", written straight from the
// response: the general writer would first copy every hex text of the
// transactions into a document tree only to walk it once. The text is
// exactly the general writer's (its keys in name order, an empty list left
// out, its indentation and line ends), for mined and pool entries alike.
#pragma once

#include <string>

#include "rpc/core_rpc_server_commands_transactions.h"

namespace nodara {

// Replace `body` with the answer's text; false (body empty) when the answer
// cannot be written.
bool store_get_transactions_json(const COMMAND_RPC_GET_TRANSACTIONS::response_t& res, std::string& body);

}  // namespace nodara
