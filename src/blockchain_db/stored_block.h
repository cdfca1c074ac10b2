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

#include "blockchain_db/store_damage.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

// Parses the blob stored for the main-chain block at `height`, whose recorded
// id is `recorded_id`, into `b`; DB_DAMAGED, said in `log`, when it does not
// parse or hashes to another id.
void require_sound_block(const store_damage_log& log, const blobdata_ref& blob, std::uint64_t height,
                         const crypto::hash& recorded_id, block& b);

// DB_DAMAGED, said in `log`, for the blob at `height` found not to parse.
[[noreturn]] void refuse_unparsable_block(const store_damage_log& log, std::uint64_t height);

// The same check for a block already parsed and hashed to `computed_id`.
void require_recorded_id(const store_damage_log& log, std::uint64_t height, const crypto::hash& computed_id,
                         const crypto::hash& recorded_id);

// Whether the blob of the alternative block filed under `id` parses into `b`
// and hashes to `id`; its damage is said in `log` when not.
bool sound_alt_block(const store_damage_log& log, const blobdata_ref& blob, const crypto::hash& id, block& b);

}  // namespace nodara
