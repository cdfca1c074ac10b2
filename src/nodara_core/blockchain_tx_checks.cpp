/*
 * Judges a transaction's outputs by fork version and rebuilds the parts of its RingCT signature
 * that can be derived from the transaction and its rings. The two steps are independent and keep
 * no state: the first only reads the transaction and reports through the verification context, the
 * second writes into the transaction itself. Signature checks such as the full-type one rely on
 * the second having run first.
 */
#include "nodara_core/blockchain_tx_checks.h"

#include <variant>

#include "misc_log_ex.h"
#include "nodara_basic/tx_checks.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {
// Bulletproofs replaced the Borromean range proofs at this hard-fork version.
constexpr std::uint8_t bulletproofs_from_version = 8;

rct::key key_image_of(const txin_variant& in) {
  // Only key inputs carry a key image; any other kind throws the variant
  // access error to the caller, as reading the input would.
  return rct::ki2rct(std::get<txin_to_key>(in).k_image);
}
}  // namespace

bool Blockchain::check_tx_outputs(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version) {
  if (!check_output_types(tx, hf_version)) {
    tvc.m_verification_failed = tvc.m_invalid_output = true;
    return false;
  }
  if (tx.version >= 2 && hf_version < bulletproofs_from_version &&
      (rct::is_rct_bulletproof(tx.rct_signatures.type) || rct::is_rct_bulletproof_plus(tx.rct_signatures.type))) {
    // The cast makes the 8-bit version print as a number, not as a character.
    MERROR("Bulletproofs are not allowed before v" << unsigned(bulletproofs_from_version));
    tvc.m_verification_failed = tvc.m_invalid_output = true;
    return false;
  }
  return true;
}

bool Blockchain::expand_transaction_2(transaction& tx, const crypto::hash& tx_prefix_hash,
                                      const rct::ctkeyM& pubkeys) {
  if (tx.version != 2) {
    MERROR("Transaction version is not 2");
    return false;
  }
  rct::rctSig& rv = tx.rct_signatures;
  // Written before the checks below, so a false return can leave the signature partly filled.
  rv.message = rct::hash2rct(tx_prefix_hash);
  if (pubkeys.empty() || pubkeys[0].empty()) {
    MERROR("empty pubkeys");
    return false;
  }
  if (rv.type == rct::RctFull) {
    // Member-major: mixRing[member][input]; every ring needs the first ring's size.
    const std::size_t members = pubkeys[0].size();
    // The copy below indexes each ring up to the first ring's size, so a shorter ring would be
    // read past its end.
    for (const rct::ctkeyV& ring : pubkeys) {
      if (ring.size() != members) {
        MERROR("More inputs that first ring");
        return false;
      }
    }
    // Two inputs with rings of 11 give 11 rows of 2; pubkeys[1][4] lands in mixRing[4][1].
    rv.mixRing.assign(members, rct::ctkeyV(pubkeys.size()));
    for (std::size_t n = 0; n < pubkeys.size(); ++n)
      for (std::size_t m = 0; m < members; ++m) rv.mixRing[m][n] = pubkeys[n][m];
  } else if (rct::is_rct_simple(rv.type)) {
    rv.mixRing = pubkeys;
  } else {
    MERROR("Unsupported rct tx type: " << unsigned(rv.type));
    return false;
  }

  if (rv.type == rct::RctFull) {
    // One MG covers the whole transaction here, so its II holds an image per input.
    if (rv.p.MGs.size() != 1) {
      MERROR("Bad MGs size");
      return false;
    }
    rct::keyV& images = rv.p.MGs[0].II;
    images.resize(tx.vin.size());
    for (std::size_t n = 0; n < tx.vin.size(); ++n) images[n] = key_image_of(tx.vin[n]);
  } else if (rct::is_rct_clsag(rv.type)) {
    if (rv.p.CLSAGs.size() != tx.vin.size()) {
      MERROR("Bad CLSAGs size");
      return false;
    }
    for (std::size_t n = 0; n < tx.vin.size(); ++n) rv.p.CLSAGs[n].I = key_image_of(tx.vin[n]);
  } else {
    // Here each input has its own MG, holding a single image; equal counts keep the indexing below
    // in range.
    if (rv.p.MGs.size() != tx.vin.size()) {
      MERROR("Bad MGs size");
      return false;
    }
    for (std::size_t n = 0; n < tx.vin.size(); ++n) rv.p.MGs[n].II.assign(1, key_image_of(tx.vin[n]));
  }
  return true;
}

}  // namespace nodara
