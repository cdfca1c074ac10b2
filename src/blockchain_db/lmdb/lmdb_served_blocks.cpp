// The walk of served blocks (served_blocks.h) over the LMDB tables: the block
// blobs, the two transaction tables and the output index lists are each read
// with forward cursor steps, since transaction ids are dense and in chain
// order (each block's miner transaction first, then its transactions in the
// block's order). Only the first block's miner transaction is found by hash.
//
// A block's number of transactions is read from its blob's layout
// (block_blob_layout.h); a blob that does not read that way is parsed in full
// instead, so the count is always the block's own.
//
// Each block's recorded id is read beside it (block_info, a page of records
// at a time), and the block is checked to hash to it unless the store's
// verified ids hold it already (verified_block_ids.h). The id is computed from
// the blob's own bytes; only a block whose bytes do not give it so is parsed,
// to tell damage from a form of block the byte reading does not take.
#include "blockchain_db/lmdb/lmdb_internal.h"
#include "blockchain_db/stored_block.h"
#include "nodara_basic/block_blob_layout.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::find_duplicate;
using lmdb_detail::record_copy;
using lmdb_detail::ref_of;
using lmdb_detail::throw0;
using lmdb_detail::u64_at;
using lmdb_detail::val_of;
using lmdb_detail::zero_key;

namespace {

// Throws DB_DAMAGED (said in `log`) unless the blob of `view`, laid out as
// `layout` when it reads so, hashes to `id`.
void require_block_id(const store_damage_log& log, const served_block_view& view,
                      const std::optional<block_blob_layout>& layout, const crypto::hash& id) {
  if (layout) {
    const std::optional<crypto::hash> computed = block_id_from_layout(view.blob, *layout);
    if (computed && *computed == id) return;
  }
  block parsed;
  require_sound_block(log, view.blob, view.height, id, parsed);
}

// The cursors of one walk and where each stands.
class served_walk {
 public:
  served_walk(read_scope& scope, const served_blocks_query& query, const lmdb_record_bounds& bounds,
              verified_block_ids& verified, const store_damage_log& damage)
      : m_bounds(&bounds),
        m_blocks(scope.cursor(mdb_table::blocks)),
        m_info(scope.cursor(mdb_table::block_info)),
        m_indices(scope.cursor(mdb_table::tx_indices)),
        m_pruned(scope.cursor(mdb_table::txs_pruned)),
        m_prunable(query.pruned ? nullptr : scope.cursor(mdb_table::txs_prunable)),
        m_outputs(query.output_indices ? scope.cursor(mdb_table::tx_outputs) : nullptr),
        m_verified(verified),
        m_damage(damage) {}

  // The block at `height` (the walk's first, or the one after the last) into
  // `view`; answers the bytes of its blobs.
  std::size_t read_block(std::uint64_t height, served_block_view& view) {
    const bool first = !m_started;
    m_started = true;
    view.height = height;
    view.blob = ref_of(block_at(height, first ? MDB_SET : MDB_NEXT));
    const crypto::hash recorded = recorded_id(height);
    if (first) m_next_id = miner_tx_id(height, view.blob, recorded);
    const std::uint64_t miner_id = m_next_id;
    view.miner = read_tx(first ? MDB_SET : MDB_NEXT);
    view.txs.clear();
    const std::optional<block_blob_layout> layout =
        read_block_blob_layout(view.blob, view.miner.pruned, view.miner.prunable);
    const std::size_t count = layout ? layout->tx_count : tx_count_by_parsing(height, view.blob);
    m_verified.check_once(height, recorded, [&] { require_block_id(m_damage, view, layout, recorded); });
    std::size_t bytes = view.blob.size();
    for (std::size_t t = 0; t < count; ++t) {
      view.txs.push_back(read_tx(MDB_NEXT));
      bytes += view.txs.back().pruned.size() + view.txs.back().prunable.size();
    }
    view.output_indices.clear();
    if (m_outputs)
      for (std::size_t t = 0; t <= count; ++t) view.output_indices.push_back(output_indices_of(miner_id + t));
    return bytes;
  }

 private:
  MDB_val block_at(std::uint64_t height, MDB_cursor_op op) {
    MDB_val key = val_of(height);
    MDB_val value;
    const int rc = lmdb_detail::stored_get(m_bounds, m_blocks, &key, &value, op);
    if (rc == 0 && u64_at(key, 0, "blocks key") == height) return value;
    if (rc && rc != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve a block from the db", rc)));
    throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(height) + " failed -- block not in db"));
  }

  // The id block_info records for `height`, read a page of records at a time.
  crypto::hash recorded_id(std::uint64_t height) {
    m_info_page.reach(m_info, height, "Error attempting to retrieve a block hash from the db: ");
    return m_info_page.hash(height);
  }

  // The id of the first block's miner transaction: the one look-up by hash.
  // A miner transaction the store does not hold is one a damaged blob holds.
  std::uint64_t miner_tx_id(std::uint64_t height, const blobdata_ref& blob, const crypto::hash& recorded) {
    block b;
    if (!parse_and_validate_block_from_blob(blob, b)) refuse_unparsable_block(m_damage, height);
    MDB_val value;
    const int rc = find_duplicate(m_indices, zero_key(), get_transaction_hash(b.miner_tx), value);
    if (rc == MDB_NOTFOUND) require_sound_block(m_damage, blob, height, recorded, b);
    if (rc)
      throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve block coinbase transaction from the db: ", rc)));
    return record_copy<lmdb_format::tx_index>(value, "tx_indices").data.tx_id;
  }

  std::size_t tx_count_by_parsing(std::uint64_t height, const blobdata_ref& blob) const {
    block b;
    if (!parse_and_validate_block_from_blob(blob, b)) refuse_unparsable_block(m_damage, height);
    return b.tx_hashes.size();
  }

  // The next transaction's parts (the walk's first with MDB_SET).
  served_block_view::tx_parts read_tx(MDB_cursor_op op) {
    served_block_view::tx_parts parts;
    parts.pruned = ref_of(tx_step(m_pruned, op));
    if (m_prunable) parts.prunable = ref_of(tx_step(m_prunable, op));
    ++m_next_id;
    return parts;
  }

  MDB_val tx_step(MDB_cursor* c, MDB_cursor_op op) const {
    MDB_val key = val_of(m_next_id);
    MDB_val value;
    const int rc = lmdb_detail::stored_get(m_bounds, c, &key, &value, op);
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve transaction data from the db: ", rc)));
    if (u64_at(key, 0, "transaction table key") != m_next_id)
      throw0(DB_ERROR("Error attempting to retrieve transaction data from the db: transaction " +
                      std::to_string(m_next_id) + " is missing"));
    return value;
  }

  // The list of `tx_id`, stepped to from the previous one's; a transaction
  // without a list (a damaged store) has none, as a look-up by id finds.
  stored_output_indices output_indices_of(std::uint64_t tx_id) {
    MDB_val key = val_of(tx_id);
    MDB_val value;
    int rc = lmdb_detail::stored_get(m_bounds, m_outputs, &key, &value, m_outputs_placed ? MDB_NEXT : MDB_SET);
    if (rc == 0 && u64_at(key, 0, "tx_outputs key") != tx_id) {
      key = val_of(tx_id);
      rc = lmdb_detail::stored_get(m_bounds, m_outputs, &key, &value, MDB_SET);
    }
    m_outputs_placed = rc == 0;
    if (rc == MDB_NOTFOUND) {
      MWARNING("WARNING: Unexpected: tx has no amount indices stored in tx_outputs, but it should have an empty "
               "entry even if it's a tx without outputs");
      return {};
    }
    if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to get data for tx_outputs[tx_index]", rc)));
    if (value.mv_size % sizeof(std::uint64_t) != 0)
      throw0(DB_ERROR("Unexpected record size in tx_outputs: " + std::to_string(value.mv_size) + " bytes"));
    return {static_cast<const std::uint8_t*>(value.mv_data), value.mv_size / sizeof(std::uint64_t)};
  }

  const lmdb_record_bounds* m_bounds;  // of the store walked, judging every record read
  MDB_cursor* m_blocks;
  MDB_cursor* m_info;
  MDB_cursor* m_indices;
  MDB_cursor* m_pruned;
  MDB_cursor* m_prunable;  // null for a pruned query
  MDB_cursor* m_outputs;   // null without output indices
  verified_block_ids& m_verified;
  const store_damage_log& m_damage;
  lmdb_detail::info_page m_info_page;  // the block_info records of the heights being walked
  bool m_started = false;
  bool m_outputs_placed = false;  // the index cursor stands on the previous transaction's list
  std::uint64_t m_next_id = 0;    // the next transaction to read
};

}  // namespace

void BlockchainLMDB::walk_served_blocks(const served_blocks_query& query, served_blocks_visitor& visitor) const {
  LMDB_TRACE("walk_served_blocks");
  read_scope scope(*this);
  const std::uint64_t chain_height = height();
  served_walk walk(scope, query, m_record_bounds, m_served_ids, m_damage_log);
  served_block_view view;
  std::size_t blocks = 0;
  std::size_t txs = 0;
  std::size_t bytes = 0;
  for (std::uint64_t h = query.start_height; h < chain_height; ++h) {
    if (blocks >= query.max_blocks) break;
    if (bytes >= query.max_bytes && blocks >= query.min_blocks) break;
    bytes += walk.read_block(h, view);
    visitor.visit(view);
    ++blocks;
    txs += view.txs.size();
    if (blocks >= query.min_blocks && txs >= query.max_txs) break;
  }
}

}  // namespace nodara
