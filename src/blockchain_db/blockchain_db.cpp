/*
 * Turns whole blocks into the smaller records a database backend stores, and back again. Adding a
 * block writes the miner transaction, the listed transactions and the block record, then informs
 * the hard-fork tracker; popping removes the block record first and its transactions afterwards in
 * reverse. Reads fetch a stored blob and parse it, so a blob that no longer parses surfaces as an
 * error rather than as a missing entry. A separate repair pass adds absent spent keys inside one
 * batch, and the timing counters filled while adding blocks feed the statistics printout.
 */
#include "blockchain_db/blockchain_db.h"

#include <sstream>
#include <stdexcept>
#include <utility>
#include <variant>

#include "blockchain_db/stored_block.h"
#include "clock_seam.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctOps.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain.db"

namespace nodara {

const command_line::arg_descriptor<std::string> arg_db_sync_mode = {
    "db-sync-mode",
    "Specify sync option, using format [safe|fast|fastest]:[sync|async]:[<nblocks_per_sync>[blocks]|<nbytes_per_sync>["
    "bytes]].",
    "fast:async:250000000bytes"};
const command_line::arg_descriptor<bool> arg_db_salvage = {
    "db-salvage", "Try to salvage a blockchain database if it seems corrupted", false};

namespace {

std::string hash_hex(const crypto::hash& h) { return lattis::hex::encode_string(h.data, sizeof(h.data)); }

}  // namespace

// A null message becomes an empty text, because building a std::string from a null pointer is
// undefined.
DB_EXCEPTION::DB_EXCEPTION(const char* message) : m_message(message ? message : "") {}

DB_EXCEPTION::DB_EXCEPTION(const std::string& message) : m_message(message) {}

DB_EXCEPTION::~DB_EXCEPTION() = default;

// The pointer reaches into this exception's own string, so it is valid only while the exception
// object lives.
const char* DB_EXCEPTION::what() const noexcept { return m_message.c_str(); }

BlockchainDB::~BlockchainDB() = default;

void BlockchainDB::init_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_db_sync_mode);
  command_line::add_arg(desc, arg_db_salvage);
}

// Must run with a non-null tracker before the first add_block, which refuses to work without one.
// The pointer is kept, so the tracker has to outlive its use here.
void BlockchainDB::set_hard_fork(hard_fork_tracker* hf) { hard_fork = hf; }

// Takes either one amount shared by all offsets or one amount per offset. Amounts {0} with offsets
// {5, 9} look up (0, 5) and (0, 9); amounts {10, 20} with the same offsets look up (10, 5) and
// (20, 9). Entry i of txs belongs to offsets[i].
void BlockchainDB::get_output_keys_and_txs(const lattis::span<const std::uint64_t>& amounts,
                                           const std::vector<std::uint64_t>& offsets,
                                           std::vector<output_data_t>& outputs, std::vector<tx_out_index>& txs) const {
  get_output_key(amounts, offsets, outputs);
  txs.clear();
  txs.reserve(offsets.size());
  for (std::size_t i = 0; i < offsets.size(); ++i)
    txs.push_back(get_output_tx_and_index(amounts.size() == 1 ? amounts[0] : amounts[i], offsets[i]));
}

// Returns false when the transaction or its pruned blob is absent, and out may then be partly
// filled. Once both are found, a missing prunable hash or a wrong number of index lists is treated
// as a damaged store and throws.
bool BlockchainDB::get_mined_tx_record(const crypto::hash& h, bool with_prunable, mined_tx_record& out) const {
  std::uint64_t tx_id = 0;
  if (!tx_exists(h, tx_id) || !get_pruned_tx_blob(h, out.pruned)) return false;
  out.prunable_hash = crypto::null_hash;
  if (!is_v1_tx(out.pruned) && !get_prunable_tx_hash(h, out.prunable_hash))
    throw DB_ERROR("Prunable data hash not found for " + hash_hex(h));
  // A missing prunable blob is no error here: the field is left empty, just as when the caller did
  // not ask for it.
  if (!with_prunable || !get_prunable_tx_blob(h, out.prunable)) out.prunable.clear();
  out.block_height = get_tx_block_height(h);
  out.block_timestamp = get_block_timestamp(out.block_height);
  // Asks for the index lists of one transaction, starting at tx_id, so exactly one list must come
  // back.
  std::vector<std::vector<std::uint64_t>> indices = get_tx_amount_output_indices(tx_id, 1);
  if (indices.size() != 1) throw DB_ERROR("Unexpected output index lists for " + hash_hex(h));
  out.output_indices = std::move(indices.front());
  return true;
}

// ---------------------------------------------------------------------------
// Storing and removing whole blocks
// ---------------------------------------------------------------------------

std::uint64_t BlockchainDB::add_block(const std::pair<block, blobdata>& blck, std::size_t block_weight,
                                      std::uint64_t long_term_block_weight,
                                      const difficulty_type& cumulative_difficulty,
                                      const std::uint64_t& coins_generated,
                                      const std::vector<std::pair<transaction, blobdata>>& txs) {
  const block& blk = blck.first;
  // Transactions and hashes are paired by position below, so txs must be in the order of
  // blk.tx_hashes. Only the counts are compared here.
  if (blk.tx_hashes.size() != txs.size()) throw std::runtime_error("Inconsistent tx/hashes sizes");
  // Every stored block must reach the hard-fork tracker, whose version record
  // the chain reads back; refuse before anything is written rather than store
  // a block the tracker never saw.
  if (!hard_fork) throw DB_ERROR("Attempting to add a block before the hard-fork tracker is set");

  // A steady clock keeps the differences right when the wall clock is changed. The counters add
  // whole milliseconds.
  std::uint64_t started = lattis::steady_ms();
  const crypto::hash blk_hash = get_block_hash(blk);
  time_blk_hash += lattis::steady_ms() - started;

  // Read before the block record is written: the count of blocks so far is the new block's own
  // height. With 100 blocks stored, the new one gets height 100, which is also the value returned.
  const std::uint64_t prev_height = height();

  started = lattis::steady_ms();
  blobdata miner_blob;
  if (!tx_to_blob(blk.miner_tx, miner_blob)) throw DB_ERROR("Failed to serialize the miner transaction");
  add_transaction(blk_hash, transaction_with_blob(blk.miner_tx, to_blobdata_ref(miner_blob)));

  // Counts the outputs that join the amount-0 set. Every output of a version-2 miner transaction
  // counts, since add_transaction stores it under amount 0 whatever it shows; other transactions
  // count only outputs whose amount is 0. One such miner output and two transactions with two
  // zero-amount outputs each give 1 + 4 = 5.
  std::uint64_t num_rct_outs = blk.miner_tx.version == 2 ? blk.miner_tx.vout.size() : 0;
  for (std::size_t i = 0; i < txs.size(); ++i) {
    const transaction& tx = txs[i].first;
    // Passing the hash the block already lists spares hashing the transaction again.
    add_transaction(blk_hash, transaction_with_blob(tx, to_blobdata_ref(txs[i].second)), &blk.tx_hashes[i]);
    for (const tx_out& out : tx.vout)
      if (out.amount == 0) ++num_rct_outs;
  }
  time_add_transaction += lattis::steady_ms() - started;

  started = lattis::steady_ms();
  add_block(blk, block_weight, long_term_block_weight, cumulative_difficulty, coins_generated, num_rct_outs, blk_hash);
  time_add_block1 += lattis::steady_ms() - started;

  // Comes last, so a throw from any earlier write leaves the tracker without this block.
  hard_fork->add(blk, prev_height);

  // Reached only on success, while the timers above also keep the time of calls that throw later.
  ++num_calls;
  return prev_height;
}

void BlockchainDB::add_transaction(const crypto::hash& blk_hash, const transaction_with_blob& txp,
                                   const crypto::hash* tx_hash_ptr, const crypto::hash* tx_prunable_hash_ptr) {
  const transaction& tx = txp.first;

  crypto::hash tx_hash;
  if (tx_hash_ptr) {
    tx_hash = *tx_hash_ptr;
  } else {
    tx_hash = get_transaction_hash(tx);
    MTRACE("null tx_hash_ptr - needed to compute: <" << hash_hex(tx_hash) << ">");
  }

  // A version-1 transaction has no prunable hash; the value passed on is unused.
  crypto::hash tx_prunable_hash = crypto::null_hash;
  if (tx.version >= 2)
    tx_prunable_hash = tx_prunable_hash_ptr ? *tx_prunable_hash_ptr : get_transaction_prunable_hash(tx, &txp.second);

  bool miner_tx = false;
  // Spent inputs record their key image and a generating input marks a miner transaction, which
  // decides below how outputs are stored.
  for (const txin_variant& input : tx.vin) {
    if (const txin_to_key* in = std::get_if<txin_to_key>(&input)) {
      add_spent_key(in->k_image);
    } else if (std::holds_alternative<txin_gen>(input)) {
      miner_tx = true;
    } else {
      MINFO("Unsupported input type, aborting transaction addition");
      throw std::runtime_error("Unexpected input type, aborting");
    }
  }

  // The id returned here ties the output index list, written at the end, to this transaction.
  const std::uint64_t tx_id = add_transaction_data(blk_hash, txp, tx_hash, tx_prunable_hash);

  std::vector<std::uint64_t> amount_output_indices(tx.vout.size());
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    const std::uint64_t local_index = i;
    if (miner_tx && tx.version == 2) {
      // A RingCT miner transaction shows its amounts in clear; its outputs join
      // the amount-0 outputs with the commitment of their amount under mask 1.
      const rct::key commitment = rct::zeroCommit(tx.vout[i].amount);
      // Works on a copy, because the caller's transaction must keep its visible amount.
      tx_out vout = tx.vout[i];
      vout.amount = 0;
      amount_output_indices[i] = add_output(tx_hash, vout, local_index, tx.unlock_time, &commitment);
    } else {
      // Stays null for version 1, whose outputs carry no commitment.
      const rct::key* commitment = nullptr;
      if (tx.version > 1) {
        // The chain checks that a RingCT transaction has one commitment per
        // output; a shorter list must not be read past its end.
        if (i >= tx.rct_signatures.outPk.size())
          throw DB_ERROR("Transaction has fewer output commitments than outputs: <" + hash_hex(tx_hash) + ">");
        commitment = &tx.rct_signatures.outPk[i].mask;
      }
      amount_output_indices[i] = add_output(tx_hash, tx.vout[i], local_index, tx.unlock_time, commitment);
    }
  }
  add_tx_amount_output_indices(tx_id, amount_output_indices);
}

// Appends to txs without clearing it, last transaction first: a block listing A, B, C appends C,
// B, A. The miner transaction is removed but not appended.
void BlockchainDB::pop_block(block& blk, std::vector<transaction>& txs) {
  blk = get_top_block();
  remove_block();
  for (auto it = blk.tx_hashes.rbegin(); it != blk.tx_hashes.rend(); ++it) {
    transaction tx;
    // Falls back to the pruned form when the full blob is not stored. The read must precede the
    // removal below, which deletes its source.
    if (!get_tx(*it, tx) && !get_pruned_tx(*it, tx))
      throw DB_ERROR("Failed to get pruned or unpruned transaction from the db");
    txs.push_back(std::move(tx));
    remove_transaction(*it);
  }
  // The block does not list its miner transaction among tx_hashes, so the hash is computed. It was
  // added first and therefore goes last.
  remove_transaction(get_transaction_hash(blk.miner_tx));
}

void BlockchainDB::pop_block() {
  block blk;
  std::vector<transaction> txs;
  pop_block(blk, txs);
}

void BlockchainDB::remove_transaction(const crypto::hash& tx_hash) {
  // The pruned form is enough, since the inputs with their key images are in the transaction's
  // base part. An unknown hash throws TX_DNE.
  const transaction tx = get_pruned_tx(tx_hash);
  for (const txin_variant& input : tx.vin)
    if (const txin_to_key* in = std::get_if<txin_to_key>(&input)) remove_spent_key(in->k_image);
  remove_transaction_data(tx_hash, tx);
}

// ---------------------------------------------------------------------------
// Reading by parsing stored blobs
// ---------------------------------------------------------------------------

block BlockchainDB::get_block(const crypto::hash& h) const { return get_block_from_height(get_block_height(h)); }

block BlockchainDB::get_block_from_height(const std::uint64_t& height) const {
  const blobdata blob = get_block_blob_from_height(height);
  block b;
  // The hash recorded for this height goes along with the blob, so the block can be held against
  // it; the unverified reader below only parses.
  require_sound_block(m_damage_log, to_blobdata_ref(blob), height, get_block_hash_from_height(height), b);
  return b;
}

block BlockchainDB::get_unverified_block_from_height(const std::uint64_t& height) const {
  block b;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(get_block_blob_from_height(height)), b))
    refuse_unparsable_block(m_damage_log, height);
  return b;
}

bool BlockchainDB::get_tx(const crypto::hash& h, transaction& tx) const {
  blobdata bd;
  // False means only that no blob is stored. A blob that does not parse throws instead.
  if (!get_tx_blob(h, bd)) return false;
  // The store keeps what the chain accepted, whatever its size.
  if (!parse_and_validate_tx_from_blob(to_blobdata_ref(bd), tx, false))
    throw DB_ERROR("Failed to parse transaction from blob retrieved from the db");
  return true;
}

bool BlockchainDB::get_pruned_tx(const crypto::hash& h, transaction& tx) const {
  blobdata bd;
  if (!get_pruned_tx_blob(h, bd)) return false;
  if (!parse_and_validate_tx_base_from_blob(to_blobdata_ref(bd), tx, false, false))
    throw DB_ERROR("Failed to parse transaction base from blob retrieved from the db");
  return true;
}

transaction BlockchainDB::get_tx(const crypto::hash& h) const {
  transaction tx;
  if (!get_tx(h, tx)) throw TX_DNE("tx with hash " + hash_hex(h) + " not found in db");
  return tx;
}

transaction BlockchainDB::get_pruned_tx(const crypto::hash& h) const {
  transaction tx;
  if (!get_pruned_tx(h, tx)) throw TX_DNE("pruned tx with hash " + hash_hex(h) + " not found in db");
  return tx;
}

// ---------------------------------------------------------------------------
// Pool category test, repair, statistics
// ---------------------------------------------------------------------------

bool BlockchainDB::txpool_tx_matches_category(const crypto::hash& tx_hash, relay_category category) {
  // Missing metadata and exceptions both end as false, so a caller cannot tell a failed lookup
  // from a category that does not match.
  try {
    txpool_tx_meta_t meta{};
    if (!get_txpool_tx_meta(tx_hash, meta)) {
      MERROR("Failed to get tx meta from txpool");
      return false;
    }
    return meta.matches(category);
  } catch (const std::exception& e) {
    MERROR("Failed to get tx meta from txpool: " << e.what());
  }
  return false;
}

void BlockchainDB::fixup() {
  using namespace chain_constants;
  // A list with count 0 may carry a null pointer, because the loop over its images never runs.
  const spent_key_fixup_list lists[] = {{SPENT_KEY_FIXUP_FIRST_HEIGHT, nullptr, 0},
                                        {SPENT_KEY_FIXUP_SECOND_HEIGHT, nullptr, 0}};
  fixup_spent_keys(SPENT_KEY_FIXUP_GENESIS_HASH, lists, sizeof(lists) / sizeof(lists[0]));
}

// Acts only on the chain whose block 0 has the given hash, and adds only images not yet present,
// so running it again changes nothing.
void BlockchainDB::fixup_spent_keys(const char* genesis_hash_hex, const spent_key_fixup_list* lists,
                                    std::size_t list_count) {
  if (is_read_only()) {
    MINFO("Database is opened read only - skipping fixup check");
    return;
  }

  set_batch_transactions(true);
  batch_start(0, 0);
  try {
    crypto::hash genesis{};
    const std::string genesis_text = genesis_hash_hex ? genesis_hash_hex : "";
    const bool known_genesis =
        lattis::hex::decode_to_buffer(genesis.data, sizeof(genesis.data), genesis_text.data(), genesis_text.size());
    // The height test comes before the lookup so that an empty database is not asked for block 0.
    if (known_genesis && height() > 0 && get_block_hash_from_height(0) == genesis) {
      const std::uint64_t chain_height = height();
      for (std::size_t l = 0; l < list_count; ++l) {
        // The bound is strict: a list with applies_above_height 100 is skipped at chain height 100
        // and applied at 101.
        if (chain_height <= lists[l].applies_above_height) continue;
        for (std::size_t i = 0; i < lists[l].count; ++i) {
          const std::string text = lists[l].key_images_hex[i];
          crypto::key_image ki;
          // One malformed entry throws, which discards the images already added from earlier
          // entries too.
          if (!lattis::hex::decode_to_buffer(&ki, sizeof(ki), text.data(), text.size()))
            throw DB_ERROR("Invalid key image in the fixup list: " + text);
          if (!has_key_image(ki)) {
            MINFO("Fixup: adding missing spent key <" << lattis::hex::encode_string(&ki, sizeof(ki)) << ">");
            add_spent_key(ki);
          }
        }
      }
    }
  } catch (...) {
    // Nothing of a failed repair is kept.
    batch_abort();
    throw;
  }
  // Also reached when nothing applied, since the batch was opened before the genesis check and has
  // to be closed.
  batch_stop();
}

void BlockchainDB::show_stats() {
  // Leaves early when the info level is off for this log category, before any text is built.
  if (!el::base::levelAllowed(el::Level::Info, KAVREL_DEFAULT_LOG_CATEGORY)) return;
  const std::string stars(33, '*');
  MINFO("\n"
        << stars << "\n"
        << "num_calls: " << num_calls << "\n"
        << "time_blk_hash: " << time_blk_hash << "ms\n"
        << "time_tx_exists: " << time_tx_exists << "ms\n"
        << "time_add_block1: " << time_add_block1 << "ms\n"
        << "time_add_transaction: " << time_add_transaction << "ms\n"
        << "time_commit1: " << time_commit1 << "ms\n"
        << stars << "\n");
}

void BlockchainDB::reset_stats() {
  num_calls = 0;
  time_blk_hash = 0;
  time_add_block1 = 0;
  time_add_transaction = 0;
  time_tx_exists = 0;
  time_commit1 = 0;
}

}  // namespace nodara
