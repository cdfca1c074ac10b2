// The answer sinks of callers inside the process (the console, tests): each
// builds the response's structures from what the handler hands it, as the
// general writer then writes them.
#pragma once

#include <cstddef>
#include <vector>

#include "rpc/answer_sinks.h"

namespace nodara {

class blocks_filler final : public blocks_answer {
 public:
  explicit blocks_filler(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req);
  void expect(std::size_t max_blocks) override;
  void visit(const served_block_view& served) override;
  void keep(COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) override;

 private:
  const bool m_prune;
  const bool m_no_miner_tx;
  std::vector<block_complete_entry> m_blocks;
  std::vector<COMMAND_RPC_GET_BLOCKS_FAST::block_output_indices> m_output_indices;
};

class outputs_filler final : public outputs_answer {
 public:
  explicit outputs_filler(const COMMAND_RPC_GET_OUTPUTS::request_t&) {}
  void take(COMMAND_RPC_GET_OUTPUTS::response_t& res, std::vector<COMMAND_RPC_GET_OUTPUTS_BIN::outkey>&& outs,
            bool with_txids) override;
};

class transactions_filler final : public transactions_answer {
 public:
  explicit transactions_filler(const COMMAND_RPC_GET_TRANSACTIONS::request_t&) {}
  void listed(COMMAND_RPC_GET_TRANSACTIONS::response_t& res, bool with_json) override;
};

}  // namespace nodara
