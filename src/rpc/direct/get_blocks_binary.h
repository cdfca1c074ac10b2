// The binary answer of "/getblocks.bin", written straight from the store.
//
// The general writer first builds a document tree of the whole answer: a
// section, a map node and a copy of every blob for each of up to a thousand
// blocks, their transactions and their output index lists, only to walk that
// tree once and free it. Here the two lists that grow with the blocks
// ("blocks" and "output_indices") are written as the store walk serves each
// block; the few other keys still go through a document and are merged in at
// their place in name order. The bytes are exactly those of the general
// writer for the same blocks given as structures (block blob; pruned flag;
// transactions whole, or pruned with an all-zero prunable hash; one index
// list per transaction after the miner transaction's, which is empty when
// the request leaves it out).
#pragma once

#include <cstddef>
#include <string>

#include "rpc/answer_sinks.h"

namespace nodara {

class get_blocks_writer final : public blocks_answer {
 public:
  explicit get_blocks_writer(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req);
  get_blocks_writer(const get_blocks_writer&) = delete;
  get_blocks_writer& operator=(const get_blocks_writer&) = delete;

  void expect(std::size_t max_blocks) override;
  void visit(const served_block_view& block) override;
  void keep(COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) override;

  // Replaces `body` with the answer's bytes: the blocks kept and the other
  // keys of `res`, or, when no blocks were kept (a refusal, the pool's
  // changes alone, a bootstrap daemon's answer), `res` as the general writer
  // writes it. False (body empty) when the answer cannot be written, as the
  // general writer leaves it.
  bool store(const COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, std::string& body) const;

 private:
  struct streams;
  void reserve_like_first_block();
  const bool m_prune;
  const bool m_no_miner_tx;
  std::size_t m_max_blocks = 0;
  bool m_kept = false;
  streams& m_streams;  // the thread's, emptied for this answer
};

}  // namespace nodara
