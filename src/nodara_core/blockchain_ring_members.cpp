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
#include "nodara_core/failure_owner.h"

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
  bool found = false;
  const auto tx_it = m_batch.output_scan.find(tx_prefix_hash);
  if (tx_it != m_batch.output_scan.end()) {
    const auto its = tx_it->second.find(txin.k_image);
    if (its != tx_it->second.end()) {
      outputs = its->second;
      found = true;
    }
  }

  const std::uint64_t amount = txin.amount;
  if (!found) {
    try {
      m_db->get_output_key(lattis::span<const std::uint64_t>(&amount, 1), absolute_offsets, outputs,
                           /*allow_partial=*/true);
      if (absolute_offsets.size() != outputs.size()) {
        MCERROR("verify", "Output does not exist! amount = " << amount);
        return false;
      }
    } catch (...) {
      rethrow_store_failure(*m_db);
      MCERROR("verify", "Output does not exist! amount = " << amount);
      return false;
    }
  } else if (!outputs.empty() && outputs.size() < absolute_offsets.size()) {
    // The batch preparation stopped at the first member it could not read:
    // fetch the tail.
    const std::size_t missing = absolute_offsets.size() - outputs.size();
    MDEBUG("Additional outputs needed: " << missing);
    std::vector<std::uint64_t> tail(absolute_offsets.begin() + outputs.size(), absolute_offsets.end());
    std::vector<output_data_t> more;
    more.reserve(missing);
    try {
      m_db->get_output_key(lattis::span<const std::uint64_t>(&amount, 1), tail, more, /*allow_partial=*/true);
      if (tail.size() != more.size()) {
        MCERROR("verify", "Output does not exist! amount = " << amount);
        return false;
      }
    } catch (...) {
      rethrow_store_failure(*m_db);
      MCERROR("verify", "Output does not exist! amount = " << amount);
      return false;
    }
    outputs.insert(outputs.end(), more.begin(), more.end());
  }

  // The leeway follows the fork in force, which cannot change while the
  // caller holds the chain lock.
  outputs_visitor visitor(output_keys, *this, hf_version, m_hard_fork->get_current_version());
  for (std::size_t i = 0; i < absolute_offsets.size(); ++i) {
    try {
      output_data_t member;
      if (i < outputs.size())
        member = outputs[i];
      else
        member = m_db->get_output_key(amount, absolute_offsets[i], /*include_commitment=*/true);
      if (!visitor.handle_output(member.unlock_time, member.pubkey, member.commitment)) {
        MCERROR("verify", "Failed to handle_output for output no = " << i << ", with absolute offset "
                                                                     << absolute_offsets[i]);
        return false;
      }
      // Only the member with the highest index, the newest, is measured.
      if (i + 1 == absolute_offsets.size() && pmax_related_block_height && member.height > *pmax_related_block_height)
        *pmax_related_block_height = member.height;
    } catch (...) {
      rethrow_store_failure(*m_db);
      MCERROR("verify", "Output does not exist! amount = " << amount << ", absolute_offset = " << absolute_offsets[i]);
      return false;
    }
  }
  return true;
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
