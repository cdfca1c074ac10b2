// Walks over whole tables of the LMDB store, one record at a time to a
// visitor, inside one read scope (one snapshot).
#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/stored_block.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::record_copy;
using lmdb_detail::ref_of;
using lmdb_detail::throw0;
using lmdb_detail::u64_at;
using lmdb_detail::val_of;
using lmdb_detail::walk;
using lmdb_format::tx_index;

// The key image is the value of a spent_keys record, so the walk ignores the key. The visitor's
// false ends the walk and becomes the result.
bool BlockchainLMDB::for_all_key_images(std::function<bool(const crypto::key_image&)> f) const {
  LMDB_TRACE("for_all_key_images");
  read_scope scope(*this);
  return walk(
      scope.cursor(mdb_table::spent_keys), MDB_val{}, MDB_FIRST, MDB_NEXT,
      [&](const MDB_val&, const MDB_val& value) { return f(record_copy<crypto::key_image>(value, "spent_keys")); },
      [](int) { throw0(DB_ERROR("Failed to enumerate key images")); });
}

bool BlockchainLMDB::for_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2,
                                      std::function<bool(std::uint64_t, const crypto::hash&, const block&)> f) const {
  LMDB_TRACE("for_blocks_range");
  read_scope scope(*this);
  bool reached_stop = false;
  // A start of 0 takes the first record in the table; other starts are looked up exactly, and the
  // walk then moves forward from there.
  const bool walked = walk(
      scope.cursor(mdb_table::blocks), val_of(h1), h1 ? MDB_SET : MDB_FIRST, MDB_NEXT,
      [&](const MDB_val& key, const MDB_val& value) {
        const std::uint64_t height = u64_at(key, 0, "blocks key");
        block b;
        if (!parse_and_validate_block_from_blob(ref_of(value), b)) refuse_unparsable_block(m_damage_log, height);
        crypto::hash hash;
        if (!get_block_hash(b, hash)) throw0(DB_ERROR("Failed to get block hash from blob retrieved from the db"));
        // This returns before `reached_stop` is set, so a visitor's refusal gives false even at
        // the stop height itself.
        if (!f(height, hash, b)) return false;
        // The stop height ends the walk after its visit.
        reached_stop = height >= h2;
        return !reached_stop;
      },
      [](int) { throw0(DB_ERROR("Failed to enumerate blocks")); });
  // Both endings make the lambda return false, and `reached_stop` tells them apart. With h1 = 5
  // and h2 = 7, blocks 5, 6 and 7 are visited and the result is true; if the visitor refuses block
  // 6, both flags are false and so is the result.
  return walked || reached_stop;
}

// The walk follows the index table, which is not keyed by transaction id, so the blob parts are
// looked up by id for each record instead of being stepped through. The hash given to the visitor
// comes from the index record and is not computed again.
bool BlockchainLMDB::for_all_transactions(std::function<bool(const crypto::hash&, const transaction&)> f,
                                          bool pruned) const {
  LMDB_TRACE("for_all_transactions");
  read_scope scope(*this);
  MDB_cursor* c_pruned = scope.cursor(mdb_table::txs_pruned);
  MDB_cursor* c_prunable = scope.cursor(mdb_table::txs_prunable);
  MDB_cursor* c_indices = scope.cursor(mdb_table::tx_indices);
  // Shared by the walk itself and by the lookup inside the visitor, so both report a failure with
  // the same message.
  auto enumerate_error = [](int rc) {
    throw0(DB_ERROR(lmdb_error_message("Failed to enumerate transactions: ", rc)));
  };
  return walk(
      c_indices, MDB_val{}, MDB_FIRST, MDB_NEXT,
      [&](const MDB_val&, const MDB_val& value) {
        const tx_index ti = record_copy<tx_index>(value, "tx_indices");
        MDB_val id_key = val_of(ti.data.tx_id);
        MDB_val pruned_value;
        int rc = lmdb_detail::stored_get(c_pruned, &id_key, &pruned_value, MDB_SET);
        // A transaction listed in the index without its blob is a damaged
        // store, not the end of the walk.
        if (rc == MDB_NOTFOUND)
          throw0(DB_ERROR("Failed to enumerate transactions: transaction " + std::to_string(ti.data.tx_id) +
                          " has no pruned data"));
        if (rc) enumerate_error(rc);

        transaction tx;
        bool parsed;
        // With `pruned` set only the base is parsed and the prunable table is not read, so the
        // walk also works where those parts have been removed. Without it, a missing prunable part
        // throws.
        if (pruned) {
          parsed = parse_and_validate_tx_base_from_blob(ref_of(pruned_value), tx, false, false);
        } else {
          blobdata bd = lmdb_detail::blob_of(pruned_value);
          MDB_val prunable_key = val_of(ti.data.tx_id);
          MDB_val prunable_value;
          rc = lmdb_detail::stored_get(c_prunable, &prunable_key, &prunable_value, MDB_SET);
          if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get prunable tx data the db: ", rc)));
          bd.append(static_cast<const char*>(prunable_value.mv_data), prunable_value.mv_size);
          parsed = parse_and_validate_tx_from_blob(to_blobdata_ref(bd), tx, false);
        }
        if (!parsed) throw0(DB_ERROR("Failed to parse tx from blob retrieved from the db"));
        return f(ti.key, tx);
      },
      enumerate_error);
}

bool BlockchainLMDB::for_all_outputs(
    std::function<bool(std::uint64_t amount, const crypto::hash& tx_hash, std::uint64_t height, std::size_t tx_idx)> f)
    const {
  LMDB_TRACE("for_all_outputs");
  read_scope scope(*this);
  // The amount is the key and its outputs are duplicates under it, so MDB_NEXT goes through the
  // outputs of one amount before it reaches the next amount.
  return walk(
      scope.cursor(mdb_table::output_amounts), MDB_val{}, MDB_FIRST, MDB_NEXT,
      [&](const MDB_val& key, const MDB_val& value) {
        const std::uint64_t amount = u64_at(key, 0, "output_amounts key");
        const std::uint64_t output_id = u64_at(value, lmdb_format::OUTKEY_OUTPUT_ID_OFFSET, "output_amounts");
        const std::uint64_t height = u64_at(value, lmdb_format::OUTKEY_HEIGHT_OFFSET, "output_amounts");
        // The transaction hash and the index within the transaction come from a further lookup by
        // the output's global id, so this walk costs one extra lookup per output.
        const tx_out_index toi = get_output_tx_and_index_from_global(output_id);
        return f(amount, toi.first, height, static_cast<std::size_t>(toi.second));
      },
      [](int) { throw0(DB_ERROR("Failed to enumerate outputs")); });
}

bool BlockchainLMDB::for_all_outputs(std::uint64_t amount, const std::function<bool(std::uint64_t height)>& f) const {
  LMDB_TRACE("for_all_outputs");
  read_scope scope(*this);
  // MDB_SET goes to the amount's first output and MDB_NEXT_DUP stays among the duplicates of that
  // key, so the walk ends with the amount's last output.
  return walk(
      scope.cursor(mdb_table::output_amounts), val_of(amount), MDB_SET, MDB_NEXT_DUP,
      [&](const MDB_val& key, const MDB_val& value) {
        // A key with another amount ends the walk without a visit, and the caller gets the same
        // false as when the visitor stops it.
        if (u64_at(key, 0, "output_amounts key") != amount) {
          MERROR("Amount is not the expected amount");
          return false;
        }
        return f(u64_at(value, lmdb_format::OUTKEY_HEIGHT_OFFSET, "output_amounts"));
      },
      [](int) { throw0(DB_ERROR("Failed to enumerate outputs")); });
}

bool BlockchainLMDB::for_all_alt_blocks(
    std::function<bool(const crypto::hash& blkid, const alt_block_data_t& data, const blobdata_ref* blob)> f,
    bool include_blob) const {
  LMDB_TRACE("for_all_alt_blocks");
  read_scope scope(*this);
  return walk(
      scope.cursor(mdb_table::alt_blocks), MDB_val{}, MDB_FIRST, MDB_NEXT,
      [&](const MDB_val& key, const MDB_val& value) {
        const crypto::hash blkid = record_copy<crypto::hash>(key, "alt_blocks key");
        // The record is a fixed header followed by the block's blob. Checking the size first keeps
        // memcpy inside the record and `mv_size - sizeof(data)` from wrapping; a record exactly as
        // long as the header is accepted and has an empty blob.
        if (value.mv_size < sizeof(alt_block_data_t)) throw0(DB_ERROR("alt_blocks record is too small"));
        alt_block_data_t data;
        // Copied byte by byte because LMDB does not promise that a value is aligned for a struct.
        std::memcpy(&data, value.mv_data, sizeof(data));
        blobdata_ref blob;
        if (include_blob)
          blob = blobdata_ref(static_cast<const std::uint8_t*>(value.mv_data) + sizeof(data),
                              value.mv_size - sizeof(data));
        // The visitor gets a non-null pointer even without `include_blob`, then to a
        // default-constructed reference. With it, the reference views LMDB's memory and lasts no
        // longer than this visit, so bytes to be kept must be copied.
        return f(blkid, data, &blob);
      },
      [](int rc) { throw0(DB_ERROR(lmdb_error_message("Failed to enumerate alt blocks: ", rc))); });
}

}  // namespace nodara
