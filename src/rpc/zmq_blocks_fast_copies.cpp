#include "rpc/zmq_blocks_fast_copies.h"

#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

namespace nodara {
namespace rpc {

namespace {

blobdata copy_of(const blobdata_ref& bytes) { return blobdata(reinterpret_cast<const char*>(bytes.data()), bytes.size()); }

bool parse_copied_tx(const blobdata& blob, bool prune, transaction& tx) {
  if (prune) return parse_and_validate_tx_base_from_blob(to_blobdata_ref(blob), tx, false, false);
  return parse_and_validate_tx_from_blob(to_blobdata_ref(blob), tx, false);
}

// The first failure of one block, or an empty text.
std::string parse_copied_block(copied_block& copy, bool prune, block_with_transactions& out) {
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(copy.blob), out.block))
    return "failed retrieving a requested block";
  if (out.block.tx_hashes.size() != copy.txs.size()) return "incorrect number of transactions retrieved for block";
  out.transactions.resize(copy.txs.size());
  for (std::size_t t = 0; t < copy.txs.size(); ++t) {
    if (!parse_copied_tx(copy.txs[t], prune, out.transactions[t])) {
      out.transactions.resize(t);
      return "failed retrieving a requested transaction";
    }
  }
  return {};
}

}  // namespace

served_blocks_copier::served_blocks_copier(bool prune, std::size_t max_blocks) : m_prune(prune) {
  blocks.reserve(max_blocks);
}

void served_blocks_copier::visit(const served_block_view& served) {
  copied_block& copy = blocks.emplace_back();
  copy.blob = copy_of(served.blob);
  copy.txs.reserve(served.txs.size());
  for (const served_block_view::tx_parts& parts : served.txs) {
    blobdata& tx = copy.txs.emplace_back(copy_of(parts.pruned));
    if (!m_prune) tx.append(reinterpret_cast<const char*>(parts.prunable.data()), parts.prunable.size());
  }
  copy.output_indices.resize(served.output_indices.size());
  for (std::size_t t = 0; t < served.output_indices.size(); ++t)
    served.output_indices[t].copy_to(copy.output_indices[t]);
}

std::string parse_copied_blocks(std::vector<copied_block>& copies, bool prune,
                                std::vector<block_with_transactions>& blocks,
                                std::vector<std::vector<std::vector<std::uint64_t>>>& output_indices) {
  for (copied_block& copy : copies) {
    block_with_transactions& out = blocks.emplace_back();
    output_indices.emplace_back();
    std::string failure = parse_copied_block(copy, prune, out);
    if (!failure.empty()) return failure;
    output_indices.back() = std::move(copy.output_indices);
    copy = copied_block{};
  }
  return {};
}

}  // namespace rpc
}  // namespace nodara
