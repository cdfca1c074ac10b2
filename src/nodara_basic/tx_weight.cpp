#include "nodara_basic/tx_weight.h"

#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_binary_format.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Fixed 32-byte fields of one proof: A, A1, B, r1, s1, d1 for a Bulletproof+;
// A, S, T1, T2, taux, mu, a, b, t for a Bulletproof.
std::uint64_t proof_field_count(std::uint8_t rct_type) { return rct_type == rct::RctBulletproofPlus ? 6 : 9; }

// Size of one proof over n amounts: the fixed fields, then L and R with one
// entry per inner-product round each.
std::uint64_t proof_size(std::uint64_t fields, std::size_t n) { return 32 * (fields + 2 * rct::bulletproof_rounds(n)); }

[[noreturn]] void throw_logged(const std::string& text) {
  MWARNING(text);
  throw std::runtime_error(text);
}

std::uint64_t checked_add(std::uint64_t a, std::uint64_t b) {
  if (a > std::numeric_limits<std::uint64_t>::max() - b) throw_logged("Weight overflow");
  return a + b;
}

std::uint64_t checked_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) throw_logged("Weight overflow");
  return a * b;
}

// Length of the binary form; a pruned transaction writes no prunable part.
std::uint64_t serialized_length(const transaction& tx) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  write_binary(tx, ar);
  return static_cast<std::uint64_t>(stream.str().size());
}

}  // namespace

std::uint64_t get_transaction_weight_clawback(const transaction& tx, std::size_t n_padded_outputs) {
  const std::uint64_t n = n_padded_outputs;
  if (n < 3) return 0;
  const std::uint64_t fields = proof_field_count(tx.rct_signatures.type);
  const std::uint64_t aggregated = proof_size(fields, n_padded_outputs);
  if (tx.vout.size() > rct::BULLETPROOF_MAX_OUTPUTS)
    throw_logged("maximum number of outputs is " + std::to_string(rct::BULLETPROOF_MAX_OUTPUTS) + " per transaction");
  // What n outputs would cost at the per-output size of a two-output proof.
  const std::uint64_t base_per_output = proof_size(fields, 2) / 2;
  const std::uint64_t unaggregated = checked_mul(base_per_output, n);
  // Positive for every n >= 3: the proof grows with log2(n), the base with n.
  return checked_mul(unaggregated - aggregated, 4) / 5;
}

std::uint64_t get_transaction_weight(const transaction& tx, std::size_t blob_size) {
  if (tx.pruned) {
    MERROR("get_transaction_weight does not support pruned txes");
    return WEIGHT_FAILURE;
  }
  const std::uint8_t type = tx.rct_signatures.type;
  const bool plus = rct::is_rct_bulletproof_plus(type);
  if (tx.version < 2 || (!rct::is_rct_bulletproof(type) && !plus)) return blob_size;
  const std::size_t n_padded = plus ? rct::n_bulletproof_plus_max_amounts(tx.rct_signatures.p.bulletproofs_plus)
                                    : rct::n_bulletproof_max_amounts(tx.rct_signatures.p.bulletproofs);
  return checked_add(blob_size, get_transaction_weight_clawback(tx, n_padded));
}

std::uint64_t get_transaction_weight(const transaction& tx) {
  const std::uint64_t blob_size = tx.blob_size_valid ? tx.blob_size : serialized_length(tx);
  return get_transaction_weight(tx, static_cast<std::size_t>(blob_size));
}

std::uint64_t get_pruned_transaction_weight(const transaction& tx) {
  const std::uint8_t type = tx.rct_signatures.type;
  if (!tx.pruned) {
    MERROR("get_pruned_transaction_weight does not support non pruned txes");
    return WEIGHT_FAILURE;
  }
  if (tx.version < 2) {
    MERROR("get_pruned_transaction_weight does not support v1 txes");
    return WEIGHT_FAILURE;
  }
  if (type != rct::RctBulletproofCompact && type != rct::RctClsag && type != rct::RctBulletproofPlus) {
    MERROR("Unsupported rct_signatures type in get_pruned_transaction_weight");
    return WEIGHT_FAILURE;
  }
  if (tx.vin.empty()) {
    MERROR("empty vin");
    return WEIGHT_FAILURE;
  }
  const txin_to_key* first = std::get_if<txin_to_key>(&tx.vin[0]);
  if (!first) {
    MERROR("first input of a pruned transaction is not a key input");
    return WEIGHT_FAILURE;
  }

  const std::uint64_t unprunable = serialized_length(tx);
  // The estimated prunable part: one proof over the outputs, and 3 bytes for
  // the counts that frame the proof and signature lists.
  const std::uint64_t proofs = proof_size(proof_field_count(type), tx.vout.size()) + 3;
  // Per input: its ring signature, and 32 bytes of pseudo-output commitment.
  // A CLSAG holds one scalar per ring member plus c1 and D; an MLSAG two
  // scalars per ring member plus cc.
  const std::uint64_t ring = first->key_offsets.size();
  const std::uint64_t signature =
      rct::is_rct_clsag(type) ? checked_add(checked_mul(32, ring), 64) : checked_add(checked_mul(64, ring), 32);
  const std::uint64_t inputs = checked_mul(tx.vin.size(), checked_add(32, signature));
  const std::uint64_t estimate = checked_add(checked_add(unprunable, proofs), inputs);
  return checked_add(estimate, get_transaction_weight_clawback(tx, rct::bulletproof_padded_amounts(tx.vout.size())));
}

std::uint64_t get_transaction_blob_size(const transaction& tx) {
  if (tx.blob_size_valid) return tx.blob_size;
  blobdata blob;
  write_binary_to_blob(tx, blob);
  tx.set_blob_size(blob.size());
  return blob.size();
}

bool get_tx_fee(const transaction& tx, std::uint64_t& fee) {
  if (tx.version > 1) {
    fee = tx.rct_signatures.txnFee;
    return true;
  }
  // The sums are taken as they come, wrapping past 2^64: a transaction whose
  // sums wrap is refused by the semantic checks as an overspend, which marks
  // its sender; refusing it here would report a low fee instead.
  std::uint64_t amount_in = 0;
  for (const txin_variant& in : tx.vin) {
    const txin_to_key* key_in = std::get_if<txin_to_key>(&in);
    if (!key_in) {
      MERROR("unexpected type id in transaction");
      return false;
    }
    amount_in += key_in->amount;
  }
  std::uint64_t amount_out = 0;
  for (const tx_out& out : tx.vout) amount_out += out.amount;
  if (amount_in < amount_out) {
    MERROR("transaction spend (" << amount_out << ") more than it has (" << amount_in << ")");
    return false;
  }
  fee = amount_in - amount_out;
  return true;
}

std::uint64_t get_tx_fee(const transaction& tx) {
  std::uint64_t fee = 0;
  return get_tx_fee(tx, fee) ? fee : 0;
}

}  // namespace nodara
