// The binary requests of "/get_outs.bin" and "/get_o_indexes.bin", read
// straight into the request: a wallet sends these many times per
// transaction it builds, and the general reader would first build a document
// tree of every output asked for only to copy it into the request.
//
// The direct reader knows the layouts the general writer makes of these
// requests (keys in name order, each kind as that writer writes it, any
// varint width) and nothing more. Whatever else it meets (other key orders,
// other kinds, unknown keys, a blob of another size, bytes it cannot read)
// sends the whole body to the general reader, so a body is accepted or
// refused, and fills the request, exactly as the general reader does.
#pragma once

#include <cstdint>

#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/direct/direct_request_read.h"
#include "span.h"

namespace nodara {

direct_read read_get_outs_direct(lattis::span<const std::uint8_t> body, COMMAND_RPC_GET_OUTS_BIN::request_t& req);
direct_read read_o_indexes_direct(lattis::span<const std::uint8_t> body,
                                  COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req);

// Fill a value-initialised request from the body, directly where it can; false when the general
// reader refuses the body (it has logged why), the request then unspecified.
bool load_get_outs_binary(COMMAND_RPC_GET_OUTS_BIN::request_t& req, lattis::span<const std::uint8_t> body);
bool load_o_indexes_binary(COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::request_t& req,
                           lattis::span<const std::uint8_t> body);

}  // namespace nodara
