#include "nodara_core/core_tx_semantic.h"

#include <unordered_set>
#include <variant>

#include "misc_log_ex.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctOps.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "verify"

namespace nodara {

namespace {

bool refuse_input(tx_verification_context& tvc) {
  tvc.m_verification_failed = tvc.m_invalid_input = true;
  return false;
}

bool refuse_output(tx_verification_context& tvc) {
  tvc.m_verification_failed = tvc.m_invalid_output = true;
  return false;
}

// Key images once each and in the prime-order subgroup; relative ring offsets
// after the first above zero (a zero names the previous member again).
bool check_key_inputs(const transaction& tx) {
  std::unordered_set<crypto::key_image> images;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key& key_in = std::get<txin_to_key>(in);
    if (!images.insert(key_in.k_image).second) {
      MERROR("tx uses a single key image more than once " << tx_hash_text(tx));
      return false;
    }
    if (!rct::isInMainSubgroup(rct::ki2rct(key_in.k_image))) {
      MERROR("tx has a key image outside the valid domain " << tx_hash_text(tx));
      return false;
    }
    for (std::size_t i = 1; i < key_in.key_offsets.size(); ++i) {
      if (key_in.key_offsets[i] == 0) {
        MERROR("tx has duplicate ring members " << tx_hash_text(tx));
        return false;
      }
    }
    if (tx.version >= 2 && key_in.amount != 0) {
      MERROR("tx version 2 has an input with an amount " << tx_hash_text(tx));
      return false;
    }
  }
  return true;
}

}  // namespace

bool core::check_tx_semantic(const transaction& tx, tx_verification_context& tvc, std::uint8_t /*hf_version*/) {
  if (tx.vin.empty()) {
    MERROR("tx with empty inputs, rejected for tx id= " << tx_hash_text(tx));
    return refuse_input(tvc);
  }
  if (!check_inputs_types_supported(tx)) {
    MERROR("unsupported input types for tx id= " << tx_hash_text(tx));
    return refuse_input(tvc);
  }
  if (!check_outs_valid(tx)) {
    MERROR("tx with invalid outputs, rejected for tx id= " << tx_hash_text(tx));
    return refuse_output(tvc);
  }
  if (tx.version >= 2 && tx.rct_signatures.outPk.size() != tx.vout.size()) {
    MERROR("tx with mismatched vout/outPk count, rejected for tx id= " << tx_hash_text(tx));
    return refuse_output(tvc);
  }
  if (!check_amounts_overflow(tx)) {
    MERROR("tx has money overflow, rejected for tx id= " << tx_hash_text(tx));
    return refuse_input(tvc);
  }
  if (tx.version >= 2) {
    for (const tx_out& out : tx.vout) {
      if (out.amount != 0) {
        MERROR("tx version 2 has an output with an amount " << tx_hash_text(tx));
        return refuse_output(tvc);
      }
    }
  }
  if (!check_key_inputs(tx)) return refuse_input(tvc);
  return true;
}

}  // namespace nodara
