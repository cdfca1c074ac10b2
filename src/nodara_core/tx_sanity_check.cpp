/*
 * Judges the rings of a transaction by how many of their members are distinct and how recent the
 * median member is. The blob overload parses the transaction, turns the relative offsets of its
 * RingCT rings into absolute output indices, pools them into one set and one total, and hands both
 * to the second overload, which applies the thresholds. Too few members or too short a chain
 * passes unjudged, so true means no objection, not a well-built ring.
 */
#include "nodara_core/tx_sanity_check.h"

#include <variant>
#include <vector>

#include "log/misc_log_ex.h"
#include "misc_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "verify"

namespace nodara {

namespace {

// Rings are judged only when there are this many members in all and the chain
// has this many RingCT outputs to choose from.
constexpr std::size_t MIN_JUDGED_RING_MEMBERS = 11;
constexpr std::uint64_t MIN_RCT_OUTPUTS = 10000;

}  // namespace

bool tx_sanity_check(const blobdata& tx_blob, std::uint64_t rct_outs_available) {
  transaction tx;
  if (!parse_and_validate_tx_from_blob(to_blobdata_ref(tx_blob), tx, true)) {
    MERROR("Failed to parse transaction");
    return false;
  }
  if (tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0])) {
    MERROR("Transaction is coinbase");
    return false;
  }
  std::set<std::uint64_t> rct_indices;
  std::size_t n_indices = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
    if (!key_in || key_in->amount != 0) continue;
    const std::vector<std::uint64_t> absolute = relative_offsets_to_absolute(key_in->key_offsets);
    rct_indices.insert(absolute.begin(), absolute.end());
    // The total keeps the repeats that the set drops; the gap between the two is what the
    // uniqueness test measures.
    n_indices += absolute.size();
  }
  return tx_sanity_check(rct_indices, n_indices, rct_outs_available);
}

bool tx_sanity_check(const std::set<std::uint64_t>& rct_indices, std::size_t n_indices,
                     std::uint64_t rct_outs_available) {
  if (n_indices < MIN_JUDGED_RING_MEMBERS) {
    MDEBUG("n_indices is only " << n_indices << ", not checking");
    return true;
  }
  if (rct_outs_available < MIN_RCT_OUTPUTS) return true;
  // The division rounds down: 11 members give 88 / 10 = 8, so 8 distinct indices pass and 7 fail.
  if (rct_indices.size() < static_cast<std::uint64_t>(n_indices) * 8 / 10) {
    MERROR("amount of unique indices is too low (amount of rct indices is " << rct_indices.size() << ", out of total "
                                                                            << n_indices << "indices.");
    return false;
  }
  std::vector<std::uint64_t> ordered(rct_indices.begin(), rct_indices.end());
  const std::uint64_t median = lattis::misc_utils::median(ordered);
  // With 10000 outputs the limit is 6000, so a median of 5999 is refused. A repeated index weighs
  // once here, because the set holds it once.
  if (median < rct_outs_available * 6 / 10) {
    MERROR("median offset index is too low (median is "
           << median << " out of total " << rct_outs_available
           << "offsets). Transactions should contain a higher fraction of recent outputs.");
    return false;
  }
  return true;
}

}  // namespace nodara
