// Blocks in the LMDB store: their three records (blob, information, height by
// hash), the queries over them, whole-block add and pop, and the store-wide
// largest block size.
#include <limits>

#include "blockchain_db/lmdb/lmdb_internal.h"
#include "nodara_basic/nodara_format_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY KAVREL_LMDB_CATEGORY

namespace nodara {

using lmdb_detail::blob_of;
using lmdb_detail::find_duplicate;
using lmdb_detail::hex_of;
using lmdb_detail::info_page;
using lmdb_detail::make_val;
using lmdb_detail::record_copy;
using lmdb_detail::throw0;
using lmdb_detail::throw1;
using lmdb_detail::u64_at;
using lmdb_detail::val_of;
using lmdb_detail::zero_key;
using lmdb_format::block_height;
using lmdb_format::block_info;

namespace {

// From this major version on, a block's RingCT output count is the running
// total of the chain; older blocks carry no RingCT outputs on any chain the
// network accepts, and their record keeps their own count.
constexpr std::uint8_t CUMULATIVE_RCT_COUNT_VERSION = 4;

// The key's length is the sizeof of the constant. Reader and writer both build the key here,
// because LMDB finds an entry only when every key byte matches, length included.
MDB_val max_block_size_key() {
  return make_val(lmdb_format::PROPERTY_MAX_BLOCK_SIZE, sizeof(lmdb_format::PROPERTY_MAX_BLOCK_SIZE));
}

// The high half is widened to difficulty_type before the shift, since shifting a 64-bit integer by
// 64 is undefined. With diff_hi 1 and diff_lo 5 the result is 2^64 + 5.
difficulty_type difficulty_of(const block_info& bi) {
  difficulty_type d = bi.diff_hi;
  d <<= 64;
  d += bi.diff_lo;
  return d;
}

// The inverse of difficulty_of: 2^64 + 5 is stored as diff_lo 5 and diff_hi 1. The mask keeps the
// low 64 bits before the narrowing cast.
void set_difficulty(block_info& bi, const difficulty_type& d) {
  bi.diff_lo = static_cast<std::uint64_t>(d & 0xffffffffffffffffull);
  bi.diff_hi = static_cast<std::uint64_t>(d >> 64);
}

// The block information record of `height` through `c`; the LMDB code.
int find_block_info(MDB_cursor* c, std::uint64_t height, block_info& out) {
  MDB_val value;
  // All information records are duplicates under the one zero key, and the height picks the record
  // among them. On success the cursor stays on that record, which remove_block and
  // correct_block_cumulative_difficulties rely on for their delete and overwrite.
  const int rc = find_duplicate(c, zero_key(), height, value);
  // `out` is written on success alone, so callers must test the returned code before using it.
  if (rc == 0) out = record_copy<block_info>(value, "block_info");
  return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Block records
// ---------------------------------------------------------------------------

void BlockchainLMDB::add_block(const block& blk, std::size_t block_weight, std::uint64_t long_term_block_weight,
                               const difficulty_type& cumulative_difficulty, const std::uint64_t& coins_generated,
                               std::uint64_t num_rct_outs, const crypto::hash& blk_hash) {
  // Writes the three records of one block at the next free height, inside the write transaction
  // behind write_cursor. All checks on the block's hash and parent come before the first put.
  LMDB_TRACE("add_block");
  require_open();
  m_write_changes_chain = true;
  // The number of stored blocks is also the new block's height. It is read before the blob is
  // written, since that put raises the count.
  const std::uint64_t m_height = height();

  MDB_cursor* c_heights = write_cursor(mdb_table::block_heights);
  const block_height bh{blk_hash, m_height};
  {
    MDB_val value;
    // A hash may appear once in the chain, whatever its height, so finding it at all means the
    // block is already stored.
    const int rc = find_duplicate(c_heights, zero_key(), bh, value);
    if (rc == 0) throw1(BLOCK_EXISTS("Attempting to add block that's already in the db"));
    if (rc != MDB_NOTFOUND)
      throw0(DB_ERROR(lmdb_error_message("Failed to check whether the block is in the db: ", rc)));
  }
  // The first block has no parent to look up. Later ones must extend the top: with 10 blocks
  // stored, the parent must be recorded at height 9. A parent hash that is not found throws
  // DB_ERROR, while a known parent below the top throws BLOCK_PARENT_DNE.
  if (m_height > 0) {
    MDB_val value;
    const int rc = find_duplicate(c_heights, zero_key(), blk.prev_id, value);
    if (rc) {
      MTRACE("m_height: " << m_height);
      MTRACE("parent_key: <" << hex_of(blk.prev_id) << ">");
      throw0(DB_ERROR(lmdb_error_message("Failed to get top block hash to check for new block's parent: ", rc)));
    }
    if (record_copy<block_height>(value, "block_heights").height != m_height - 1)
      throw0(BLOCK_PARENT_DNE("Top block is not new block's parent"));
  }

  MDB_cursor* c_blocks = write_cursor(mdb_table::blocks);
  MDB_cursor* c_info = write_cursor(mdb_table::block_info);

  const blobdata blob = block_to_blob(blk);
  {
    MDB_val key = val_of(m_height);
    MDB_val value = make_val(blob.data(), blob.size());
    // MDB_APPEND fits because the new height lies above every stored key; LMDB refuses a key that
    // is out of order.
    const int rc = mdb_cursor_put(c_blocks, &key, &value, MDB_APPEND);
    if (rc) throw_write_failure("Failed to add block blob to db transaction: ", rc);
  }

  block_info bi{};
  bi.height = m_height;
  bi.timestamp = blk.timestamp;
  bi.coins = coins_generated;
  bi.weight = block_weight;
  set_difficulty(bi, cumulative_difficulty);
  bi.hash = blk_hash;
  // This starts as the block's own output count and becomes a running total below for newer
  // versions.
  bi.cum_rct = num_rct_outs;
  bi.long_term_block_weight = long_term_block_weight;
  if (blk.major_version >= CUMULATIVE_RCT_COUNT_VERSION) {
    block_info parent;
    // With 12 new outputs and a parent record of 1000, the new record holds 1012. A block of such
    // a version at height 0 has no parent record, so it is given MDB_NOTFOUND and refused with
    // BLOCK_DNE.
    const int rc = m_height > 0 ? find_block_info(c_info, m_height - 1, parent) : MDB_NOTFOUND;
    if (rc) throw1(BLOCK_DNE(lmdb_error_message("Failed to get block info: ", rc)));
    bi.cum_rct += parent.cum_rct;
  }
  {
    MDB_val key = zero_key();
    MDB_val value = val_of(bi);
    // Duplicates under the zero key are kept in height order, so the new record goes last and can
    // be appended. That order is also what lets the range queries read neighbouring heights a page
    // at a time.
    const int rc = mdb_cursor_put(c_info, &key, &value, MDB_APPENDDUP);
    if (rc) throw_write_failure("Failed to add block info to db transaction: ", rc);
  }
  {
    MDB_val key = zero_key();
    MDB_val value = val_of(bh);
    // Hashes arrive in no particular order, so this put carries no append flag and LMDB finds the
    // place itself.
    const int rc = mdb_cursor_put(c_heights, &key, &value, 0);
    if (rc) throw_write_failure("Failed to add block height by hash to db transaction: ", rc);
  }

  // The totals grow after all three puts have succeeded, so a block that fails with an exception
  // is not counted.
  m_added_weight_sum += block_weight;
  ++m_added_block_count;
}

// Removes the top block's three records, the counterpart of the record-level add_block.
// Transactions are not touched here.
void BlockchainLMDB::remove_block() {
  LMDB_TRACE("remove_block");
  require_open();
  m_write_changes_chain = true;
  // Read once before any delete, because the count drops as soon as the blob is gone. Every use of
  // the top height below depends on this value.
  const std::uint64_t m_height = height();
  if (m_height == 0) throw0(BLOCK_DNE("Attempting to remove block from an empty blockchain"));

  MDB_cursor* c_info = write_cursor(mdb_table::block_info);
  MDB_cursor* c_heights = write_cursor(mdb_table::block_heights);
  MDB_cursor* c_blocks = write_cursor(mdb_table::blocks);

  block_info bi;
  // This read supplies the hash needed to find the height record, and leaves c_info on the record
  // that the last delete removes.
  int rc = find_block_info(c_info, m_height - 1, bi);
  if (rc) throw1(BLOCK_DNE(lmdb_error_message("Attempting to remove block that's not in the db: ", rc)));

  {
    // The height is left at 0 because the record is sought by its hash; the real height is not
    // needed to match it.
    const block_height bh{bi.hash, 0};
    MDB_val value;
    rc = find_duplicate(c_heights, zero_key(), bh, value);
    if (rc) throw1(DB_ERROR(lmdb_error_message("Failed to locate block height by hash for removal: ", rc)));
  }
  // Each delete acts on its own cursor's current entry, so each must follow the successful look-up
  // through that same cursor.
  rc = mdb_cursor_del(c_heights, 0);
  if (rc) throw_write_failure("Failed to add removal of block height by hash to db transaction: ", rc);

  // The blob is found here rather than where an earlier read left the cursor.
  {
    const std::uint64_t top = m_height - 1;
    MDB_val key = val_of(top);
    MDB_val value;
    rc = lmdb_detail::stored_get(c_blocks, &key, &value, MDB_SET);
    if (rc) throw1(DB_ERROR(lmdb_error_message("Failed to add removal of block to db transaction: ", rc)));
  }
  rc = mdb_cursor_del(c_blocks, 0);
  if (rc) throw_write_failure("Failed to add removal of block to db transaction: ", rc);

  // c_info has not moved since find_block_info placed it on the top record, as the steps between
  // use the other two cursors.
  rc = mdb_cursor_del(c_info, 0);
  if (rc) throw_write_failure("Failed to add removal of block info to db transaction: ", rc);
}

std::uint64_t BlockchainLMDB::add_block(const std::pair<block, blobdata>& blk, std::size_t block_weight,
                                        std::uint64_t long_term_block_weight,
                                        const difficulty_type& cumulative_difficulty,
                                        const std::uint64_t& coins_generated,
                                        const std::vector<std::pair<transaction, blobdata>>& txs) {
  LMDB_TRACE("add_block");
  require_open();
  // The map can only grow while no write transaction exists. A block added
  // outside a batch is added inside the caller's block write transaction,
  // so block_wtxn_start has made this check before beginning it.
  if (!m_batch_in_progress && !m_write_txn.load()) check_and_resize_at_block_interval();
  // Taken before the base class adds the block, so the result is the new chain height: adding to a
  // chain of 10 blocks returns 11.
  const std::uint64_t m_height = height();
  BlockchainDB::add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated, txs);
  return m_height + 1;
}

void BlockchainLMDB::pop_block(block& blk, std::vector<transaction>& txs) {
  LMDB_TRACE("pop_block");
  require_open();
  // The base class does the popping through this store's methods, and the transaction around it
  // keeps its removals together: they are stopped normally on success or aborted on an exception.
  block_wtxn_start();
  try {
    BlockchainDB::pop_block(blk, txs);
    block_wtxn_stop();
  } catch (...) {
    // A failing abort is logged and swallowed so that the `throw` below still passes on the
    // exception that made the pop fail. Without this inner try the caller would see the abort's
    // error instead.
    try {
      block_wtxn_abort();
    } catch (const std::exception& e) {
      MERROR("Failed to abort the write transaction of a failed pop: " << e.what());
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------

std::uint64_t BlockchainLMDB::height() const {
  LMDB_TRACE("height");
  read_scope scope(*this);
  MDB_stat db_stats;
  const int rc = mdb_stat(scope.txn(), m_blocks, &db_stats);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_blocks: ", rc)));
  return db_stats.ms_entries;
}

// An unknown hash returns false and leaves *height unchanged. A caller that just wants the yes or
// no passes null; other LMDB failures throw rather than pass for absence.
bool BlockchainLMDB::block_exists(const crypto::hash& h, std::uint64_t* height) const {
  LMDB_TRACE("block_exists");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::block_heights);
  MDB_val value;
  const int rc = find_duplicate(c, zero_key(), h, value);
  if (rc == MDB_NOTFOUND) {
    MTRACE("Block with hash " << hex_of(h) << " not found in db");
    return false;
  }
  if (rc) throw0(DB_ERROR(lmdb_error_message("DB error attempting to fetch block index from hash", rc)));
  if (height) *height = record_copy<block_height>(value, "block_heights").height;
  return true;
}

// Differs from block_exists in that an unknown hash throws BLOCK_DNE instead of being reported by
// a return value.
std::uint64_t BlockchainLMDB::get_block_height(const crypto::hash& h) const {
  LMDB_TRACE("get_block_height");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::block_heights);
  MDB_val value;
  const int rc = find_duplicate(c, zero_key(), h, value);
  if (rc == MDB_NOTFOUND) throw1(BLOCK_DNE("Attempted to retrieve non-existent block height"));
  if (rc) throw0(DB_ERROR("Error attempting to retrieve a block height from the db"));
  return record_copy<block_height>(value, "block_heights").height;
}

blobdata BlockchainLMDB::get_block_blob(const crypto::hash& h) const {
  LMDB_TRACE("get_block_blob");
  require_open();
  // Blobs are keyed by height, so a hash costs two look-ups: first its height, then the blob. An
  // unknown hash already throws in the first.
  return get_block_blob_from_height(get_block_height(h));
}

block_header BlockchainLMDB::get_block_header(const crypto::hash& h) const {
  LMDB_TRACE("get_block_header");
  require_open();
  // The whole block is fetched through get_block and then reduced to its header by the return
  // type, so asking for a header costs as much as asking for the block.
  return get_block(h);
}

blobdata BlockchainLMDB::get_block_blob_from_height(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_blob_from_height");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::blocks);
  MDB_val key = val_of(height);
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  if (rc == MDB_NOTFOUND)
    throw0(BLOCK_DNE("Attempt to get block from height " + std::to_string(height) + " failed -- block not in db"));
  if (rc) throw0(DB_ERROR("Error attempting to retrieve a block from the db"));
  // blob_of turns the value into a blobdata of its own type before the read scope ends.
  return blob_of(value);
}

namespace {

// The messages of one operation that reads a block information record.
struct block_info_query {
  const char* what;         // "Attempt to get <what> from height "
  const char* missing;      // " failed -- <missing> not in db"
  const char* other_error;  // message of any other LMDB failure
  // When true, LMDB's own error text is added to other_error; when false the message is used as it
  // stands.
  bool other_error_has_text;
};

// Shared by the single-field getters below. A missing height throws BLOCK_DNE: for a timestamp at
// height 7 the message reads "Attempt to get timestamp from height 7 failed -- timestamp not in
// db". The record is returned by value, so a getter can pick its field without depending on the
// cursor.
block_info lookup_block_info(read_scope& scope, std::uint64_t height, const block_info_query& q) {
  block_info bi;
  const int rc = find_block_info(scope.cursor(mdb_table::block_info), height, bi);
  if (rc == MDB_NOTFOUND)
    throw0(BLOCK_DNE(std::string("Attempt to get ") + q.what + " from height " + std::to_string(height) +
                     " failed -- " + q.missing + " not in db"));
  if (rc)
    throw0(DB_ERROR(q.other_error_has_text ? lmdb_error_message(q.other_error, rc) : std::string(q.other_error)));
  return bi;
}

}  // namespace

std::uint64_t BlockchainLMDB::get_block_timestamp(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_timestamp");
  read_scope scope(*this);
  return lookup_block_info(
             scope, height,
             {"timestamp", "timestamp", "Error attempting to retrieve a timestamp from the db", false})
      .timestamp;
}

std::size_t BlockchainLMDB::get_block_weight(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_weight");
  read_scope scope(*this);
  return static_cast<std::size_t>(
      lookup_block_info(scope, height,
                        {"block size", "block size", "Error attempting to retrieve a block size from the db", false})
          .weight);
}

difficulty_type BlockchainLMDB::get_block_cumulative_difficulty(const std::uint64_t& height) const {
  MCTRACE(KAVREL_LMDB_CATEGORY, "BlockchainLMDB::get_block_cumulative_difficulty  height: " << height);
  read_scope scope(*this);
  return difficulty_of(lookup_block_info(
      scope, height,
      {"cumulative difficulty", "difficulty", "Error attempting to retrieve a cumulative difficulty from the db",
       false}));
}

std::uint64_t BlockchainLMDB::get_block_already_generated_coins(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_already_generated_coins");
  read_scope scope(*this);
  return lookup_block_info(
             scope, height,
             {"generated coins", "block size", "Error attempting to retrieve a total generated coins from the db",
              false})
      .coins;
}

std::uint64_t BlockchainLMDB::get_block_long_term_weight(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_long_term_weight");
  read_scope scope(*this);
  return lookup_block_info(scope, height,
                           {"block long term weight", "block info",
                            "Error attempting to retrieve a long term block weight from the db", false})
      .long_term_block_weight;
}

crypto::hash BlockchainLMDB::get_block_hash_from_height(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_hash_from_height");
  read_scope scope(*this);
  return lookup_block_info(scope, height,
                           {"hash", "hash", "Error attempting to retrieve a block hash from the db: ", true})
      .hash;
}

difficulty_type BlockchainLMDB::get_block_difficulty(const std::uint64_t& height) const {
  LMDB_TRACE("get_block_difficulty");
  require_open();
  // Records hold cumulative figures, so a block's own difficulty is the difference from its
  // predecessor: 500 at height 10 and 470 at height 9 give 30. Height 0 has no predecessor and its
  // cumulative value is the answer, which also keeps height - 1 from wrapping.
  difficulty_type diff = get_block_cumulative_difficulty(height);
  if (height != 0) diff -= get_block_cumulative_difficulty(height - 1);
  return diff;
}

std::uint64_t BlockchainLMDB::get_top_block_timestamp() const {
  LMDB_TRACE("get_top_block_timestamp");
  require_open();
  const std::uint64_t m_height = height();
  // An empty chain gives 0, so the subtraction is not reached when there is no top block.
  return m_height == 0 ? 0 : get_block_timestamp(m_height - 1);
}

namespace {

// `read` of every height from h1 to h2, both included.
template <typename T, typename Read>
std::vector<T> read_range(std::uint64_t h1, std::uint64_t h2, Read read) {
  std::vector<T> v;
  // The condition compares h1, not h, so it merely rejects a reversed range, which returns an
  // empty vector. The loop ends by the break instead: if h2 were the largest 64-bit value, ++h
  // would wrap to 0 and a test of h <= h2 would never fail.
  for (std::uint64_t h = h1; h1 <= h2; ++h) {
    v.push_back(read(h));
    if (h == h2) break;
  }
  return v;
}

}  // namespace

std::vector<block> BlockchainLMDB::get_blocks_range(const std::uint64_t& h1, const std::uint64_t& h2) const {
  LMDB_TRACE("get_blocks_range");
  require_open();
  // Each height is a separate look-up and parse, and a height beyond the top throws, discarding
  // the blocks read so far.
  return read_range<block>(h1, h2, [this](std::uint64_t h) { return get_block_from_height(h); });
}

crypto::hash BlockchainLMDB::top_block_hash(std::uint64_t* block_height) const {
  LMDB_TRACE("top_block_hash");
  require_open();
  const std::uint64_t m_height = height();
  if (block_height) *block_height = m_height - 1;
  // An empty chain gives the null hash, so callers must not take the result as proof that a block
  // exists.
  return m_height == 0 ? crypto::null_hash : get_block_hash_from_height(m_height - 1);
}

block BlockchainLMDB::get_top_block() const {
  LMDB_TRACE("get_top_block");
  require_open();
  const std::uint64_t m_height = height();
  // An empty chain gives a default-constructed block rather than an exception.
  return m_height == 0 ? block() : get_block_from_height(m_height - 1);
}

std::vector<std::uint64_t> BlockchainLMDB::get_block_weights(std::uint64_t start_height, std::size_t count) const {
  // One reader serves both weight queries; the byte offset within block_info selects the field,
  // which must be 64 bits wide.
  return get_block_info_64bit_fields(start_height, count, offsetof(block_info, weight));
}

std::vector<std::uint64_t> BlockchainLMDB::get_long_term_block_weights(std::uint64_t start_height,
                                                                       std::size_t count) const {
  return get_block_info_64bit_fields(start_height, count, offsetof(block_info, long_term_block_weight));
}

std::vector<std::uint64_t> BlockchainLMDB::get_block_info_64bit_fields(std::uint64_t start_height, std::size_t count,
                                                                       std::size_t offset) const {
  LMDB_TRACE("get_block_info_64bit_fields");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::block_info);
  const std::uint64_t m_height = height();
  // A start at or beyond the chain's end throws, even for a count of 0. A count that runs past the
  // end is not an error and just shortens the result.
  if (start_height >= m_height) throw0(DB_ERROR("Height " + std::to_string(start_height) + " not in blockchain"));

  std::vector<std::uint64_t> ret;
  // Never more than the chain holds, whatever count asks for.
  ret.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, m_height - start_height)));
  info_page page;
  for (std::uint64_t h = start_height; h < m_height && ret.size() < count; ++h) {
    // The page is kept across iterations, and reach is called before each field is read so that
    // the page covers h.
    page.reach(c, h, "Error attempting to retrieve block_info from the db: ");
    ret.push_back(page.field(h, offset));
  }
  return ret;
}

// The ids of a run of blocks read a page of block records at a time, rather
// than one look-up per height.
std::vector<crypto::hash> BlockchainLMDB::get_hashes_range(const std::uint64_t& h1, const std::uint64_t& h2) const {
  LMDB_TRACE("get_hashes_range");
  require_open();
  std::vector<crypto::hash> hashes;
  // A reversed range is answered before any transaction is needed, and this also keeps h2 - h1 + 1
  // below from wrapping.
  if (h1 > h2) return hashes;
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::block_info);
  // The end is checked up front, so a range that reaches past the top fails as a whole. As h2 is
  // then below the chain height, ++h in the loop cannot wrap.
  if (h2 >= height())
    throw0(BLOCK_DNE("Attempt to get hash from height " + std::to_string(h2) + " failed -- hash not in db"));
  hashes.reserve(static_cast<std::size_t>(h2 - h1 + 1));
  info_page page;
  for (std::uint64_t h = h1; h <= h2; ++h) {
    page.reach(c, h, "Error attempting to retrieve a block hash from the db: ");
    hashes.push_back(page.hash(h));
  }
  return hashes;
}

// Results follow the order of `heights`, repeated entries included. The heights need not be
// sorted, but runs of consecutive ones are cheaper because they can be served from whole pages.
std::vector<std::uint64_t> BlockchainLMDB::get_block_cumulative_rct_outputs(
    const std::vector<std::uint64_t>& heights) const {
  LMDB_TRACE("get_block_cumulative_rct_outputs");
  require_open();
  std::vector<std::uint64_t> res;
  if (heights.empty()) return res;
  res.reserve(heights.size());

  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::block_info);
  MDB_stat db_stats;
  int rc = mdb_stat(scope.txn(), m_blocks, &db_stats);
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to query m_blocks: ", rc)));
  // All heights are checked before the first record is read, so one bad entry fails the call at
  // once.
  for (std::uint64_t h : heights)
    if (h >= db_stats.ms_entries)
      throw0(BLOCK_DNE("Attempt to get rct distribution from height " + std::to_string(h) +
                       " failed -- block size not in db"));

  info_page page;
  std::uint64_t prev_height = heights[0];
  for (std::uint64_t h : heights) {
    if (!page.holds(h)) {
      // A page read is worthwhile only when h comes right after the previous height and a page has
      // been loaded already. For 5, 6, 100 the first is read singly; 6, if not already held, asks
      // for the next page; 100, if that page does not reach it, is read singly again.
      const bool follows = page.end != 0 && h == prev_height + 1;
      rc = follows ? page.read_next_page(c) : page.read_single(c, h);
      if (rc) throw0(DB_ERROR(lmdb_error_message("Error attempting to retrieve rct distribution from the db: ", rc)));
      // Confirms that the page just read really covers h before a field is taken from it by
      // height.
      if (!page.holds(h))
        throw0(DB_ERROR("Height " + std::to_string(h) + " not included in multuple record range: " +
                        std::to_string(page.begin) + "-" + std::to_string(page.end)));
    }
    res.push_back(page.field(h, offsetof(block_info, cum_rct)));
    // Updated even when the page already held h, so that a run leaving the page at its end is
    // still seen as consecutive and goes on to the next page.
    prev_height = h;
  }
  return res;
}

void BlockchainLMDB::correct_block_cumulative_difficulties(
    const std::uint64_t& start_height, const std::vector<difficulty_type>& new_cumulative_difficulties) {
  LMDB_TRACE("correct_block_cumulative_difficulties");
  require_open();
  block_wtxn_start();
  try {
    MDB_cursor* c = write_cursor(mdb_table::block_info);
    const std::uint64_t m_height = height();
    // The new values must cover the chain from start_height exactly to the top: with 100 blocks
    // and start 90, ten are required. This is checked before any record changes, and it keeps the
    // index i - start_height in range.
    if (m_height != start_height + new_cumulative_difficulties.size())
      throw0(DB_ERROR("Incorrect new_cumulative_difficulties size"));
    for (std::uint64_t i = start_height; i < m_height; ++i) {
      block_info bi;
      const int rc = find_block_info(c, i, bi);
      if (rc) throw1(BLOCK_DNE(lmdb_error_message("Failed to get block info: ", rc)));
      // Just the two difficulty halves change; the rest of the record, the height above all, is
      // written back as read.
      set_difficulty(bi, new_cumulative_difficulties[i - start_height]);
      MDB_val key = zero_key();
      MDB_val value = val_of(bi);
      // MDB_CURRENT overwrites the record the cursor is on, which find_block_info has just placed.
      // LMDB requires the replacement to sort into the same position among the duplicates, which
      // holds because the height is unchanged.
      const int put = mdb_cursor_put(c, &key, &value, MDB_CURRENT);
      if (put) throw0(DB_ERROR(lmdb_error_message("Failed to overwrite block info to db transaction: ", put)));
    }
  } catch (...) {
    // The abort comes before the exception is passed on, so the overwrites already made in this
    // loop are not stopped as a normal end of the transaction would.
    block_wtxn_abort();
    throw;
  }
  block_wtxn_stop();
}

// ---------------------------------------------------------------------------
// The largest block size recorded
// ---------------------------------------------------------------------------

std::uint64_t BlockchainLMDB::get_max_block_size() {
  LMDB_TRACE("get_max_block_size");
  read_scope scope(*this);
  MDB_cursor* c = scope.cursor(mdb_table::properties);
  MDB_val key = max_block_size_key();
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  // With nothing recorded the answer is the largest 64-bit value, so a caller using it as an upper
  // bound meets no limit. add_max_block_size starts from 0 in the same case, so the first size
  // recorded is taken as given.
  if (rc == MDB_NOTFOUND) return std::numeric_limits<std::uint64_t>::max();
  if (rc) throw0(DB_ERROR(lmdb_error_message("Failed to retrieve max block size: ", rc)));
  // The size is checked before the eight bytes are read as a number, so a value of another length
  // throws.
  if (value.mv_size != sizeof(std::uint64_t))
    throw0(DB_ERROR("Failed to retrieve or create max block size: unexpected value size"));
  return u64_at(value, 0, "properties");
}

// Keeps a maximum that never falls: with 300 stored, adding 200 writes 300 back and adding 400
// stores 400.
void BlockchainLMDB::add_max_block_size(std::uint64_t sz) {
  LMDB_TRACE("add_max_block_size");
  require_open();
  MDB_cursor* c = write_cursor(mdb_table::properties);
  MDB_val key = max_block_size_key();
  MDB_val value;
  const int rc = lmdb_detail::stored_get(c, &key, &value, MDB_SET);
  if (rc && rc != MDB_NOTFOUND) throw0(DB_ERROR(lmdb_error_message("Failed to retrieve max block size: ", rc)));
  std::uint64_t max_block_size = 0;
  if (rc == 0) {
    if (value.mv_size != sizeof(std::uint64_t))
      throw0(DB_ERROR("Failed to retrieve or create max block size: unexpected value size"));
    // The old number is copied into a local before the put, since LMDB's pointer to a stored value
    // is not to be relied on after a write.
    max_block_size = u64_at(value, 0, "properties");
  }
  if (sz > max_block_size) max_block_size = sz;
  MDB_val new_key = max_block_size_key();
  MDB_val new_value = val_of(max_block_size);
  const int put = mdb_cursor_put(c, &new_key, &new_value, 0);
  if (put) throw_write_failure("Failed to set max_block_size: ", put);
}

}  // namespace nodara
