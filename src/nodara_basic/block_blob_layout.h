// Where the parts of a stored block blob lie, read from its bytes alone: the
// header (three varints, the previous id and the nonce), then the miner
// transaction, whose bytes are exactly its stored record (checked byte for
// byte), then the count and that many 32-byte transaction ids, which must end
// the blob. A blob that does not read that way is parsed in full instead.
#pragma once

#include <cstddef>
#include <optional>

#include "nodara_basic/blobdatatype.h"

namespace nodara {

struct block_blob_layout {
  std::size_t header_bytes = 0;          // versions, timestamp, previous id and nonce
  std::size_t miner_pruned_bytes = 0;    // the miner transaction's pruned part, then
  std::size_t miner_prunable_bytes = 0;  // its prunable part
  std::size_t tx_count = 0;              // the transaction ids that end the blob
};

// The layout of `blob`, given its miner transaction's stored parts; nothing
// when the blob does not read so.
std::optional<block_blob_layout> read_block_blob_layout(const blobdata_ref& blob, const blobdata_ref& miner_pruned,
                                                        const blobdata_ref& miner_prunable);

}  // namespace nodara
