// The blocks of a ZeroMQ get_blocks_fast answer, copied out of the store's
// records while its read is open and parsed once the read has ended: the
// parse of up to a thousand blocks and their transactions must not hold the
// read, which a growth of the store's map waits for with the chain lock held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blockchain_db/served_blocks.h"
#include "nodara_basic/blobdatatype.h"
#include "rpc/message_data_structs.h"

namespace nodara {
namespace rpc {

// One served block's bytes: its blob, each of its transactions whole (its
// pruned part alone in a pruned answer), and the global output indices of
// its miner transaction and then of each transaction.
struct copied_block {
  blobdata blob;
  std::vector<blobdata> txs;
  std::vector<std::vector<std::uint64_t>> output_indices;
};

// Copies each block the walk serves; nothing else runs inside the read.
class served_blocks_copier final : public served_blocks_visitor {
 public:
  served_blocks_copier(bool prune, std::size_t max_blocks);
  void visit(const served_block_view& served) override;

  std::vector<copied_block> blocks;

 private:
  const bool m_prune;
};

// Parses the copies in their order into `blocks` and `output_indices`, one
// entry each per block reached (the failing one too). Returns the text of
// the first failure, which ends the parse, or an empty text. Each copy is
// let go once parsed.
std::string parse_copied_blocks(std::vector<copied_block>& copies, bool prune,
                                std::vector<block_with_transactions>& blocks,
                                std::vector<std::vector<std::vector<std::uint64_t>>>& output_indices);

}  // namespace rpc
}  // namespace nodara
