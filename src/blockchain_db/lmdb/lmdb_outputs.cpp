// Outputs and spent key images in the LMDB store: every output numbered by
// global id (output_txs) and by its index among the outputs of its amount
// (output_amounts), the amount indices of each transaction (tx_outputs), the
// key images of spent outputs (spent_keys), and the queries and statistics
// over them.

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "clock_seam.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctOps.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::find_duplicate;
using lmdb_detail::make_val;
using lmdb_detail::record_copy;
using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::u64_at;
using lmdb_detail::val_of;
using lmdb_detail::walk;
using lmdb_detail::zero_key;
using lmdb_format::out_tx_index;
using lmdb_format::pre_rct_outkey;
using lmdb_format::rct_outkey;

namespace {

// The output index lists reserved ahead of a read of many transactions'.
constexpr std::size_t LISTS_RESERVED_AT_MOST = 4096;

// The output data of a stored output_amounts record: 80 bytes with the
// commitment under amount 0, 48 bytes under any other amount.
std::string missing_output_text(std::uint64_t amount, std::uint64_t index, std::uint64_t count, std::uint64_t height) {
  // This only builds text. Callers pass the amount's output count and the chain height as
  // arguments, so those two further queries run just when a lookup has already missed.
  return "Attempting to get output pubkey by global index (amount " + std::to_string(amount) + ", index " +
         std::to_string(index) + ", count " + std::to_string(count) + "), but key does not exist (current height " +
         std::to_string(height) + ")";
}

// `amount` must be the key the record was found under, because it alone decides which layout the
// bytes are read as. The record is copied out, so the result stays usable after the cursor moves
// on.
output_data_t output_data_of(const MDB_val& v, std::uint64_t amount) {
  output_data_t out;
  if (amount == 0) {
    const rct_outkey ok = record_copy<rct_outkey>(v, "output_amounts");
    out.pubkey = ok.data.pubkey;
    out.unlock_time = ok.data.unlock_time;
    out.height = ok.data.height;
    out.commitment = ok.data.commitment;
  } else {
    const pre_rct_outkey ok = record_copy<pre_rct_outkey>(v, "output_amounts");
    out.pubkey = ok.data.pubkey;
    out.unlock_time = ok.data.unlock_time;
    out.height = ok.data.height;
    // Records under a non-zero amount hold no commitment, so the field is left as zeros here. A
    // caller that needs one replaces it with rct::zeroCommit(amount), as both bulk queries do.
    out.commitment = rct::key{};
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------

std::uint64_t BlockchainLMDB::add_output(const crypto::hash& tx_hash, const tx_out& tx_output,
                                         const std::uint64_t& local_index, const std::uint64_t unlock_time,
                                         const rct::key* commitment) {
  // Writes one output to two tables: output_txs maps its global id to the transaction, and
  // output_amounts maps its amount and index to the key data. The output_amounts record also
  // carries the global id, which is the link the removals and queries follow from one table to the
  // other.
  LMDB_TRACE("add_output");
  require_open();
  const std::uint64_t m_height = storing_height();
  // A local value despite its prefix: the id this output gets, one above the highest stored. It
  // has to count outputs added earlier in the same write transaction, or two outputs would claim
  // one id.
  const std::uint64_t m_num_outputs = num_outputs();

  MDB_cursor* c_output_txs = write_cursor(mdb_table::output_txs);
  MDB_cursor* c_output_amounts = write_cursor(mdb_table::output_amounts);

  crypto::public_key pubkey;
  // Both checks come before the first put, so an unusable output throws with neither table
  // changed. The second also guards the dereference of `commitment` in the amount 0 branch below.
  if (!get_output_public_key(tx_output, pubkey)) throw0(DB_ERROR("Could not get an output public key from a tx output."));
  if (tx_output.amount == 0 && !commitment) throw0(DB_ERROR("RCT output without commitment"));

  {
    const out_tx_index ot{m_num_outputs, tx_hash, local_index};
    // All output_txs records are duplicates under one zero key, told apart by the output id at
    // their start. Lookups by id therefore search duplicates and not keys.
    MDB_val key = zero_key();
    MDB_val value = val_of(ot);
    // MDB_APPENDDUP puts the record at the end and fails with MDB_KEYEXIST if it does not sort
    // after the last one. The new id is the highest plus one, so the order holds.
    const int rc = mdb_cursor_put(c_output_txs, &key, &value, MDB_APPENDDUP);
    if (rc) throw_write_failure("Failed to add output tx hash to db transaction: ", rc);
  }

  // The index within the amount is the number of outputs already stored under it. With indices 0,
  // 1 and 2 present the count is 3 and the new output gets 3; for an amount not seen before, the
  // lookup answers MDB_NOTFOUND and the index stays 0. This works only while indices have no gaps,
  // so outputs must leave an amount from its top, or all at once as in prune_outputs.
  std::uint64_t amount_index = 0;
  {
    MDB_val key = val_of(tx_output.amount);
    MDB_val value;
    int rc = lmdb_detail::stored_get(c_output_amounts, &key, &value, MDB_SET);
    if (rc == 0) {
      std::size_t count;
      rc = mdb_cursor_count(c_output_amounts, &count);
      if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to get number of outputs for amount: ", rc)));
      amount_index = count;
    } else if (rc != MDB_NOTFOUND) {
      throw0(DB_ERROR(lmdb_error_message("Failed to get output amount in db transaction: ", rc)));
    }
  }

  MDB_val key = val_of(tx_output.amount);
  int rc;
  // The amount picks the record layout, and output_data_of makes the same choice when reading.
  // Both layouts begin with the amount index and then the global id, so code that needs just the
  // id can read it at one offset for either.
  if (tx_output.amount == 0) {
    const rct_outkey ok{amount_index, m_num_outputs, {pubkey, unlock_time, m_height, *commitment}};
    MDB_val value = val_of(ok);
    rc = mdb_cursor_put(c_output_amounts, &key, &value, MDB_APPENDDUP);
  } else {
    const pre_rct_outkey ok{amount_index, m_num_outputs, {pubkey, unlock_time, m_height}};
    MDB_val value = val_of(ok);
    rc = mdb_cursor_put(c_output_amounts, &key, &value, MDB_APPENDDUP);
  }
  if (rc) throw_write_failure("Failed to add output pubkey to db transaction: ", rc);
  // This index, together with the amount, is what remove_output and the get_output_key queries
  // need to find the record again.
  return amount_index;
}

std::uint64_t BlockchainLMDB::num_outputs() const {
  LMDB_TRACE("num_outputs");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_txs);
  MDB_val key, value;
  // With a single key in the table, MDB_LAST lands on the record with the highest id. The answer
  // is that id plus one and not a count of records, because prune_outputs can leave gaps: with ids
  // 0, 1 and 4 left it is 5, while a count of 3 would hand out an id below one in use.
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_LAST);
  if (rc == MDB_NOTFOUND) return 0;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_output_txs: ", rc)));
  return u64_at(value, 0, "output_txs") + 1;
}

void BlockchainLMDB::add_tx_amount_output_indices(const std::uint64_t tx_id,
                                                  const std::vector<std::uint64_t>& amount_output_indices) {
  LMDB_TRACE("add_tx_amount_output_indices");
  require_open();
  MDB_cursor* c = write_cursor(mdb_table::tx_outputs);
  MDB_val key = val_of(tx_id);
  // An empty vector becomes a record of zero bytes. get_tx_amount_output_indices reads that back
  // as an empty list without its warning, which it keeps for ids that have no record.
  MDB_val value = make_val(amount_output_indices.data(), amount_output_indices.size() * sizeof(std::uint64_t));
  // MDB_APPEND requires `tx_id` to sort after the stored keys, so transactions must be added in
  // rising id order. An id that does not is refused and throws instead of overwriting a list.
  const int rc = mdb_cursor_put(c, &key, &value, MDB_APPEND);
  if (rc) throw_write_failure("Failed to add <tx hash, amount output index array> to db transaction: ", rc);
}

// Takes the transaction's outputs out of output_amounts and output_txs, using the index list
// stored under `tx_id`. The list must still be in tx_outputs when this runs, and this method does
// not delete it.
void BlockchainLMDB::remove_tx_outputs(const std::uint64_t tx_id, const transaction& tx) {
  LMDB_TRACE("remove_tx_outputs");
  const std::vector<std::vector<std::uint64_t>> lists = get_tx_amount_output_indices(tx_id, 1);
  const std::vector<std::uint64_t> amount_output_indices = lists.empty() ? std::vector<std::uint64_t>() : lists[0];
  // An empty list can mean a zero-length record or no record at all, since the query answers both
  // alike. Whether that is an error is decided by the transaction: with outputs it throws, without
  // any there is nothing to remove.
  if (amount_output_indices.empty()) {
    if (!tx.vout.empty()) throw0(DB_ERROR("tx has outputs, but no output indices found"));
    MDEBUG("tx has no outputs, so no output indices");
    return;
  }
  // A damaged list shorter than the outputs would leave some outputs behind:
  // refuse before removing any.
  if (amount_output_indices.size() != tx.vout.size())
    throw0(DB_ERROR("tx has " + std::to_string(tx.vout.size()) + " outputs, but " +
                    std::to_string(amount_output_indices.size()) + " output indices"));

  // A RingCT miner transaction stored its outputs under amount 0.
  const bool is_pseudo_rct =
      tx.version >= 2 && tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0]);
  // The last output goes first, the reverse of adding, so that for the newest transaction the
  // highest index of an amount leaves before lower ones and the amount's count stays the next free
  // index after each step. The condition tests `i` before lowering it, so the body sees size - 1
  // down to 0 and the unsigned counter does not wrap inside it.
  for (std::size_t i = tx.vout.size(); i-- > 0;) {
    const std::uint64_t amount = is_pseudo_rct ? 0 : tx.vout[i].amount;
    remove_output(amount, amount_output_indices[i]);
  }
}

// `out_index` is the index within the amount, not the global id. The id is read from the
// output_amounts record and leads to the matching output_txs record.
void BlockchainLMDB::remove_output(const std::uint64_t amount, const std::uint64_t& out_index) {
  LMDB_TRACE("remove_output");
  require_open();
  MDB_cursor* c_amounts = write_cursor(mdb_table::output_amounts);
  MDB_cursor* c_txs = write_cursor(mdb_table::output_txs);

  MDB_val value;
  // Besides filling `value`, the lookup leaves the cursor on the record it found. The
  // mdb_cursor_del calls below depend on that, as they delete whatever their cursor stands on.
  int rc = find_duplicate(c_amounts, val_of(amount), out_index, value);
  if (rc == MDB_NOTFOUND)
    throw1(OUTPUT_DNE("Attempting to get an output index by amount and amount index, but amount not found"));
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to get an output", rc)));

  const std::uint64_t output_id = u64_at(value, lmdb_format::OUTKEY_OUTPUT_ID_OFFSET, "output_amounts");
  MDB_val otxv;
  // Both records are located before either is deleted, so a missing partner throws while the two
  // tables are still unchanged.
  rc = find_duplicate(c_txs, zero_key(), output_id, otxv);
  if (rc == MDB_NOTFOUND) throw0(DB_ERROR("Unexpected: global output index not found in m_output_txs"));
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error adding removal of output tx to db transaction", rc)));

  // Flag 0 deletes the one duplicate under the cursor. MDB_NODUPDATA here would delete all records
  // under the zero key, which is the whole table.
  rc = mdb_cursor_del(c_txs, 0);
  if (rc) throw_write_failure("Error deleting output index " + std::to_string(out_index) + ": ", rc);
  rc = mdb_cursor_del(c_amounts, 0);
  if (rc) throw_write_failure("Error deleting amount for output index " + std::to_string(out_index) + ": ", rc);
}

// Removes all outputs of one amount from output_amounts and output_txs. The amount's count falls
// to zero, so a later add_output under it starts again at index 0. The lists in tx_outputs are not
// touched and go on naming the pruned indices.
void BlockchainLMDB::prune_outputs(std::uint64_t amount) {
  LMDB_TRACE("prune_outputs");
  require_open();
  MDB_cursor* c_amounts = write_cursor(mdb_table::output_amounts);
  MDB_cursor* c_txs = write_cursor(mdb_table::output_txs);

  MINFO("Pruning outputs for amount " << amount);
  MDB_val key = val_of(amount);
  MDB_val value;
  int rc = lmdb_detail::stored_get(c_amounts, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND) return;
  if (rc) throw0(DB_ERROR(lmdb_error_message("Error looking up outputs: ", rc)));

  std::size_t num_elems = 0;
  // If the count fails, num_elems stays 0. The walk below collects at least one id, so the size
  // comparison after it then throws before anything is deleted.
  mdb_cursor_count(c_amounts, &num_elems);
  MINFO(num_elems << " outputs found");

  // The global ids exist in the records about to be deleted, so they are gathered first. Without
  // them the matching output_txs records could not be found afterwards.
  std::vector<std::uint64_t> output_ids;
  output_ids.reserve(num_elems);
  while (true) {
    const std::uint64_t output_id = u64_at(value, lmdb_format::OUTKEY_OUTPUT_ID_OFFSET, "output_amounts");
    MDEBUG("output id " << output_id);
    output_ids.push_back(output_id);
    // MDB_NEXT_DUP ends with MDB_NOTFOUND at the amount's last record and does not step into the
    // next amount. The cursor thus still stands on this amount for the bulk delete below.
    rc = lmdb_detail::stored_get(c_amounts, &key, &value, MDB_NEXT_DUP);
    if (rc == MDB_NOTFOUND) break;
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error counting outputs: ", rc)));
  }
  if (output_ids.size() != num_elems) throw0(DB_ERROR("Unexpected number of outputs"));

  // MDB_NODUPDATA deletes all duplicates of the current key in one call, so the whole amount goes
  // at once.
  rc = mdb_cursor_del(c_amounts, MDB_NODUPDATA);
  if (rc) throw_write_failure("Error deleting outputs: ", rc);

  for (const std::uint64_t output_id : output_ids) {
    MDB_val otxv;
    // A missing id is an error here too, with no separate case: each id came from an
    // output_amounts record, so the two tables would disagree.
    rc = find_duplicate(c_txs, zero_key(), output_id, otxv);
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error looking up output: ", rc)));
    rc = mdb_cursor_del(c_txs, 0);
    if (rc) throw_write_failure("Error deleting output: ", rc);
  }
}

void BlockchainLMDB::add_spent_key(const crypto::key_image& k_image) {
  LMDB_TRACE("add_spent_key");
  require_open();
  MDB_cursor* c = write_cursor(mdb_table::spent_keys);
  MDB_val key = zero_key();
  MDB_val value = val_of(k_image);
  // Key images are duplicates under the zero key. MDB_NODUPDATA makes the put refuse an image that
  // is already there, so the test for a double spend and the insertion are one operation, with no
  // lookup needed first.
  const int rc = mdb_cursor_put(c, &key, &value, MDB_NODUPDATA);
  if (rc == MDB_KEYEXIST) throw1(KEY_IMAGE_EXISTS("Attempting to add spent key image that's already in the db"));
  if (rc) throw_write_failure("Error adding spent key image to db transaction: ", rc);
}

void BlockchainLMDB::remove_spent_key(const crypto::key_image& k_image) {
  LMDB_TRACE("remove_spent_key");
  require_open();
  MDB_cursor* c = write_cursor(mdb_table::spent_keys);
  MDB_val value;
  int rc = find_duplicate(c, zero_key(), k_image, value);
  // Removing an image that is not stored does nothing, unlike remove_output, which throws when its
  // record is missing.
  if (rc == MDB_NOTFOUND) return;
  if (rc) throw1(DB_ERROR(lmdb_error_message("Error finding spent key to remove", rc)));
  rc = mdb_cursor_del(c, 0);
  if (rc) throw_write_failure("Error adding removal of key image to db transaction", rc);
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

bool BlockchainLMDB::has_key_image(const crypto::key_image& img) const {
  LMDB_TRACE("has_key_image");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::spent_keys);
  MDB_val value;
  const int rc = find_duplicate(c, zero_key(), img, value);
  if (rc == 0) return true;
  // Only "not found" means unspent: an error read as unspent would let a
  // double spend through.
  if (rc == MDB_NOTFOUND) return false;
  throw0(DB_ERROR(lmdb_error_message("Error looking up spent key image: ", rc)));
}

// Unless it throws, the result has exactly `n_txes` lists, list i belonging to transaction `tx_id`
// + i. A missing record gives an empty list in its place, so positions stay aligned and
// remove_tx_outputs can use the first list directly.
std::vector<std::vector<std::uint64_t>> BlockchainLMDB::get_tx_amount_output_indices(const std::uint64_t tx_id,
                                                                                      std::size_t n_txes) const {
  LMDB_TRACE("get_tx_amount_output_indices");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::tx_outputs);

  std::vector<std::vector<std::uint64_t>> lists;
  // A count named by a caller is not trusted with memory: beyond a block's
  // worth of lists, the list grows as records are found.
  lists.reserve(std::min<std::size_t>(n_txes, LISTS_RESERVED_AT_MOST));
  // Ids are dense, so the next record normally belongs to the next id; a step
  // that lands on another id (a damaged store) counts as no record for it, and
  // the following id is looked up on its own.
  bool on_previous_id = false;
  for (std::size_t i = 0; i < n_txes; ++i) {
    const std::uint64_t expected_id = tx_id + i;
    MDB_val key = val_of(expected_id);
    MDB_val value;
    int rc = lmdb_detail::stored_get(c, &key, &value, on_previous_id ? MDB_NEXT : MDB_SET);
    // A step with MDB_NEXT overwrites `key` with the key it reached, which is what this compares.
    // With records 7 and 9 and three lists asked from 7: 7 is found with MDB_SET, the step reaches
    // 9 instead of 8 and yields an empty list, and 9 is then looked up with MDB_SET. Without the
    // comparison, the list of 9 would be returned as that of 8.
    if (rc == 0 && u64_at(key, 0, "tx_outputs key") != expected_id) rc = MDB_NOTFOUND;
    on_previous_id = rc == 0;
    if (rc == MDB_NOTFOUND) {
      MWARNING("WARNING: Unexpected: tx has no amount indices stored in tx_outputs, but it should have an empty "
               "entry even if it's a tx without outputs");
      lists.emplace_back();
      continue;
    }
    if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to get data for tx_outputs[tx_index]", rc)));
    // The division below would silently drop trailing bytes, so a length that is not a multiple of
    // 8 is rejected first.
    if (value.mv_size % sizeof(std::uint64_t) != 0)
      throw0(DB_ERROR("Unexpected record size in tx_outputs: " + std::to_string(value.mv_size) + " bytes"));
    std::vector<std::uint64_t> indices(value.mv_size / sizeof(std::uint64_t));
    // The bytes are copied because LMDB does not promise 8-byte alignment of stored data. An empty
    // list skips the copy, since the vector's pointer may then be null and memcpy does not allow
    // that even for zero bytes.
    if (!indices.empty()) std::memcpy(indices.data(), value.mv_data, value.mv_size);
    lists.push_back(std::move(indices));
  }
  return lists;
}

// Counts the duplicates under the amount. As indices run from 0 without gaps, the result is also
// one above the highest valid index.
std::uint64_t BlockchainLMDB::get_num_outputs(const std::uint64_t& amount) const {
  LMDB_TRACE("get_num_outputs");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_amounts);
  MDB_val key = val_of(amount);
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND) return 0;
  if (rc) throw0(DB_ERROR("DB error attempting to get number of outputs of an amount"));
  std::size_t num_elems = 0;
  if (mdb_cursor_count(c, &num_elems)) return 0;
  return num_elems;
}

output_data_t BlockchainLMDB::get_output_key(const std::uint64_t& amount, const std::uint64_t& index,
                                             bool include_commitment) const {
  LMDB_TRACE("get_output_key");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_amounts);
  MDB_val value;
  const int rc = find_duplicate(c, val_of(amount), index, value);
  if (rc == MDB_NOTFOUND)
    throw1(OUTPUT_DNE("Attempting to get output pubkey by index, but key does not exist: amount " +
                      std::to_string(amount) + ", index " + std::to_string(index)));
  if (rc) throw0(DB_ERROR("Error attempting to retrieve an output pubkey from the db"));
  output_data_t out = output_data_of(value, amount);
  // For amount 0 the commitment comes from the record whatever `include_commitment` says. For
  // other amounts it is computed only on request and is otherwise zeros, which spares callers that
  // need just the key and height the curve arithmetic.
  if (amount != 0 && include_commitment) out.commitment = rct::zeroCommit(amount);
  return out;
}

tx_out_index BlockchainLMDB::get_output_tx_and_index_from_global(const std::uint64_t& output_id) const {
  std::vector<tx_out_index> found;
  get_output_tx_and_index_from_global(std::vector<std::uint64_t>{output_id}, found);
  // The list overload throws OUTPUT_DNE for an unknown id, so on return there is one entry to
  // take.
  return found.at(0);
}

// Answers in the order of `global_indices`, repeats included. The first unknown id throws, and
// `tx_out_indices` then holds the entries found before it.
void BlockchainLMDB::get_output_tx_and_index_from_global(const std::vector<std::uint64_t>& global_indices,
                                                         std::vector<tx_out_index>& tx_out_indices) const {
  LMDB_TRACE("get_output_tx_and_index_from_global");
  require_open();
  tx_out_indices.clear();
  tx_out_indices.reserve(global_indices.size());
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_txs);
  for (const std::uint64_t output_id : global_indices) {
    MDB_val value;
    const int rc = find_duplicate(c, zero_key(), output_id, value);
    if (rc == MDB_NOTFOUND) throw1(OUTPUT_DNE("output with given index not in db"));
    if (rc) throw0(DB_ERROR("DB error attempting to fetch output tx hash"));
    const out_tx_index ot = record_copy<out_tx_index>(value, "output_txs");
    tx_out_indices.emplace_back(ot.tx_hash, ot.local_index);
  }
}

tx_out_index BlockchainLMDB::get_output_tx_and_index(const std::uint64_t& amount, const std::uint64_t& index) const {
  LMDB_TRACE("get_output_tx_and_index");
  std::vector<tx_out_index> indices;
  get_output_tx_and_index(amount, std::vector<std::uint64_t>{index}, indices);
  if (indices.empty())
    throw1(OUTPUT_DNE("Attempting to get an output index by amount and amount index, but amount not found"));
  return indices[0];
}

void BlockchainLMDB::get_output_tx_and_index(const std::uint64_t& amount, const std::vector<std::uint64_t>& offsets,
                                             std::vector<tx_out_index>& indices) const {
  LMDB_TRACE("get_output_tx_and_index");
  require_open();
  indices.clear();
  // The lookup takes two steps: amount and index give the global id through output_amounts, then
  // the ids give transactions through output_txs. An index whose record names id 912, say, is
  // answered by output_txs record 912. A missing index throws in the first step, leaving `indices`
  // empty.
  std::vector<std::uint64_t> output_ids;
  output_ids.reserve(offsets.size());
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_amounts);
  for (const std::uint64_t index : offsets) {
    MDB_val value;
    const int rc = find_duplicate(c, val_of(amount), index, value);
    if (rc == MDB_NOTFOUND) throw1(OUTPUT_DNE("Attempting to get output by index, but key does not exist"));
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve an output from the db", rc)));
    // The id sits at the same offset in both record layouts, so this needs no branch on the
    // amount.
    output_ids.push_back(u64_at(value, lmdb_format::OUTKEY_OUTPUT_ID_OFFSET, "output_amounts"));
  }
  // The clock starts after the first step, so the traced time covers only the lookup by global id.
  const std::uint64_t started = lattis::steady_ms();
  if (!output_ids.empty()) get_output_tx_and_index_from_global(output_ids, indices);
  MTRACE("db3: " << (lattis::steady_ms() - started));
}

void BlockchainLMDB::get_output_key(const lattis::span<const std::uint64_t>& amounts,
                                    const std::vector<std::uint64_t>& offsets, std::vector<output_data_t>& outputs,
                                    bool allow_partial) const {
  // `amounts` holds either one amount that applies to all offsets or one amount per offset. The
  // check keeps `amounts[i]` in range in the loop and comes before `outputs` is cleared, so a bad
  // call leaves the caller's vector as it was.
  if (amounts.size() != 1 && amounts.size() != offsets.size())
    throw0(DB_ERROR("Invalid sizes of amounts and offsets"));
  LMDB_TRACE("get_output_key");
  const std::uint64_t started = lattis::steady_ms();
  require_open();
  outputs.clear();
  outputs.reserve(offsets.size());

  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_amounts);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t amount = amounts.size() == 1 ? amounts[0] : amounts[i];
    MDB_val value;
    const int rc = find_duplicate(c, val_of(amount), offsets[i], value);
    if (rc == MDB_NOTFOUND) {
      // A partial result is a prefix: the loop stops at the first missing output and does not try
      // later ones. For offsets 3, 99 and 4 with 99 missing, one entry is returned, so the size of
      // `outputs` is the position of the first miss.
      if (allow_partial) {
        MDEBUG("Partial result: " << outputs.size() << "/" << offsets.size());
        break;
      }
      throw1(OUTPUT_DNE(missing_output_text(amount, offsets[i], get_num_outputs(amount), height())));
    }
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve an output pubkey from the db", rc)));
    outputs.push_back(output_data_of(value, amount));
    if (amount != 0) outputs.back().commitment = rct::zeroCommit(amount);
  }
  MTRACE("db3: " << (lattis::steady_ms() - started));
}

void BlockchainLMDB::get_output_keys_and_txs(const lattis::span<const std::uint64_t>& amounts,
                                             const std::vector<std::uint64_t>& offsets,
                                             std::vector<output_data_t>& outputs,
                                             std::vector<tx_out_index>& txs) const {
  // The same rule for `amounts` as in the list form of get_output_key, but with no partial mode: a
  // missing output throws.
  if (amounts.size() != 1 && amounts.size() != offsets.size())
    throw0(DB_ERROR("Invalid sizes of amounts and offsets"));
  LMDB_TRACE("get_output_keys_and_txs");
  require_open();
  outputs.clear();
  outputs.reserve(offsets.size());
  txs.clear();
  txs.reserve(offsets.size());
  read_scope scope(*this);
  MDB_cursor* by_amount = scope.cursor(mdb_table::output_amounts);
  MDB_cursor* by_id = scope.cursor(mdb_table::output_txs);
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    const std::uint64_t amount = amounts.size() == 1 ? amounts[0] : amounts[i];
    MDB_val value;
    int rc = find_duplicate(by_amount, val_of(amount), offsets[i], value);
    if (rc == MDB_NOTFOUND)
      throw1(OUTPUT_DNE(missing_output_text(amount, offsets[i], get_num_outputs(amount), height())));
    if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve an output pubkey from the db", rc)));
    outputs.push_back(output_data_of(value, amount));
    if (amount != 0) outputs.back().commitment = rct::zeroCommit(amount);
    // The output record names the output's id, the key of its transaction.
    const std::uint64_t output_id = u64_at(value, lmdb_format::OUTKEY_OUTPUT_ID_OFFSET, "output_amounts");
    // This lookup reuses `value`, so the key data and the id must have been taken from the output
    // record before it. Both vectors gain one entry per offset, which keeps outputs[i] and txs[i]
    // about the same output.
    rc = find_duplicate(by_id, zero_key(), output_id, value);
    if (rc == MDB_NOTFOUND) throw1(OUTPUT_DNE("output with given index not in db"));
    if (rc) throw0(DB_ERROR("DB error attempting to fetch output tx hash"));
    const out_tx_index ot = record_copy<out_tx_index>(value, "output_txs");
    txs.emplace_back(ot.tx_hash, ot.local_index);
  }
}

// ---------------------------------------------------------------------------
// Statistics
// ---------------------------------------------------------------------------

std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>>
BlockchainLMDB::get_output_histogram(const std::vector<std::uint64_t>& amounts, bool unlocked,
                                     std::uint64_t recent_cutoff, std::uint64_t min_count) const {
  // Each amount maps to three numbers: all its outputs, those unlocked by age, and those of the
  // unlocked that are recent. The last two stay 0 unless `unlocked` is set or `recent_cutoff` is
  // above 0.
  LMDB_TRACE("get_output_histogram");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_amounts);

  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> histogram;
  // Counts at the cursor's present position, so the cursor must already stand on `amount`. Amounts
  // with fewer than `min_count` outputs are left out of the map and so cost no work in the later
  // pass.
  auto count_of = [&](std::uint64_t amount) {
    std::size_t num_elems = 0;
    mdb_cursor_count(c, &num_elems);
    if (num_elems >= min_count) histogram[amount] = std::make_tuple(num_elems, 0, 0);
  };
  auto enumerate_error = [](int rc) { throw0(DB_ERROR(lmdb_error_message("Failed to enumerate outputs: ", rc))); };
  if (amounts.empty()) {
    // MDB_NEXT_NODUP jumps to the first record of the next amount, so the callback runs once per
    // amount and not once per output.
    walk(
        c, MDB_val{}, MDB_FIRST, MDB_NEXT_NODUP,
        [&](const MDB_val& key, const MDB_val&) {
          count_of(u64_at(key, 0, "output_amounts key"));
          return true;
        },
        enumerate_error);
  } else {
    for (const std::uint64_t amount : amounts) {
      MDB_val key = val_of(amount);
      MDB_val value;
      const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
      if (rc == MDB_NOTFOUND) {
        // An amount without outputs has a count of 0, which meets only a `min_count` of 0; with a
        // higher minimum it is left out, as count_of would do.
        if (min_count == 0) histogram[amount] = std::make_tuple(0, 0, 0);
        continue;
      }
      if (rc) enumerate_error(rc);
      count_of(amount);
    }
  }

  // The recent count starts from the unlocked one, so a cutoff alone is enough to enter this pass.
  if (unlocked || recent_cutoff > 0) {
    // An output is unlocked by age once its block is 10 deep.
    const std::uint64_t blockchain_height = height();
    for (auto& entry : histogram) {
      const std::uint64_t amount = entry.first;
      std::uint64_t num_elems = std::get<0>(entry.second);
      // Walks down from the newest output and stops at the first one old enough, relying on
      // heights not falling as indices rise. At chain height 100 an output in block 90 ends the
      // walk, since 90 + 10 <= 100, while one in block 91 is still locked. Only age counts here;
      // the output's own unlock time is not read. The cost is a few lookups per locked output.
      while (num_elems > 0) {
        const tx_out_index toi = get_output_tx_and_index(amount, num_elems - 1);
        const std::uint64_t h = get_tx_block_height(toi.first);
        if (h + 10 <= blockchain_height) break;
        --num_elems;
      }
      // Stored before the next loop, which goes on lowering num_elems.
      std::get<1>(entry.second) = num_elems;

      if (recent_cutoff > 0) {
        std::uint64_t recent = 0;
        // Counts the unbroken run of newest unlocked outputs whose block time is at or after the
        // cutoff. With a cutoff of 1000 and block times 1200, 1050 and 990 from the newest down,
        // the result is 2 and nothing below the third is looked at.
        while (num_elems > 0) {
          const tx_out_index toi = get_output_tx_and_index(amount, num_elems - 1);
          const std::uint64_t h = get_tx_block_height(toi.first);
          const std::uint64_t ts = get_block_timestamp(h);
          if (ts < recent_cutoff) break;
          --num_elems;
          ++recent;
        }
        std::get<2>(entry.second) = recent;
      }
    }
  }
  return histogram;
}

bool BlockchainLMDB::get_output_distribution(std::uint64_t amount, std::uint64_t from_height, std::uint64_t to_height,
                                             std::vector<std::uint64_t>& distribution, std::uint64_t& base) const {
  // Gives, for each block from `from_height` to the top of the chain, how many outputs of the
  // amount exist up to and including that block. A start at or above the chain height returns
  // false with `distribution` empty and `base` unchanged.
  LMDB_TRACE("get_output_distribution");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::output_amounts);

  distribution.clear();
  const std::uint64_t db_height = height();
  if (from_height >= db_height) return false;
  // One slot per block, at least one because of the check above, so slot 0 can be used without a
  // further test.
  distribution.resize(db_height - from_height, 0);
  base = 0;

  walk(
      c, val_of(amount), MDB_SET, MDB_NEXT_DUP,
      [&](const MDB_val&, const MDB_val& value) {
        const std::uint64_t h = u64_at(value, lmdb_format::OUTKEY_HEIGHT_OFFSET, "output_amounts");
        // An output above the stored chain means a damaged record: it must not
        // index past the distribution.
        if (h >= db_height) throw0(DB_ERROR("Output at height " + std::to_string(h) + " above the chain"));
        // Outputs below the start have no slot and are gathered in `base`. The comparison also
        // keeps the unsigned subtraction from wrapping.
        if (h >= from_height)
          ++distribution[h - from_height];
        else
          ++base;
        // A `to_height` of 0 means no upper limit. Otherwise the walk ends at the first output
        // above it, after that output was counted, so slots above `to_height` exist but do not
        // hold full counts. Stopping there relies on outputs being stored in order of height.
        return to_height == 0 || h <= to_height;
      },
      [](int) { throw0(DB_ERROR("Failed to enumerate outputs")); });

  // Turns counts per block into running totals that include the earlier outputs. With outputs at
  // heights 8, 10, 10 and 12, a start of 10 and a chain height of 13, `base` is 1 and the slots 2,
  // 0, 1 become 3, 3, 4.
  distribution[0] += base;
  for (std::size_t n = 1; n < distribution.size(); ++n) distribution[n] += distribution[n - 1];
  // The earlier outputs are now part of each total, so `base` is returned as 0; a caller adding a
  // non-zero one would count them twice.
  base = 0;
  return true;
}

}  // namespace nodara
