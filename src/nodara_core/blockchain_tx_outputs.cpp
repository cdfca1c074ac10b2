// The chain's checks of one transaction that need no chain data: which output
// amounts, range-proof kinds, RingCT types and output kinds each hard-fork
// version allows; and the filling of a RingCT signature with what the wire
// format leaves out (message, rings, key images), which every ring-signature
// check needs first.
#include <cstring>

#include "common/perf_timer.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/money_format.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {

// The fork versions from which the output rules change.
// Outputs of version-1 transactions are decomposed amounts.
constexpr std::uint8_t DECOMPOSED_OUTPUTS_VERSION = 2;
// RingCT outputs carry no clear amount.
constexpr std::uint8_t HIDDEN_AMOUNTS_VERSION = 3;
// Bulletproofs are allowed.
constexpr std::uint8_t BULLETPROOF_VERSION = 8;
// Borromean range proofs are refused.
constexpr std::uint8_t NO_BORROMEAN_VERSION = 9;
// The compact bulletproof type is allowed.
constexpr std::uint8_t COMPACT_BULLETPROOF_VERSION = 10;
// The first bulletproof type is refused.
constexpr std::uint8_t NO_FULL_BULLETPROOF_VERSION = 11;
// CLSAG signatures are allowed.
constexpr std::uint8_t CLSAG_VERSION = 13;
// Types older than CLSAG are refused.
constexpr std::uint8_t CLSAG_ONLY_VERSION = 14;
// Bulletproofs plus are allowed.
constexpr std::uint8_t BULLETPROOF_PLUS_VERSION = 15;
// Bulletproofs other than plus are refused.
constexpr std::uint8_t BULLETPROOF_PLUS_ONLY_VERSION = 16;

// Transactions that were mined with an old RingCT type after version 14
// refused it, and that every node keeps accepting. This network has none.
const char* const grandfathered_tx_ids[] = {nullptr};
constexpr std::size_t grandfathered_tx_count = 0;

bool is_grandfathered(const transaction& tx) {
  if (grandfathered_tx_count == 0) return false;
  const crypto::hash id = get_transaction_hash(tx);
  for (std::size_t i = 0; i < grandfathered_tx_count; ++i) {
    crypto::hash listed;
    const std::string text = grandfathered_tx_ids[i];
    if (lattis::hex::decode_to_buffer(&listed, sizeof(listed), text.data(), text.size()) && listed == id) return true;
  }
  return false;
}

bool refuse_output(tx_verification_context& tvc) {
  tvc.m_invalid_output = true;
  return false;
}

rct::key key_image_of(const txin_variant& in) { return rct::ki2rct(std::get<txin_to_key>(in).k_image); }

}  // namespace

bool Blockchain::check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf) {
  MTRACE("Blockchain::check_tx_outputs");
  const rct::rctSig& rv = tx.rct_signatures;
  if (hf >= DECOMPOSED_OUTPUTS_VERSION && tx.version == 1) {
    for (const tx_out& o : tx.vout)
      if (!is_valid_decomposed_amount(o.amount)) return refuse_output(tvc);
  }
  if (tx.version < 2) return check_output_types(tx, hf) || refuse_output(tvc);

  if (hf >= HIDDEN_AMOUNTS_VERSION) {
    for (const tx_out& o : tx.vout)
      if (o.amount != 0) return refuse_output(tvc);
  }
  if (hf < BULLETPROOF_VERSION && (rct::is_rct_bulletproof(rv.type) || !rv.p.bulletproofs.empty())) {
    MCERROR("verify", "Bulletproofs are not allowed before v8");
    return refuse_output(tvc);
  }
  if (hf >= NO_BORROMEAN_VERSION && rct::is_rct_borromean(rv.type)) {
    MCERROR("verify", "Borromean range proofs are not allowed after v8");
    return refuse_output(tvc);
  }
  if (hf < COMPACT_BULLETPROOF_VERSION && rv.type == rct::RctBulletproofCompact) {
    MCERROR("verify", "Ringct type " << unsigned(rct::RctBulletproofCompact) << " is not allowed before v"
                                     << unsigned(COMPACT_BULLETPROOF_VERSION));
    return refuse_output(tvc);
  }
  if (hf >= NO_FULL_BULLETPROOF_VERSION && rv.type == rct::RctBulletproof) {
    MCERROR("verify", "Ringct type " << unsigned(rct::RctBulletproof) << " is not allowed from v"
                                     << unsigned(NO_FULL_BULLETPROOF_VERSION));
    return refuse_output(tvc);
  }
  if (hf < CLSAG_VERSION && rv.type == rct::RctClsag) {
    MCERROR("verify", "Ringct type " << unsigned(rct::RctClsag) << " is not allowed before v"
                                     << unsigned(CLSAG_VERSION));
    return refuse_output(tvc);
  }
  if (hf >= CLSAG_ONLY_VERSION && rv.type < rct::RctClsag) {
    if (is_grandfathered(tx)) {
      MDEBUG("Grandfathering nodara::get_transaction_hash(tx) in");
    } else {
      MCERROR("verify", "Ringct type " << unsigned(rv.type) << " is not allowed from v"
                                       << unsigned(CLSAG_ONLY_VERSION));
      return refuse_output(tvc);
    }
  }
  if (hf < BULLETPROOF_PLUS_VERSION && (rv.type == rct::RctBulletproofPlus || !rv.p.bulletproofs_plus.empty())) {
    MCERROR("verify", "Bulletproofs plus are not allowed before v" << "15");
    return refuse_output(tvc);
  } else if (hf >= BULLETPROOF_PLUS_ONLY_VERSION && rct::is_rct_bulletproof(rv.type)) {
    MCERROR("verify", "Bulletproof range proofs are not allowed after v" << "15");
    return refuse_output(tvc);
  }
  if (!check_output_types(tx, hf)) return refuse_output(tvc);
  return true;
}

bool Blockchain::expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                      const std::vector<std::vector<rct::ctkey>>& pubkeys) {
  PERF_TIMER_UNIT(expand_transaction_2, 1000000);
  if (tx.version != 2) {
    MERROR("Transaction version is not 2");
    return false;
  }
  rct::rctSig& rv = tx.rct_signatures;
  rv.message = rct::hash2rct(tx_prefix_hash);

  if (rv.type == rct::RctFull) {
    if (pubkeys.empty() || pubkeys[0].empty()) {
      MERROR("empty pubkeys");
      return false;
    }
    // One row per ring position, one column per input. A shorter ring leaves
    // its rows short; the input checks refuse such a shape.
    const std::size_t members = pubkeys[0].size();
    rv.mixRing.resize(members);
    for (rct::ctkeyV& row : rv.mixRing) row.clear();
    for (const std::vector<rct::ctkey>& ring : pubkeys) {
      if (ring.size() > members) {
        MERROR("More inputs that first ring");
        return false;
      }
      for (std::size_t m = 0; m < ring.size(); ++m) rv.mixRing[m].push_back(ring[m]);
    }
  } else if (rct::is_rct_simple(rv.type)) {
    if (pubkeys.empty() || pubkeys[0].empty()) {
      MERROR("empty pubkeys");
      return false;
    }
    rv.mixRing.resize(pubkeys.size());
    for (std::size_t n = 0; n < pubkeys.size(); ++n) rv.mixRing[n] = pubkeys[n];
  } else {
    MERROR("Unsupported rct tx type: " << unsigned(rv.type));
    return false;
  }

  // The prunable part is absent from a pruned transaction: no key images to fill.
  if (tx.pruned) return true;

  if (rv.type == rct::RctFull) {
    rv.p.MGs.resize(1);
    rv.p.MGs[0].II.resize(tx.vin.size());
    for (std::size_t n = 0; n < tx.vin.size(); ++n) rv.p.MGs[0].II[n] = key_image_of(tx.vin[n]);
  } else if (rv.type == rct::RctSimple || rv.type == rct::RctBulletproof || rv.type == rct::RctBulletproofCompact) {
    if (rv.p.MGs.size() != tx.vin.size()) {
      MERROR("Bad MGs size");
      return false;
    }
    for (std::size_t n = 0; n < tx.vin.size(); ++n) {
      rv.p.MGs[n].II.resize(1);
      rv.p.MGs[n].II[0] = key_image_of(tx.vin[n]);
    }
  } else if (rct::is_rct_clsag(rv.type)) {
    if (rv.p.CLSAGs.size() != tx.vin.size()) {
      MERROR("Bad CLSAGs size");
      return false;
    }
    for (std::size_t n = 0; n < tx.vin.size(); ++n) rv.p.CLSAGs[n].I = key_image_of(tx.vin[n]);
  } else {
    MERROR("Unsupported rct tx type: " << unsigned(rv.type));
    return false;
  }
  return true;
}

}  // namespace nodara
