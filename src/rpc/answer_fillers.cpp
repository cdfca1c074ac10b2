/*
 * Builds the answers for in-process callers as plain response structures. Each visit of the block
 * walk appends one block and one set of index lists to two private vectors, so the same position
 * in both means the same block. Those vectors reach the response only through keep, while the
 * other two sinks append to the response they are handed.
 */
#include "rpc/answer_fillers.h"

#include <utility>

#include "hex.h"

namespace nodara {

blocks_filler::blocks_filler(const COMMAND_RPC_GET_BLOCKS_FAST::request_t& req)
    : m_prune(req.prune), m_no_miner_tx(req.no_miner_tx) {}

void blocks_filler::expect(std::size_t max_blocks) {
  // Reserves capacity only, so a walk that serves fewer blocks leaves no blank entries behind.
  m_blocks.reserve(max_blocks);
  m_output_indices.reserve(max_blocks);
}

void blocks_filler::visit(const served_block_view& served) {
  count(served);
  block_complete_entry& out = m_blocks.emplace_back();
  out.pruned = m_prune;
  out.block.assign(reinterpret_cast<const char*>(served.blob.data()), served.blob.size());
  out.txs.reserve(served.txs.size());
  for (const served_block_view::tx_parts& tx : served.txs) {
    tx_blob_entry& entry = out.txs.emplace_back();
    entry.blob.reserve(tx.pruned.size() + tx.prunable.size());
    entry.blob.append(reinterpret_cast<const char*>(tx.pruned.data()), tx.pruned.size());
    entry.blob.append(reinterpret_cast<const char*>(tx.prunable.data()), tx.prunable.size());
  }
  std::vector<COMMAND_RPC_GET_BLOCKS_FAST::tx_output_indices>& lists = m_output_indices.emplace_back().indices;
  // One slot per transaction, even when the miner's is skipped: with three lists and m_no_miner_tx
  // set, slot 0 stays empty and slots 1 and 2 are filled, so positions do not shift.
  lists.resize(served.output_indices.size());
  for (std::size_t t = m_no_miner_tx ? 1 : 0; t < lists.size(); ++t)
    served.output_indices[t].copy_to(lists[t].indices);
}

void blocks_filler::keep(COMMAND_RPC_GET_BLOCKS_FAST::response_t& res) {
  res.blocks = std::move(m_blocks);
  res.output_indices = std::move(m_output_indices);
}

void outputs_filler::take(COMMAND_RPC_GET_OUTPUTS::response_t& res,
                          std::vector<COMMAND_RPC_GET_OUTPUTS_BIN::outkey>&& outs, bool with_txids) {
  res.outs.reserve(outs.size());
  for (const COMMAND_RPC_GET_OUTPUTS_BIN::outkey& o : outs) {
    COMMAND_RPC_GET_OUTPUTS::outkey& out = res.outs.emplace_back();
    out.key = lattis::string_tools::pod_to_hex(o.key);
    out.mask = lattis::string_tools::pod_to_hex(o.mask);
    out.unlocked = o.unlocked;
    out.height = o.height;
    if (with_txids) out.txid = lattis::string_tools::pod_to_hex(o.txid);
  }
}

void transactions_filler::listed(COMMAND_RPC_GET_TRANSACTIONS::response_t& res, bool with_json) {
  // Reads the last entry, so res.txs must not be empty here.
  res.txs_as_hex.push_back(res.txs.back().as_hex);
  if (with_json) res.txs_as_json.push_back(res.txs.back().as_json);
}

}  // namespace nodara
