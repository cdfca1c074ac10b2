// Where the parts of a stored block blob lie, read from its bytes alone: the
// header (three varints, the previous id and the nonce), then the miner
// transaction, whose bytes are exactly its stored record (checked byte for
// byte), then the count and that many 32-byte transaction ids, which must end
// the blob. Its header and its count are read by the block parser's rules (the
// binary archive's, varint.h's varints), so the layout never takes a blob the
// parser refuses. A blob that does not read that way is parsed in full instead.
#pragma once

#include <cstddef>
#include <optional>

#include "crypto/hash.h"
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

// The block's id computed from the bytes of `blob` laid out as `layout`,
// without parsing it: the miner transaction's hash from its bytes, the tree of
// that hash and the blob's transaction ids, and the hash of the header's bytes
// with the root and the count. The miner transaction must be of version 1, or
// of a later version without RingCT signatures (its pruned part ends in the
// empty signatures' one zero byte, and it has no prunable part), as every
// miner transaction the chain accepts is; nothing for any other. Where the
// bytes are the block's own, the id is get_block_hash's, except for the one
// historic block whose id is fixed by the chain: a caller compares it with
// the id it expects and, when they differ, parses the block to be sure.
std::optional<crypto::hash> block_id_from_layout(const blobdata_ref& blob, const block_blob_layout& layout);

}  // namespace nodara
