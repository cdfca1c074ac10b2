// Reading back what the store keeps of a block. A stored block is sound when
// its blob parses as one whole block and hashes to the id the store recorded
// for it: the id block_info holds for its main-chain height, or the key an
// alternative block is filed under. Anything else is damage of the store (a
// flipped bit on the disk, a torn write) that nothing above the store could
// have caused: the block is not served or built on, and the damage is said in
// words that name where it is.
//
// The check costs one hash of the block (its miner transaction's, the tree
// of its transaction ids and the block's own); readers that copy blobs
// without parsing them hash the blob's own bytes instead (block_blob_layout.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

// What is wrong with the blob stored for the main-chain block at `height`,
// whose recorded id is `recorded_id`, once parsed into `b`: the text that says
// so, or nothing when the block is sound.
std::optional<std::string> stored_block_damage(const blobdata_ref& blob, std::uint64_t height,
                                               const crypto::hash& recorded_id, block& b);

// The same for a blob already found not to parse.
std::string unparsable_block_damage(std::uint64_t height);

// The same for a block already parsed and hashed to `computed_id`.
std::optional<std::string> stored_block_id_damage(std::uint64_t height, const crypto::hash& computed_id,
                                                  const crypto::hash& recorded_id);

// The same for the blob of the alternative block filed under `id`.
std::optional<std::string> stored_alt_block_damage(const blobdata_ref& blob, const crypto::hash& id, block& b);

}  // namespace nodara
