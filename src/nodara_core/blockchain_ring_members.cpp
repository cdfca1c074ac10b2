// The ring members of one transaction input: found in the scan table of a
// prepared batch first, then by one bulk database read, and member by member
// where neither had them; each tested by the unlock rule and handed back in
// ring order for the signature checks. A member that is missing fails the
// input; one the store failed to read is the store's failure, and leaves.
#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/failure_of.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// Unlock times below this are block heights, from it on Unix times.
constexpr std::uint64_t MAX_BLOCK_NUMBER = 500000000;
// Seconds a time-locked output may be spent early: one block time.
constexpr std::uint64_t LOCKED_TX_ALLOWED_DELTA_SECONDS_V1 = 60;
constexpr std::uint64_t LOCKED_TX_ALLOWED_DELTA_SECONDS_V2 = 120;
// The early-spend leeway is the two-minute one from this version.
constexpr std::uint8_t LOCKED_TX_DELTA_V2_VERSION = 2;
// From this version a time lock is judged against the chain's adjusted time,
// not the node's clock.
constexpr std::uint8_t ADJUSTED_TIME_UNLOCK_VERSION = 13;

// The ring members the batch preparation read, by transaction and key image.
using output_scan_table =
    std::unordered_map<crypto::hash, std::unordered_map<crypto::key_image, std::vector<output_data_t>>>;

// Applies the unlock rule to each member and appends it to the ring.
class outputs_visitor {
 public:
  outputs_visitor(std::vector<rct::ctkey>& output_keys, const Blockchain& chain, std::uint8_t hf_version,
                  std::uint8_t version_in_force)
      : m_output_keys(output_keys), m_chain(chain), m_hf_version(hf_version), m_version_in_force(version_in_force) {}

  bool handle_output(std::uint64_t unlock_time, const crypto::public_key& pubkey, const rct::key& commitment) {
    if (!m_chain.is_tx_spendtime_unlocked(unlock_time, m_hf_version, m_version_in_force)) {
      MCERROR("verify", "One of outputs for one of inputs has wrong tx.unlock_time = " << unlock_time);
      return false;
    }
    m_output_keys.push_back(rct::ctkey{rct::pk2rct(pubkey), commitment});
    return true;
  }

 private:
  std::vector<rct::ctkey>& m_output_keys;
  const Blockchain& m_chain;
  std::uint8_t m_hf_version;
  std::uint8_t m_version_in_force;
};

// What the batch preparation read of the members of `key_image`'s ring in the
// transaction `tx_prefix_hash`, into `outputs`; false when it read nothing for them.
bool find_prepared_ring_members(const output_scan_table& table, const crypto::hash& tx_prefix_hash,
                                const crypto::key_image& key_image, std::vector<output_data_t>& outputs) {
  const auto tx_it = table.find(tx_prefix_hash);
  if (tx_it == table.end()) return false;
  const auto its = tx_it->second.find(key_image);
  if (its == tx_it->second.end()) return false;
  outputs = its->second;
  return true;
}

// Reads the outputs of `amount` at `offsets` into `outputs` in one bulk read;
// false when one is missing. A failure of the store itself leaves as the
// store's.
bool read_ring_members(const BlockchainDB& db, std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                       std::vector<output_data_t>& outputs) {
  try {
    db.get_output_key(lattis::span<const std::uint64_t>(&amount, 1), offsets, outputs, /*allow_partial=*/true);
    if (offsets.size() == outputs.size()) return true;
  } catch (...) {
    rethrow_store_failure(db);
  }
  MCERROR("verify", "Output does not exist! amount = " << amount);
  return false;
}

// The batch preparation stopped at the first member it could not read: reads
// the members after those it had and appends them to `outputs`.
bool read_ring_tail(const BlockchainDB& db, std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                    std::vector<output_data_t>& outputs) {
  const std::size_t missing = offsets.size() - outputs.size();
  MDEBUG("Additional outputs needed: " << missing);
  const std::vector<std::uint64_t> tail(offsets.begin() + outputs.size(), offsets.end());
  std::vector<output_data_t> more;
  more.reserve(missing);
  if (!read_ring_members(db, amount, tail, more)) return false;
  outputs.insert(outputs.end(), more.begin(), more.end());
  return true;
}

// Hands every member to `visitor` in ring order, reading one by one those not
// in `outputs`, and raises `*pmax_related_block_height` to the newest member's
// height; false at the first member missing or refused.
bool visit_ring_members(const BlockchainDB& db, std::uint64_t amount, const std::vector<std::uint64_t>& offsets,
                        const std::vector<output_data_t>& outputs, outputs_visitor& visitor,
                        std::uint64_t* pmax_related_block_height) {
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    try {
      const output_data_t member =
          i < outputs.size() ? outputs[i] : db.get_output_key(amount, offsets[i], /*include_commitment=*/true);
      if (!visitor.handle_output(member.unlock_time, member.pubkey, member.commitment)) {
        MCERROR("verify", "Failed to handle_output for output no = " << i << ", with absolute offset " << offsets[i]);
        return false;
      }
      // Only the member with the highest index, the newest, is measured.
      if (i + 1 == offsets.size() && pmax_related_block_height && member.height > *pmax_related_block_height)
        *pmax_related_block_height = member.height;
    } catch (...) {
      rethrow_store_failure(db);
      MCERROR("verify", "Output does not exist! amount = " << amount << ", absolute_offset = " << offsets[i]);
      return false;
    }
  }
  return true;
}

}  // namespace

bool Blockchain::is_tx_spendtime_unlocked(std::uint64_t unlock_time, std::uint8_t hf_version,
                                          std::uint8_t version_in_force) const {
  MTRACE("Blockchain::is_tx_spendtime_unlocked");
  if (unlock_time < MAX_BLOCK_NUMBER) return m_db->height() >= unlock_time;
  const std::uint64_t now = hf_version < ADJUSTED_TIME_UNLOCK_VERSION ? static_cast<std::uint64_t>(lattis::wall_time_t())
                                                                        : get_adjusted_time(m_db->height());
  const std::uint64_t leeway = version_in_force < LOCKED_TX_DELTA_V2_VERSION ? LOCKED_TX_ALLOWED_DELTA_SECONDS_V1
                                                                            : LOCKED_TX_ALLOWED_DELTA_SECONDS_V2;
  return now + leeway >= unlock_time;
}

bool Blockchain::scan_outputkeys_for_indexes(std::size_t tx_version, const txin_to_key& txin,
                                             std::vector<rct::ctkey>& output_keys, const crypto::hash& tx_prefix_hash,
                                             std::uint64_t* pmax_related_block_height, std::uint8_t hf_version) const {
  MTRACE("Blockchain::scan_outputkeys_for_indexes");
  (void)tx_version;
  if (txin.key_offsets.empty()) return false;
  const std::vector<std::uint64_t> absolute_offsets = relative_offsets_to_absolute(txin.key_offsets);

  std::vector<output_data_t> outputs;
  if (!find_prepared_ring_members(m_batch.output_scan, tx_prefix_hash, txin.k_image, outputs)) {
    if (!read_ring_members(*m_db, txin.amount, absolute_offsets, outputs)) return false;
  } else if (!outputs.empty() && outputs.size() < absolute_offsets.size()) {
    if (!read_ring_tail(*m_db, txin.amount, absolute_offsets, outputs)) return false;
  }

  // The leeway follows the fork in force, which cannot change while the
  // caller holds the chain lock.
  outputs_visitor visitor(output_keys, *this, hf_version, m_hard_fork->get_current_version());
  return visit_ring_members(*m_db, txin.amount, absolute_offsets, outputs, visitor, pmax_related_block_height);
}

bool Blockchain::check_tx_input(std::size_t tx_version, const txin_to_key& txin, const crypto::hash& tx_prefix_hash,
                                const std::vector<crypto::signature>& sig, const rct::rctSig& rct_signatures,
                                std::vector<rct::ctkey>& output_keys, std::uint64_t* pmax_related_block_height,
                                std::uint8_t hf_version) const {
  MTRACE("Blockchain::check_tx_input");
  (void)rct_signatures;
  output_keys.clear();
  if (!scan_outputkeys_for_indexes(tx_version, txin, output_keys, tx_prefix_hash, pmax_related_block_height,
                                   hf_version)) {
    MCERROR("verify", "Failed to get output keys for tx with amount = " << print_money(txin.amount)
                                                                        << " and count indexes "
                                                                        << txin.key_offsets.size());
    return false;
  }
  if (txin.key_offsets.size() != output_keys.size()) {
    MCERROR("verify", "Output keys for tx with amount = " << txin.amount << " and count indexes "
                                                          << txin.key_offsets.size() << " returned wrong keys count "
                                                          << output_keys.size());
    return false;
  }
  if (tx_version == 1 && sig.size() != output_keys.size()) {
    MERROR("internal error: tx signatures count=" << sig.size() << " mismatch with outputs keys count for inputs="
                                                  << output_keys.size());
    return false;
  }
  return true;
}

}  // namespace nodara
