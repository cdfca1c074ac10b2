// The JSON request of "/get_outs", read straight into the request: wallets
// send it for every ring they build, and the general reader would first build
// a document tree of every output asked for only to copy it into the request.
//
// The direct reader knows the plain bodies wallets send: one object whose
// members are "client" (a string without escapes), "get_txid" (true or false)
// and "outputs" (an array of objects whose members are "amount" and "index",
// each a run of digits), each member at most once, in any order, with any
// whitespace the general reader skips between the tokens. Whatever else it
// meets (unknown or repeated names, escapes, other kinds of values, numbers
// with a sign, a point, an exponent or too many digits, keywords in other
// letter cases, a comma before a closing brace, a body that ends early) sends
// the whole body to the general reader, so a body is accepted or refused, and
// fills the request, exactly as the general reader does.
#pragma once

#include <string>
#include <string_view>

#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/direct/direct_request_read.h"

namespace nodara {

direct_read read_get_outs_json_direct(std::string_view body, COMMAND_RPC_GET_OUTPUTS::request_t& req);

// Fill a value-initialised request from the body, directly where it can; false when the general
// reader refuses the body (it has logged why), the request then unspecified.
bool load_get_outs_json(COMMAND_RPC_GET_OUTPUTS::request_t& req, const std::string& body);

}  // namespace nodara
