// Blocks whose parent is not the top of the main chain. Such a block is
// checked as far as it can be without spending its transactions' inputs,
// stored with its chain data in the alternative-block table, and when the
// chain it ends is heavier than the main chain (or reaches a checkpoint with
// the checkpoint's hash) the chain is handed to the reorganisation.
//
// An alternative chain is not held in memory between blocks: it is assembled
// from the table back to the main chain for each new block.
#include <cstring>
#include <optional>
#include <unordered_map>

#include "blockchain_db/stored_block.h"
#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/blocks_ahead_of_clock.h"
#include "nodara_core/refusal.h"
#include "nodara_core/tx_verification_utils.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

block_extended_info from_record(const block& b, const alt_block_data_t& data) {
  block_extended_info bei;
  bei.bl = b;
  bei.height = data.height;
  bei.block_weight = data.block_weight;
  bei.cumulative_difficulty = data.cumulative_difficulty_high;
  bei.cumulative_difficulty <<= 64;
  bei.cumulative_difficulty += data.cumulative_difficulty_low;
  bei.already_generated_coins = data.already_generated_coins;
  return bei;
}

difficulty_type cumulative_difficulty_of(const alt_block_data_t& data) {
  difficulty_type d = data.cumulative_difficulty_high;
  d <<= 64;
  d += data.cumulative_difficulty_low;
  return d;
}

std::string plain_hex(const crypto::hash& h) { return lattis::string_tools::pod_to_hex(h); }

}  // namespace

crypto::hash Blockchain::alt_chain_seed_hash(const std::list<block_extended_info>& alt_chain,
                                             std::uint64_t seed_height) const {
  if (alt_chain.empty() || alt_chain.front().height > seed_height) return get_block_id_by_height(seed_height);
  // The seed block lies on the alternative chain itself: its id is the parent
  // id of the block above it (none when the chain does not reach that high).
  for (const block_extended_info& member : alt_chain)
    if (member.height == seed_height + 1) return member.bl.prev_id;
  return crypto::hash{};
}

bool Blockchain::build_alt_chain(const crypto::hash& prev_id, std::list<block_extended_info>& alt_chain,
                                 std::vector<std::uint64_t>& timestamps, block_verification_context& bvc) const {
  (void)bvc;
  timestamps.clear();
  alt_block_data_t data;
  blobdata blob;
  crypto::hash id = prev_id;
  bool found = m_db->get_alt_block(id, &data, &blob);
  while (found) {
    block b;
    if (!sound_alt_block(m_db->damage_log(), to_blobdata_ref(blob), id, b)) return false;
    alt_chain.push_front(from_record(b, data));
    timestamps.push_back(b.timestamp);
    id = b.prev_id;
    found = m_db->get_alt_block(id, &data, &blob);
  }

  if (!alt_chain.empty()) {
    const block_extended_info& first = alt_chain.front();
    if (m_db->height() <= first.height) {
      MERROR("main blockchain wrong height");
      return false;
    }
    std::uint64_t parent_height = 0;
    if (!m_db->block_exists(first.bl.prev_id, &parent_height)) {
      MERROR("alternate chain does not appear to connect to main chain...");
      return false;
    }
    if (m_db->get_block_hash_from_height(first.height - 1) != first.bl.prev_id) {
      MERROR("alternative chain has wrong connection to main chain");
      return false;
    }
    complete_timestamps_vector(parent_height, timestamps);
    return true;
  }
  std::uint64_t parent_height = 0;
  if (!m_db->block_exists(prev_id, &parent_height)) {
    MERROR("internal error: broken imperative condition: parent_in_main");
    return false;
  }
  complete_timestamps_vector(parent_height, timestamps);
  return true;
}

namespace {

// What the proof-of-work check of an alternative block found.
struct alt_block_proof {
  difficulty_type difficulty = 0;  // what the alternative chain asks of the block
  crypto::hash proof_of_work{};
};

// Where an alternative block stands against the checkpoints.
enum class alt_checkpoint {
  conflicts,  // a checkpoint at its height names another block
  none,       // no checkpoint at its height
  matches     // the checkpoint at its height names this block
};

}  // namespace

// Taking in one block whose parent is not the top, as the steps of
// handle_alternative_block in their order: each step takes the block and
// what the earlier steps found, and returns what it finds; a refusal sets the
// verification context's flags and ends the driver with false (an orphan with
// true).
class Blockchain::alt_block_add {
 public:
  alt_block_add(Blockchain& chain, const block& bl, const crypto::hash& id, block_verification_context& bvc)
      : m_chain(chain), m_bl(bl), m_id(id), m_bvc(bvc) {}
  // The driver; the chain lock is held.
  bool run(pool_supplement& extra);

 private:
  // The fork version the schedule gives the height its miner transaction
  // claims.
  std::optional<std::uint8_t> check_height_and_version() LATTIS_REQUIRES(m_chain.m_chain_lock);
  // The parent's record in the alternative-block table (empty when the
  // parent is on the main chain); none when the parent is known nowhere.
  std::optional<alt_block_data_t> find_parent();
  // The block's record as far as its parent gives it: its height and the
  // coins generated up to it.
  block_extended_info start_record(const alt_block_data_t& parent,
                                   const std::list<block_extended_info>& alt_chain) const;
  // The timestamp's rules. A block refused only for lying beyond this node's
  // clock plus FUTURE_TIME_LIMIT goes on to the checkpoint and the proof of
  // work, which tell whether its sender is to blame: m_ahead_by says so.
  bool check_timestamp(std::vector<std::uint64_t>& timestamps);
  alt_checkpoint check_checkpoint(std::uint64_t height) LATTIS_REQUIRES(m_chain.m_chain_lock);
  std::optional<alt_block_proof> check_pow(const std::list<block_extended_info>& alt_chain,
                                           const block_extended_info& record) LATTIS_REQUIRES(m_chain.m_chain_lock);
  // The miner transaction's form and the supplement's transactions.
  bool prevalidate(std::uint64_t height, std::uint8_t hf_version, pool_supplement& extra);
  difficulty_type cumulative_difficulty_with_block(const alt_block_data_t& parent,
                                                   const std::list<block_extended_info>& alt_chain,
                                                   std::uint64_t parent_height, difficulty_type difficulty) const;
  bool add_supplement_to_pool(pool_supplement& extra, std::uint8_t hf_version)
      LATTIS_REQUIRES(m_chain.m_chain_lock);
  // The block's weight; 0 while one of its transactions is known nowhere.
  std::optional<std::uint64_t> weigh();
  bool store(const block_extended_info& record);
  bool reorganise_if_chain_wins(std::list<block_extended_info>& alt_chain, const block_extended_info& record,
                                bool is_a_checkpoint, difficulty_type main_chain_cumulative_difficulty,
                                const alt_block_proof& proof) LATTIS_REQUIRES(m_chain.m_chain_lock);

  Blockchain& m_chain;
  const block& m_bl;
  const crypto::hash& m_id;
  block_verification_context& m_bvc;
  // Set by check_timestamp when the block's only fault so far is to lie this
  // many seconds ahead of the local clock.
  std::optional<std::uint64_t> m_ahead_by;
};

bool Blockchain::handle_alternative_block(const block& bl, const crypto::hash& id, block_verification_context& bvc,
                                          pool_supplement& extra) {
  MTRACE("Blockchain::handle_alternative_block");
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;
  return alt_block_add(*this, bl, id, bvc).run(extra);
}

bool Blockchain::alt_block_add::run(pool_supplement& extra) {
  m_chain.m_pool.assert_held();
  m_chain.m_chain_lock.assert_held();
  const std::optional<std::uint8_t> hf_version = check_height_and_version();
  if (!hf_version) return false;
  const std::optional<alt_block_data_t> parent = find_parent();
  if (!parent) return true;  // refused as an orphan, which is no failure: the parent may come later
  std::list<block_extended_info> alt_chain;
  std::vector<std::uint64_t> timestamps;
  if (!m_chain.build_alt_chain(m_bl.prev_id, alt_chain, timestamps, m_bvc)) return false;
  // The block's record: its height and coins now, its cumulative difficulty
  // once its proof of work passed, its weight once its transactions are
  // weighed; then stored as it stands.
  block_extended_info record = start_record(*parent, alt_chain);
  const std::uint64_t parent_height = record.height - 1;

  if (!check_timestamp(timestamps)) return false;
  const alt_checkpoint checkpoint = check_checkpoint(record.height);
  if (checkpoint == alt_checkpoint::conflicts) return false;
  const std::optional<alt_block_proof> proof = check_pow(alt_chain, record);
  if (m_ahead_by) return refuse_ahead_of_clock(m_bvc, proof.has_value());
  if (!proof) return false;
  if (!prevalidate(record.height, *hf_version, extra)) return false;
  const difficulty_type main_chain_cumulative_difficulty =
      m_chain.m_db->get_block_cumulative_difficulty(m_chain.m_db->height() - 1);
  record.cumulative_difficulty =
      cumulative_difficulty_with_block(*parent, alt_chain, parent_height, proof->difficulty);

  if (!add_supplement_to_pool(extra, *hf_version)) return false;
  const std::optional<std::uint64_t> weight = weigh();
  if (!weight) return false;
  record.block_weight = *weight;
  if (!store(record)) return false;
  alt_chain.push_back(record);
  return reorganise_if_chain_wins(alt_chain, record, checkpoint == alt_checkpoint::matches,
                                  main_chain_cumulative_difficulty, *proof);
}

std::optional<std::uint8_t> Blockchain::alt_block_add::check_height_and_version() {
  const std::uint64_t block_height = get_block_height(m_bl);
  if (block_height == 0)
    return REFUSE(m_bvc, Error, "verify",
                  "Block with id: " << plain_hex(m_id) << " (as alternative), but miner tx says height is 0.");
  if (!m_chain.m_checkpoints.allows_alternative_block(m_chain.get_current_blockchain_height(), block_height))
    return REFUSE(m_bvc, Error, "verify",
                  "Block with id: " << m_id << "\n can't be accepted for alternative chain, block height: "
                                    << block_height
                                    << "\n blockchain height: " << m_chain.get_current_blockchain_height());
  const std::uint8_t hf_version = m_chain.m_hard_fork->get_ideal_version_for_height(block_height);
  if (!m_chain.m_hard_fork->check_for_height(m_bl, block_height))
    return REFUSE(m_bvc, Info, "blockchain",
                  "Block with id: " << m_id << "\nhas old version for height " << block_height);
  return hf_version;
}

// A block whose parent is known nowhere is refused as an orphan (not as
// invalid: its parent may come later).
std::optional<alt_block_data_t> Blockchain::alt_block_add::find_parent() {
  BlockchainDB& db = *m_chain.m_db;
  alt_block_data_t parent;
  const bool parent_in_alt = db.get_alt_block(m_bl.prev_id, &parent, nullptr);
  const bool parent_in_main = db.block_exists(m_bl.prev_id);
  if (!parent_in_alt && !parent_in_main) {
    m_bvc.m_marked_as_orphaned = true;
    MCERROR("verify", "Block recognized as orphaned and rejected, id = "
                          << m_id << ", height " << get_block_height(m_bl) << ", parent in alt " << parent_in_alt
                          << ", parent in main " << parent_in_main << " (parent " << m_bl.prev_id
                          << ", current top " << m_chain.get_tail_id() << ", chain height "
                          << m_chain.get_current_blockchain_height() << ")");
    return std::nullopt;
  }
  return parent;
}

// The parent's height and coins come from whichever chain the parent is on.
block_extended_info Blockchain::alt_block_add::start_record(const alt_block_data_t& parent,
                                                            const std::list<block_extended_info>& alt_chain) const {
  const BlockchainDB& db = *m_chain.m_db;
  block_extended_info record;
  record.bl = m_bl;
  const std::uint64_t parent_height = alt_chain.empty() ? db.get_block_height(m_bl.prev_id) : parent.height;
  record.height = parent_height + 1;
  const std::uint64_t block_reward = get_outs_money_amount(m_bl.miner_tx);
  const std::uint64_t parent_generated_coins =
      alt_chain.empty() ? db.get_block_already_generated_coins(parent_height) : parent.already_generated_coins;
  record.already_generated_coins = block_reward < std::numeric_limits<std::uint64_t>::max() - parent_generated_coins
                                       ? parent_generated_coins + block_reward
                                       : std::numeric_limits<std::uint64_t>::max();
  return record;
}

bool Blockchain::alt_block_add::check_timestamp(std::vector<std::uint64_t>& timestamps) {
  if (!check_block_timestamp(timestamps, m_bl)) {
    REFUSE(m_bvc, Error, "verify",
           "Block with id: " << m_id << "\n for alternative chain, has invalid timestamp: " << m_bl.timestamp);
    m_ahead_by = lead_beyond_future_limit(m_bl);
    return m_ahead_by.has_value();
  }
  return true;
}

alt_checkpoint Blockchain::alt_block_add::check_checkpoint(std::uint64_t height) {
  bool is_a_checkpoint = false;
  if (!m_chain.m_checkpoints.check_block(height, m_id, is_a_checkpoint)) {
    REFUSE(m_bvc, Error, "blockchain", "CHECKPOINT VALIDATION FAILED");
    return alt_checkpoint::conflicts;
  }
  return is_a_checkpoint ? alt_checkpoint::matches : alt_checkpoint::none;
}

// The difficulty the alternative chain asks of the block, and its proof of
// work against it.
std::optional<alt_block_proof> Blockchain::alt_block_add::check_pow(const std::list<block_extended_info>& alt_chain,
                                                                    const block_extended_info& record) {
  alt_block_proof proof;
  proof.difficulty = m_chain.get_next_difficulty_for_alternative_chain(alt_chain, record);
  if (!proof.difficulty) {
    MERROR("!!!!!!! DIFFICULTY OVERHEAD !!!!!!!");
    return std::nullopt;
  }

  std::memset(proof.proof_of_work.data, 0xff, sizeof(proof.proof_of_work.data));
  try {
    if (m_bl.major_version >= RANDOMX_MAJOR_VERSION) {
      get_altblock_longhash(m_chain.m_pow_hash, record.bl, proof.proof_of_work,
                            m_chain.alt_chain_seed_hash(alt_chain, rx_seedheight(record.height)));
    } else {
      get_block_pow_hash(m_chain.m_pow_hash, &m_chain, record.bl, proof.proof_of_work, record.height, nullptr);
    }
  } catch (const pow_hash_unavailable&) {
    m_chain.note_pow_hash_unavailable(m_bvc, m_id);
    return std::nullopt;
  }
  if (!check_hash(proof.proof_of_work, proof.difficulty)) {
    m_bvc.m_bad_pow = true;
    return REFUSE(m_bvc, Error, "verify",
                  "Block with id: " << m_id << "\n for alternative chain, does not have enough proof of work: "
                                    << proof.proof_of_work << "\n expected difficulty: " << proof.difficulty);
  }
  return proof;
}

bool Blockchain::alt_block_add::prevalidate(std::uint64_t height, std::uint8_t hf_version, pool_supplement& extra) {
  if (!m_chain.prevalidate_miner_transaction(m_bl, height, hf_version))
    return REFUSE(m_bvc, Error, "verify",
                  "Block with id: " << plain_hex(m_id) << " (as alternative) has incorrect miner transaction.");
  tx_verification_context tvc{};
  if (!ver_non_input_consensus(extra, tvc, hf_version))
    return REFUSE(m_bvc, Error, "verify", "Transaction pool supplement verification failure for alt block " << m_id);
  return true;
}

difficulty_type Blockchain::alt_block_add::cumulative_difficulty_with_block(
    const alt_block_data_t& parent, const std::list<block_extended_info>& alt_chain, std::uint64_t parent_height,
    difficulty_type difficulty) const {
  difficulty_type cumulative = alt_chain.empty() ? m_chain.m_db->get_block_cumulative_difficulty(parent_height)
                                                 : cumulative_difficulty_of(parent);
  cumulative += difficulty;
  return cumulative;
}

// The supplement's transactions not known yet enter the pool, where a
// reorganisation to the block's chain finds them.
bool Blockchain::alt_block_add::add_supplement_to_pool(pool_supplement& extra, std::uint8_t hf_version) {
  tx_memory_pool& pool = m_chain.m_pool;
  for (auto& supplied : extra.txs_by_txid) {
    const crypto::hash& txid = supplied.first;
    transaction& tx = supplied.second.first;
    const blobdata& blob = supplied.second.second;
    if (pool.have_tx(txid, relay_category::legacy) || m_chain.m_db->tx_exists(txid)) continue;
    tx_verification_context tvc{};
    const bool added = pool.add_tx(tx, txid, blob, get_transaction_weight(tx, blob.size()), tvc, relay_method::block,
                                   /*relayed=*/true, hf_version, hf_version);
    if (is_own_failure(tvc.m_failure)) {
      // The pool's store refused the write, or is damaged (the pool logged
      // why): nothing was found wrong with the transaction or the block.
      m_chain.m_batch.failure = tvc.m_failure;
      m_bvc.m_failure = tvc.m_failure;
      MERROR("Transaction " << txid << " in pool supplement of alt block " << m_id << " was not stored");
      return false;
    }
    if (!added || tvc.m_verification_failed)
      return REFUSE(m_bvc, Error, "verify",
                    "Transaction " << txid << " in pool supplement failed to enter main pool for alt block " << m_id);
    if (tvc.m_added_to_pool) {
      std::vector<txpool_event> event;
      event.push_back(txpool_event{tx, txid, blob.size(), get_transaction_weight(tx), true});
      m_chain.notify_txpool_event(std::move(event));
    }
  }
  extra.txs_by_txid.clear();
  extra.nic_verified_hf_version = pool_supplement::no_version;
  return true;
}

// The weight of each transaction comes from the pool or the chain.
std::optional<std::uint64_t> Blockchain::alt_block_add::weigh() {
  const tx_memory_pool& pool = m_chain.m_pool;
  std::uint64_t block_weight = get_transaction_weight(m_bl.miner_tx);
  for (const crypto::hash& txid : m_bl.tx_hashes) {
    if (pool.have_tx(txid, relay_category::legacy)) {
      tx_details td;
      if (!pool.get_transaction_info(txid, td, /*include_sensitive_data=*/true, /*include_blob=*/false))
        return REFUSE(m_bvc, Error, "verify", "Transaction is in the txpool, but metadata not found");
      block_weight += td.weight;
      continue;
    }
    blobdata pruned_blob;
    if (m_chain.m_db->get_pruned_tx_blob(txid, pruned_blob)) {
      transaction tx;
      if (!parse_and_validate_tx_base_from_blob(to_blobdata_ref(pruned_blob), tx, /*apply_size_limit=*/false,
                                                /*refuse_trailing_data=*/false))
        return REFUSE(m_bvc, Error, "verify",
                      "Block with id: " << plain_hex(m_id) << " (as alternative) refers to unparsable transaction hash "
                                        << txid << ".");
      block_weight += get_pruned_transaction_weight(tx);
      continue;
    }
    block_weight = 0;  // not known yet
    break;
  }
  return block_weight;
}

bool Blockchain::alt_block_add::store(const block_extended_info& record) {
  BlockchainDB& db = *m_chain.m_db;
  if (db.get_alt_block(m_id, nullptr, nullptr)) {
    MERROR("insertion of new alternative block returned as it already exists");
    return false;
  }
  alt_block_data_t data;
  data.height = record.height;
  data.block_weight = record.block_weight;
  data.cumulative_difficulty_low =
      static_cast<std::uint64_t>(record.cumulative_difficulty & std::numeric_limits<std::uint64_t>::max());
  data.cumulative_difficulty_high = static_cast<std::uint64_t>(record.cumulative_difficulty >> 64);
  data.already_generated_coins = record.already_generated_coins;
  const blobdata block_blob = block_to_blob(record.bl);
  db.add_alt_block(m_id, data, to_blobdata_ref(block_blob));
  return true;
}

// A chain through a checkpoint, or heavier than the main chain, becomes the
// main chain; any other stays alternative.
bool Blockchain::alt_block_add::reorganise_if_chain_wins(std::list<block_extended_info>& alt_chain,
                                                         const block_extended_info& record, bool is_a_checkpoint,
                                                         difficulty_type main_chain_cumulative_difficulty,
                                                         const alt_block_proof& proof) {
  const BlockchainDB& db = *m_chain.m_db;
  bool reorganised = false;
  if (is_a_checkpoint) {
    MCLOG_GREEN(el::Level::Info, "global",
                "###### REORGANIZE on height: " << alt_chain.front().height << " of " << db.height() - 1
                                                << ", checkpoint is found in alternative chain on height "
                                                << record.height);
    reorganised = m_chain.switch_to_alternative_blockchain(alt_chain, /*discard=*/true);
  } else if (main_chain_cumulative_difficulty < record.cumulative_difficulty) {
    MCLOG_GREEN(el::Level::Info, "global",
                "###### REORGANIZE on height: "
                    << alt_chain.front().height << " of " << db.height() - 1 << " with cum_difficulty "
                    << db.get_block_cumulative_difficulty(db.height() - 1) << "\n alternative blockchain size: "
                    << alt_chain.size() << " with cum_difficulty " << record.cumulative_difficulty);
    reorganised = m_chain.switch_to_alternative_blockchain(alt_chain, /*discard=*/false);
  } else {
    MCLOG_BLUE(el::Level::Info, "global",
               "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << record.height << "\nid:\t" << m_id << "\nPoW:\t"
                                                              << proof.proof_of_work << "\ndifficulty:\t"
                                                              << proof.difficulty);
    return true;
  }
  if (reorganised) {
    m_bvc.m_added_to_main_chain = true;
    return true;
  }
  // The switch logged why. A store that could not keep the alternative
  // blocks says nothing against the chain.
  if (m_chain.m_switch_failed_in_store != failure_kind::none) {
    m_bvc.m_failure = m_chain.m_switch_failed_in_store;
    return false;
  }
  return refused(m_bvc);
}

bool Blockchain::get_alternative_blocks(std::vector<block>& blocks) const {
  MTRACE("Blockchain::get_alternative_blocks");
  lattis::scoped_lock lock(m_chain_lock);
  blocks.reserve(blocks.size() + m_db->get_alt_block_count());
  m_db->for_all_alt_blocks(
      [this, &blocks](const crypto::hash& id, const alt_block_data_t&, const blobdata_ref* blob) {
        if (!blob) {
          MERROR("No blob, but blobs were requested");
          return false;
        }
        block bl;
        if (sound_alt_block(m_db->damage_log(), *blob, id, bl)) blocks.push_back(std::move(bl));
        return true;
      },
      true);
  return true;
}

std::size_t Blockchain::get_alternative_blocks_count() const {
  MTRACE("Blockchain::get_alternative_blocks_count");
  lattis::scoped_lock lock(m_chain_lock);
  return m_db->get_alt_block_count();
}

std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> Blockchain::get_alternative_chains() const {
  std::unordered_map<crypto::hash, block_extended_info> alt_blocks;
  alt_blocks.reserve(m_db->get_alt_block_count());
  m_db->for_all_alt_blocks(
      [this, &alt_blocks](const crypto::hash& id, const alt_block_data_t& data, const blobdata_ref* blob) {
        if (!blob) {
          MERROR("No blob, but blobs were requested");
          return false;
        }
        block bl;
        if (sound_alt_block(m_db->damage_log(), *blob, id, bl)) alt_blocks.emplace(id, from_record(bl, data));
        return true;
      },
      true);

  std::unordered_set<crypto::hash> parents;
  for (const auto& entry : alt_blocks) parents.insert(entry.second.bl.prev_id);

  std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> chains;
  for (const auto& entry : alt_blocks) {
    if (parents.count(entry.first)) continue;  // not a tip
    std::vector<crypto::hash> hashes{entry.first};
    crypto::hash prev = entry.second.bl.prev_id;
    // Every step moves to a block of the map and each block has one parent,
    // so the walk ends: at most one step per block held.
    for (std::size_t steps = 0; steps < alt_blocks.size(); ++steps) {
      const auto parent = alt_blocks.find(prev);
      if (parent == alt_blocks.end()) break;
      hashes.push_back(prev);
      prev = parent->second.bl.prev_id;
    }
    chains.emplace_back(entry.second, std::move(hashes));
  }
  return chains;
}

}  // namespace nodara
