// Blocks whose parent is not the top of the main chain. Such a block is
// checked as far as it can be without spending its transactions' inputs,
// stored with its chain data in the alternative-block table, and when the
// chain it ends is heavier than the main chain (or reaches a checkpoint with
// the checkpoint's hash) the chain is handed to the reorganisation.
//
// An alternative chain is not held in memory between blocks: it is assembled
// from the table back to the main chain for each new block.
#include <cstring>
#include <unordered_map>

#include "crypto/rx_slow_hash.h"
#include "hex.h"
#include "misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_basic/tx_weight.h"
#include "nodara_core/blockchain.h"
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
  bool found = m_db->get_alt_block(prev_id, &data, &blob);
  while (found) {
    block b;
    if (!parse_and_validate_block_from_blob(to_blobdata_ref(blob), b)) {
      MERROR("Failed to parse alt block");
      return false;
    }
    alt_chain.push_front(from_record(b, data));
    timestamps.push_back(b.timestamp);
    found = m_db->get_alt_block(b.prev_id, &data, &blob);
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

// What the steps of taking in an alternative block share: its height and
// fork version, its parent's record, the chain it ends and its own record.
struct Blockchain::alt_block_add {
  std::uint64_t block_height = 0;
  std::uint8_t hf_version = 0;
  alt_block_data_t prev_data;
  std::list<block_extended_info> alt_chain;
  std::vector<std::uint64_t> timestamps;
  block_extended_info bei;
  std::uint64_t prev_height = 0;
  bool is_a_checkpoint = false;
  difficulty_type current_diff = 0;
  crypto::hash proof_of_work{};
  difficulty_type main_chain_cumulative_difficulty = 0;
};

bool Blockchain::handle_alternative_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                          pool_supplement& extra) {
  MTRACE("Blockchain::handle_alternative_block");
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  m_difficulty_window_height = 0;
  m_difficulty_window_reset = true;

  alt_block_add add;
  if (!check_alt_block_height_and_version(b, id, bvc, add)) return false;
  if (alt_block_is_orphaned(b, id, bvc, add)) return true;
  if (!build_alt_chain(b.prev_id, add.alt_chain, add.timestamps, bvc)) return false;
  start_alt_block_record(b, add);
  if (!check_alt_block_timestamp_and_checkpoint(b, id, bvc, add)) return false;
  if (!check_alt_block_pow(b, id, bvc, add)) return false;
  if (!prevalidate_miner_transaction(b, add.bei.height, add.hf_version)) {
    MCERROR("verify", "Block with id: " << plain_hex(id) << " (as alternative) has incorrect miner transaction.");
    bvc.m_verification_failed = true;
    return false;
  }
  sum_alt_block_cumulative_difficulty(add);
  {
    tx_verification_context tvc{};
    if (!ver_non_input_consensus(extra, tvc, add.hf_version)) {
      MCERROR("verify", "Transaction pool supplement verification failure for alt block " << id);
      bvc.m_verification_failed = true;
      return false;
    }
  }

  pool_lock_guard pool_lock(m_pool);
  if (!add_alt_block_supplement_to_pool(id, bvc, extra, add.hf_version)) return false;
  if (!weigh_alt_block(b, id, bvc, add)) return false;
  if (!store_alt_block(id, add)) return false;
  return reorganise_if_alt_chain_wins(id, bvc, add);
}

bool Blockchain::check_alt_block_height_and_version(const block& b, const crypto::hash& id,
                                                    block_verification_context& bvc, alt_block_add& add) {
  const std::uint64_t block_height = get_block_height(b);
  add.block_height = block_height;
  if (block_height == 0) {
    MCERROR("verify", "Block with id: " << plain_hex(id) << " (as alternative), but miner tx says height is 0.");
    bvc.m_verification_failed = true;
    return false;
  }
  if (!m_checkpoints.allows_alternative_block(get_current_blockchain_height(), block_height)) {
    MCERROR("verify", "Block with id: " << id << "\n can't be accepted for alternative chain, block height: "
                                        << block_height << "\n blockchain height: " << get_current_blockchain_height());
    bvc.m_verification_failed = true;
    return false;
  }
  add.hf_version = m_hard_fork->get_ideal_version_for_height(block_height);
  if (!m_hard_fork->check_for_height(b, block_height)) {
    MINFO("Block with id: " << id << "\nhas old version for height " << block_height);
    bvc.m_verification_failed = true;
    return false;
  }
  return true;
}

// A block whose parent is known nowhere is refused as an orphan (not as
// invalid: its parent may come later).
bool Blockchain::alt_block_is_orphaned(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                       alt_block_add& add) {
  const bool parent_in_alt = m_db->get_alt_block(b.prev_id, &add.prev_data, nullptr);
  const bool parent_in_main = m_db->block_exists(b.prev_id);
  if (!parent_in_alt && !parent_in_main) {
    bvc.m_marked_as_orphaned = true;
    MCERROR("verify", "Block recognized as orphaned and rejected, id = "
                          << id << ", height " << add.block_height << ", parent in alt " << parent_in_alt
                          << ", parent in main " << parent_in_main << " (parent " << b.prev_id << ", current top "
                          << get_tail_id() << ", chain height " << get_current_blockchain_height() << ")");
    return true;
  }
  return false;
}

// The block's height and coins generated, from its parent on whichever
// chain the parent is.
void Blockchain::start_alt_block_record(const block& b, alt_block_add& add) {
  block_extended_info& bei = add.bei;
  bei.bl = b;
  add.prev_height = add.alt_chain.empty() ? m_db->get_block_height(b.prev_id) : add.prev_data.height;
  bei.height = add.prev_height + 1;
  const std::uint64_t block_reward = get_outs_money_amount(b.miner_tx);
  const std::uint64_t prev_generated_coins = add.alt_chain.empty()
                                                 ? m_db->get_block_already_generated_coins(add.prev_height)
                                                 : add.prev_data.already_generated_coins;
  bei.already_generated_coins = block_reward < std::numeric_limits<std::uint64_t>::max() - prev_generated_coins
                                    ? prev_generated_coins + block_reward
                                    : std::numeric_limits<std::uint64_t>::max();
}

bool Blockchain::check_alt_block_timestamp_and_checkpoint(const block& b, const crypto::hash& id,
                                                          block_verification_context& bvc, alt_block_add& add) {
  if (!check_block_timestamp(add.timestamps, b)) {
    MCERROR("verify", "Block with id: " << id << "\n for alternative chain, has invalid timestamp: " << b.timestamp);
    bvc.m_verification_failed = true;
    return false;
  }

  if (!m_checkpoints.check_block(add.bei.height, id, add.is_a_checkpoint)) {
    MERROR("CHECKPOINT VALIDATION FAILED");
    bvc.m_verification_failed = true;
    return false;
  }
  return true;
}

// The difficulty the alternative chain asks of the block, and its proof of
// work against it.
bool Blockchain::check_alt_block_pow(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                     alt_block_add& add) {
  block_extended_info& bei = add.bei;
  add.current_diff = get_next_difficulty_for_alternative_chain(add.alt_chain, bei);
  if (!add.current_diff) {
    MERROR("!!!!!!! DIFFICULTY OVERHEAD !!!!!!!");
    return false;
  }

  std::memset(add.proof_of_work.data, 0xff, sizeof(add.proof_of_work.data));
  if (b.major_version >= 12) {
    get_altblock_longhash(m_pow_hash, bei.bl, add.proof_of_work,
                          alt_chain_seed_hash(add.alt_chain, rx_seedheight(bei.height)));
  } else {
    get_block_pow_hash(m_pow_hash, this, bei.bl, add.proof_of_work, bei.height, nullptr);
  }
  if (!check_hash(add.proof_of_work, add.current_diff)) {
    MCERROR("verify", "Block with id: " << id << "\n for alternative chain, does not have enough proof of work: "
                                        << add.proof_of_work << "\n expected difficulty: " << add.current_diff);
    bvc.m_verification_failed = true;
    bvc.m_bad_pow = true;
    return false;
  }
  return true;
}

void Blockchain::sum_alt_block_cumulative_difficulty(alt_block_add& add) {
  add.main_chain_cumulative_difficulty = m_db->get_block_cumulative_difficulty(m_db->height() - 1);
  add.bei.cumulative_difficulty = add.alt_chain.empty() ? m_db->get_block_cumulative_difficulty(add.prev_height)
                                                        : cumulative_difficulty_of(add.prev_data);
  add.bei.cumulative_difficulty += add.current_diff;
}

// The supplement's transactions not known yet enter the pool, where a
// reorganisation to the block's chain finds them.
bool Blockchain::add_alt_block_supplement_to_pool(const crypto::hash& id, block_verification_context& bvc,
                                                  pool_supplement& extra, std::uint8_t hf_version) {
  for (auto& supplied : extra.txs_by_txid) {
    const crypto::hash& txid = supplied.first;
    transaction& tx = supplied.second.first;
    const blobdata& blob = supplied.second.second;
    if (m_pool.have_tx(txid, relay_category::legacy) || m_db->tx_exists(txid)) continue;
    tx_verification_context tvc{};
    if (!m_pool.add_tx(tx, txid, blob, get_transaction_weight(tx, blob.size()), tvc, relay_method::block, true,
                       hf_version, hf_version) ||
        tvc.m_verification_failed) {
      MCERROR("verify", "Transaction " << txid << " in pool supplement failed to enter main pool for alt block "
                                       << id);
      bvc.m_verification_failed = true;
      return false;
    }
    if (tvc.m_added_to_pool) {
      std::vector<txpool_event> event;
      event.push_back(txpool_event{tx, txid, blob.size(), get_transaction_weight(tx), true});
      notify_txpool_event(std::move(event));
    }
  }
  extra.txs_by_txid.clear();
  extra.nic_verified_hf_version = pool_supplement::no_version;
  return true;
}

// The block's weight from its transactions in the pool or the chain; 0 while
// one of them is known in neither.
bool Blockchain::weigh_alt_block(const block& b, const crypto::hash& id, block_verification_context& bvc,
                                 alt_block_add& add) {
  std::uint64_t block_weight = get_transaction_weight(b.miner_tx);
  for (const crypto::hash& txid : b.tx_hashes) {
    if (m_pool.have_tx(txid, relay_category::legacy)) {
      tx_details td;
      if (!m_pool.get_transaction_info(txid, td, true, false)) {
        MCERROR("verify", "Transaction is in the txpool, but metadata not found");
        bvc.m_verification_failed = true;
        return false;
      }
      block_weight += td.weight;
      continue;
    }
    blobdata pruned_blob;
    if (m_db->get_pruned_tx_blob(txid, pruned_blob)) {
      transaction tx;
      if (!parse_and_validate_tx_base_from_blob(to_blobdata_ref(pruned_blob), tx, false, false)) {
        MCERROR("verify", "Block with id: " << plain_hex(id) << " (as alternative) refers to unparsable transaction hash "
                                            << txid << ".");
        bvc.m_verification_failed = true;
        return false;
      }
      block_weight += get_pruned_transaction_weight(tx);
      continue;
    }
    block_weight = 0;  // not known yet
    break;
  }
  add.bei.block_weight = block_weight;
  return true;
}

bool Blockchain::store_alt_block(const crypto::hash& id, alt_block_add& add) {
  const block_extended_info& bei = add.bei;
  if (m_db->get_alt_block(id, nullptr, nullptr)) {
    MERROR("insertion of new alternative block returned as it already exists");
    return false;
  }
  alt_block_data_t data;
  data.height = bei.height;
  data.block_weight = bei.block_weight;
  data.cumulative_difficulty_low = static_cast<std::uint64_t>(bei.cumulative_difficulty & std::numeric_limits<std::uint64_t>::max());
  data.cumulative_difficulty_high = static_cast<std::uint64_t>(bei.cumulative_difficulty >> 64);
  data.already_generated_coins = bei.already_generated_coins;
  const blobdata block_blob = block_to_blob(bei.bl);
  m_db->add_alt_block(id, data, to_blobdata_ref(block_blob));
  add.alt_chain.push_back(bei);
  return true;
}

// A chain through a checkpoint, or heavier than the main chain, becomes the
// main chain; any other stays alternative.
bool Blockchain::reorganise_if_alt_chain_wins(const crypto::hash& id, block_verification_context& bvc,
                                              alt_block_add& add) {
  const block_extended_info& bei = add.bei;
  std::list<block_extended_info>& alt_chain = add.alt_chain;
  bool reorganised = false;
  if (add.is_a_checkpoint) {
    MCLOG_GREEN(el::Level::Info, "global",
                "###### REORGANIZE on height: " << alt_chain.front().height << " of " << m_db->height() - 1
                                                << ", checkpoint is found in alternative chain on height "
                                                << bei.height);
    reorganised = switch_to_alternative_blockchain(alt_chain, true);
  } else if (add.main_chain_cumulative_difficulty < bei.cumulative_difficulty) {
    MCLOG_GREEN(el::Level::Info, "global",
                "###### REORGANIZE on height: "
                    << alt_chain.front().height << " of " << m_db->height() - 1 << " with cum_difficulty "
                    << m_db->get_block_cumulative_difficulty(m_db->height() - 1) << "\n alternative blockchain size: "
                    << alt_chain.size() << " with cum_difficulty " << bei.cumulative_difficulty);
    reorganised = switch_to_alternative_blockchain(alt_chain, false);
  } else {
    MCLOG_BLUE(el::Level::Info, "global",
               "----- BLOCK ADDED AS ALTERNATIVE ON HEIGHT " << bei.height << "\nid:\t" << id << "\nPoW:\t"
                                                              << add.proof_of_work << "\ndifficulty:\t"
                                                              << add.current_diff);
    return true;
  }
  if (reorganised) {
    bvc.m_added_to_main_chain = true;
    return true;
  }
  bvc.m_verification_failed = true;
  return false;
}

bool Blockchain::get_alternative_blocks(std::vector<block>& blocks) const {
  MTRACE("Blockchain::get_alternative_blocks");
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  blocks.reserve(blocks.size() + m_db->get_alt_block_count());
  m_db->for_all_alt_blocks(
      [&blocks](const crypto::hash&, const alt_block_data_t&, const blobdata_ref* blob) {
        if (!blob) {
          MERROR("No blob, but blobs were requested");
          return false;
        }
        block bl;
        if (parse_and_validate_block_from_blob(*blob, bl))
          blocks.push_back(std::move(bl));
        else
          MERROR("Failed to parse block from blob");
        return true;
      },
      true);
  return true;
}

std::size_t Blockchain::get_alternative_blocks_count() const {
  MTRACE("Blockchain::get_alternative_blocks_count");
  std::lock_guard<std::recursive_mutex> lock(m_chain_lock);
  return m_db->get_alt_block_count();
}

std::vector<std::pair<block_extended_info, std::vector<crypto::hash>>> Blockchain::get_alternative_chains() const {
  std::unordered_map<crypto::hash, block_extended_info> alt_blocks;
  alt_blocks.reserve(m_db->get_alt_block_count());
  m_db->for_all_alt_blocks(
      [&alt_blocks](const crypto::hash&, const alt_block_data_t& data, const blobdata_ref* blob) {
        if (!blob) {
          MERROR("No blob, but blobs were requested");
          return false;
        }
        block bl;
        if (parse_and_validate_block_from_blob(*blob, bl)) {
          const crypto::hash hash = get_block_hash(bl);
          alt_blocks.emplace(hash, from_record(bl, data));
        } else {
          MERROR("Failed to parse block from blob");
        }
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
