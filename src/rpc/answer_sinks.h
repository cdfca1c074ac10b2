// Where a handler hands the parts of its answer that grow with what it found,
// as it finds them. The request map passes the HTTP route's direct writer
// (rpc/direct/), which writes them into the answer's form straight away;
// callers inside the process (the console, tests) pass a filler
// (answer_fillers.h), which builds the response's structures. The handler
// has one path either way, and the command structures stay the answer's
// schema alone.
#pragma once

#include <cstddef>
#include <vector>

#include "blockchain_db/served_blocks.h"
#include "rpc/core_rpc_server_commands_outputs.h"
#include "rpc/core_rpc_server_commands_retrieval.h"
#include "rpc/core_rpc_server_commands_transactions.h"

namespace nodara {

// The blocks of a "/getblocks.bin" answer with their output index lists, fed
// by the store walk: each block blob, its transactions' blobs (pruned or
// whole, as the walk reads them) with an all-zero prunable hash, and one index
// list per transaction after the miner transaction's (left empty when the
// request leaves the miner transactions out). A visit only copies bytes: it
// runs while the store's read transaction is open.
class blocks_answer : public served_blocks_visitor {
 public:
  // Before the walk: the most blocks it serves.
  virtual void expect(std::size_t max_blocks) = 0;
  // The blocks served become the answer's; an answer never kept has none.
  virtual void keep(COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) = 0;

  // What the walk served, for the price and the log.
  std::size_t blocks() const { return m_blocks; }
  std::size_t txs() const { return m_txs; }
  std::size_t bytes() const { return m_bytes; }

 protected:
  ~blocks_answer() = default;
  // Each visit counts its block first.
  void count(const served_block_view& block) {
    ++m_blocks;
    m_txs += block.txs.size();
    m_bytes += block.blob.size();
    for (const served_block_view::tx_parts& tx : block.txs) m_bytes += tx.pruned.size() + tx.prunable.size();
  }

 private:
  std::size_t m_blocks = 0;
  std::size_t m_txs = 0;
  std::size_t m_bytes = 0;
};

// The outputs of a "/get_outs" answer as the chain found them: the answer
// gives their keys and hashes in hex, and each "txid" only when the request
// asks for the txids (else the empty text).
class outputs_answer {
 public:
  virtual void take(COMMAND_RPC_GET_OUTPUTS::response_t& res, std::vector<COMMAND_RPC_GET_OUTPUTS_BIN::outkey>&& outs,
                    bool with_txids) = 0;

 protected:
  ~outputs_answer() = default;
};

// The entries of a "/get_transactions" answer, whose hex texts are the node's
// own encoder's digits: the handler adds each entry to the response and then
// lists it, its "as_hex" text (and "as_json", when `with_json`) then also an
// element of "txs_as_hex" ("txs_as_json").
class transactions_answer {
 public:
  virtual void listed(COMMAND_RPC_GET_TRANSACTIONS::response_t& res, bool with_json) = 0;

 protected:
  ~transactions_answer() = default;
};

}  // namespace nodara
