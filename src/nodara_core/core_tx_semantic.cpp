/*
 * Refuses a transaction that is malformed on its own terms, reading nothing but the transaction
 * and the hard-fork version. check_tx_semantic runs its tests in a fixed order and returns at the
 * first failure, with a reason flag already set in the context. The key-input tests share one walk
 * that hands the inputs to a visitor and stops at the first false. Later steps lean on earlier
 * ones: the walks expect key inputs, and amounts are compared only once overflow is ruled out.
 */
#include "nodara_core/core.h"

#include <unordered_set>
#include <variant>

#include "log/misc_log_ex.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/refusal.h"
#include "ringct/rctOps.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "verify"

namespace nodara {

namespace {

// Ring members named twice are refused from this hard-fork version on.
constexpr std::uint8_t RING_MEMBERS_DIFF_FROM_VERSION = 6;

// The key inputs in order; false (logged in "nd") at the first input of
// another kind.
template <typename Visit>
bool for_each_key_input(const transaction& tx, Visit visit) {
  // False has two causes, a wrong kind or the visitor's refusal, which the caller cannot tell
  // apart. An empty input list gives true, so emptiness is refused separately.
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
    if (!key_in) {
      MCERROR("nd", wrong_input_kind_message(in));
      return false;
    }
    if (!visit(*key_in)) return false;
  }
  return true;
}

}  // namespace

bool core::check_tx_inputs_keyimages_diff(const transaction& tx) {
  std::unordered_set<crypto::key_image> images;
  return for_each_key_input(tx, [&](const txin_to_key& in) { return images.insert(in.k_image).second; });
}

bool core::check_tx_inputs_ring_members_diff(const transaction& tx, std::uint8_t hf_version) {
  if (hf_version < RING_MEMBERS_DIFF_FROM_VERSION) return true;
  return for_each_key_input(tx, [](const txin_to_key& in) {
    // Offsets after the first are distances from the previous member: {100, 5, 0, 7} names 100,
    // 105, 105 and 112, so the 0 marks the repeat. The first is an absolute index, where 0 is
    // legitimate, hence the start at 1.
    for (std::size_t i = 1; i < in.key_offsets.size(); ++i)
      if (in.key_offsets[i] == 0) return false;
    return true;
  });
}

bool core::check_tx_inputs_keyimages_domain(const transaction& tx) {
  return for_each_key_input(tx, [](const txin_to_key& in) {
    const rct::key image = rct::ki2rct(in.k_image);
    // The identity times the group order is the identity again, so the multiplication below would
    // accept it without this test.
    if (rct::equalKeys(image, rct::identityKey)) return false;
    // 32 bytes that name no point make the multiplication throw: the check
    // leaves to its caller, which refuses the transaction without a reason
    // flag.
    return rct::equalKeys(rct::scalarmultKey(image, rct::groupOrderKey), rct::identityKey);
  });
}

bool core::check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  if (tx.vin.empty()) {
    tvc.m_invalid_input = true;
    return REFUSE(tvc, Error, "verify", "tx with empty inputs, rejected for tx id= " << tx_hash_text(tx));
  }
  if (!check_inputs_types_supported(tx)) {
    tvc.m_invalid_input = true;
    return REFUSE(tvc, Error, "verify", "unsupported input types for tx id= " << tx_hash_text(tx));
  }
  if (!check_outs_valid(tx)) {
    tvc.m_invalid_output = true;
    return REFUSE(tvc, Error, "verify", "tx with invalid outputs, rejected for tx id= " << tx_hash_text(tx));
  }
  if (tx.version >= 2 && tx.rct_signatures.outPk.size() != tx.vout.size()) {
    tvc.m_invalid_output = true;
    return REFUSE(tvc, Error, "verify",
                  "tx with mismatched vout/outPk count, rejected for tx id= " << tx_hash_text(tx));
  }
  // Sums are 64-bit: outputs of 2^64 - 1 and 2 would wrap to 1 and look covered by an input of 5
  // in the comparison below.
  if (!check_amounts_overflow(tx)) {
    tvc.m_overspend = true;
    return REFUSE(tvc, Error, "verify", "tx has money overflow, rejected for tx id= " << tx_hash_text(tx));
  }
  if (tx.version == 1) {
    std::uint64_t amount_in = 0;
    get_inputs_money_amount(tx, amount_in);
    const std::uint64_t amount_out = get_outs_money_amount(tx);
    // Equality is refused too: 10 in and 10 out leaves no fee, 10 in and 9 out pays 1.
    if (amount_in <= amount_out) {
      tvc.m_overspend = true;
      return REFUSE(tvc, Error, "verify",
                    "tx with wrong amounts: ins " << amount_in << ", outs " << amount_out
                                                  << ", rejected for tx id= " << tx_hash_text(tx));
    }
  }
  if (!check_tx_inputs_keyimages_diff(tx)) {
    tvc.m_invalid_input = true;
    return REFUSE(tvc, Error, "verify", "tx uses a single key image more than once");
  }
  if (!check_tx_inputs_ring_members_diff(tx, hf_version)) {
    tvc.m_invalid_input = true;
    return REFUSE(tvc, Error, "verify", "tx uses duplicate ring members");
  }
  if (!check_tx_inputs_keyimages_domain(tx)) {
    tvc.m_invalid_input = true;
    return REFUSE(tvc, Error, "verify", "tx uses key image not in the valid domain");
  }
  if (!check_output_types(tx, hf_version)) {
    tvc.m_invalid_output = true;
    return REFUSE(tvc, Error, "verify", "tx does not use valid output type(s)");
  }
  return true;
}

}  // namespace nodara
