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

#include <cstddef>
#include <memory>
#include <string>

#include "blockchain_db/served_blocks.h"
#include "rpc/core_rpc_server_commands_retrieval.h"

namespace nodara {

// Writes each served block, as it is read, into the answer's two lists in
// their binary form (`res.encoded`, filled when done): the bytes that
// store_get_blocks_binary writes for the same blocks given as structures
// (block blob; pruned flag; transactions whole, or pruned with an all-zero
// prunable hash; one index list per transaction after the miner
// transaction's, which is empty when the request leaves it out).
class get_blocks_encoder final : public served_blocks_visitor {
 public:
  // `max_blocks`: the most blocks the walk serves.
  get_blocks_encoder(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req, std::size_t max_blocks,
                     COMMAND_RPC_GET_BLOCKS_FAST::response_t::encoded_lists& lists);
  get_blocks_encoder(const get_blocks_encoder&) = delete;
  get_blocks_encoder& operator=(const get_blocks_encoder&) = delete;

  void visit(const served_block_view& block) override;
  // Points the response's lists at the written bytes; the counts for the log.
  void finish();
  std::size_t txs() const { return m_txs; }
  std::size_t bytes() const { return m_bytes; }

 private:
  struct streams;
  void reserve_like_first_block();
  const bool m_prune;
  const bool m_no_miner_tx;
  const std::size_t m_max_blocks;
  COMMAND_RPC_GET_BLOCKS_FAST::response_t::encoded_lists& m_lists;
  streams& m_streams;  // the thread's, emptied for this answer
  std::size_t m_txs = 0;
  std::size_t m_bytes = 0;
};

// Replaces `body` with the answer's bytes; false (body empty) when the
// answer cannot be written, as the general writer leaves it.
bool store_get_blocks_binary(const COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, std::string& body);

}  // namespace nodara
