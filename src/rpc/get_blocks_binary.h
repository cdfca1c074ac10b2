// The binary answer of "/get_blocks.bin", written straight from the response.
//
// The general writer first builds a document tree of the whole answer: a
// section, a map node and a copy of every blob for each of up to a thousand
// blocks, their transactions and their output index lists, only to walk that
// tree once and free it. Here the two lists that grow with the blocks
// ("blocks" and "output_indices") go straight into the stream; the few other
// keys still go through a document and are merged in at their place in name
// order. The bytes are exactly those of the general writer.
#pragma once

#include <string>

#include "rpc/core_rpc_server_commands_retrieval.h"

namespace nodara {

// Replaces `body` with the answer's bytes; false (body empty) when the
// answer cannot be written, as the general writer leaves it.
bool store_get_blocks_binary(const COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, std::string& body);

}  // namespace nodara
