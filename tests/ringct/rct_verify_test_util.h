// Whole RingCT signatures for the verification and message tests, assembled from the
// ring signers and range provers: every input has its own ring with the real member at
// a chosen index, amounts balance with the fee, and the ring signatures sign the
// message of the finished signature. Bulletproof types carry real proofs of their
// outputs' amounts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_borromean.h"
#include "ringct/rctSigs_clsag.h"
#include "ringct/rctSigs_message.h"
#include "ringct/rctSigs_mlsag.h"
#include "ringct/rctSigs_verify.h"
#include "ringct/rct_sigs_test_util.h"

namespace rct_test {

struct signature_spec {
  std::uint8_t type;
  std::vector<kvl_amount> inputs;
  std::vector<kvl_amount> outputs;
  kvl_amount fee;
  std::size_t ring_size;
};

// A signature with the amount secrets its outputs were encrypted to.
struct built_signature {
  rct::rctSig rv;
  rct::keyV output_secrets;
};

inline rct::key sc_sum(const rct::keyV& xs) {
  rct::key total = rct::zeroKey;
  for (const rct::key& x : xs) sc_add(total.bytes, total.bytes, x.bytes);
  return total;
}

inline rct::key sc_minus(const rct::key& a, const rct::key& b) {
  rct::key out;
  sc_sub(out.bytes, a.bytes, b.bytes);
  return out;
}

inline bool compact_amounts(std::uint8_t type) {
  return type == rct::RctBulletproofCompact || type == rct::RctClsag || type == rct::RctBulletproofPlus;
}

// Outputs: commitments, range proofs of the type's kind, encrypted amounts; returns the
// output masks.
inline rct::keyV add_outputs(built_signature& s, const signature_spec& spec) {
  rct::rctSig& rv = s.rv;
  rct::keyV masks;
  for (kvl_amount amount : spec.outputs) {
    const rct::key secret = rct::skGen();
    s.output_secrets.push_back(secret);
    rct::key C, mask;
    if (rct::is_rct_borromean(spec.type)) {
      rv.p.rangeSigs.push_back(rct::proveRangeBorromean(C, mask, amount));
    } else {
      // The compact encoding carries no mask: the owner derives it from the secret.
      mask = compact_amounts(spec.type) ? rct::genCommitmentMask(secret) : rct::skGen();
      C = rct::commitAmount(mask, amount);
    }
    masks.push_back(mask);
    rv.outPk.push_back({rct::pkGen(), C});
    rct::ecdhTuple tuple{mask, rct::amountToKey(amount)};
    rct::ecdhEncode(tuple, secret, compact_amounts(spec.type));
    rv.ecdhInfo.push_back(tuple);
  }
  if (rct::is_rct_bulletproof(spec.type)) rv.p.bulletproofs.push_back(rct::bulletproof_PROVE(spec.outputs, masks));
  if (rct::is_rct_bulletproof_plus(spec.type))
    rv.p.bulletproofs_plus.push_back(rct::bulletproof_plus_PROVE(spec.outputs, masks));
  return masks;
}

// Types 2 to 6. The real member of input i sits at index (i + 1) % ring_size.
inline built_signature build_simple(const signature_spec& spec) {
  built_signature s;
  rct::rctSig& rv = s.rv;
  rv.type = spec.type;
  rv.txnFee = spec.fee;
  rv.message = rct::skGen();
  const rct::keyV out_masks = add_outputs(s, spec);

  std::vector<ring_case> rings;
  rct::keyV pseudo_masks;
  for (std::size_t i = 0; i < spec.inputs.size(); ++i) {
    rings.emplace_back(spec.ring_size, static_cast<std::uint32_t>((i + 1) % spec.ring_size), spec.inputs[i]);
    pseudo_masks.push_back(rings.back().a);
  }
  // The last pseudo output's mask makes the masks balance.
  pseudo_masks.pop_back();
  rings.back().a = sc_minus(sc_sum(out_masks), sc_sum(pseudo_masks));
  rings.back().pseudo = rct::commitAmount(rings.back().a, spec.inputs.back());

  rct::keyV& pseudo = spec.type == rct::RctSimple ? rv.pseudoOuts : rv.p.pseudoOuts;
  for (const ring_case& r : rings) {
    rv.mixRing.push_back(r.pubs);
    pseudo.push_back(r.pseudo);
  }
  const rct::key message = rct::get_pre_mlsag_hash(rv);
  for (const ring_case& r : rings) {
    if (rct::is_rct_clsag(spec.type))
      rv.p.CLSAGs.push_back(rct::proveRctCLSAGSimple(message, r.pubs, r.in_sk, r.a, r.pseudo, r.index));
    else
      rv.p.MGs.push_back(rct::proveRctMGSimple(message, r.pubs, r.in_sk, r.a, r.pseudo, r.index));
  }
  return s;
}

// Type 1: mixRing[member][input], the real members all at index 1.
inline built_signature build_full(const signature_spec& spec) {
  built_signature s;
  rct::rctSig& rv = s.rv;
  rv.type = rct::RctFull;
  rv.txnFee = spec.fee;
  rv.message = rct::skGen();
  const rct::keyV out_masks = add_outputs(s, spec);
  const std::uint32_t index = 1;
  rv.mixRing.assign(spec.ring_size, rct::ctkeyV(spec.inputs.size()));
  rct::ctkeyV in_sk(spec.inputs.size());
  for (std::size_t member = 0; member < spec.ring_size; ++member)
    for (std::size_t i = 0; i < spec.inputs.size(); ++i) rv.mixRing[member][i] = {rct::pkGen(), rct::pkGen()};
  for (std::size_t i = 0; i < spec.inputs.size(); ++i) {
    rct::skpkGen(in_sk[i].dest, rv.mixRing[index][i].dest);
    in_sk[i].mask = rct::skGen();
    rv.mixRing[index][i].mask = rct::commitAmount(in_sk[i].mask, spec.inputs[i]);
  }
  rct::ctkeyV out_sk(out_masks.size());
  for (std::size_t k = 0; k < out_masks.size(); ++k) out_sk[k].mask = out_masks[k];
  const rct::key message = rct::get_pre_mlsag_hash(rv);
  rv.p.MGs.push_back(rct::proveRctMG(message, rv.mixRing, in_sk, out_sk, rv.outPk, index,
                                     rct::scalarmultH(rct::amountToKey(spec.fee))));
  return s;
}

inline built_signature build(const signature_spec& spec) {
  return spec.type == rct::RctFull ? build_full(spec) : build_simple(spec);
}

}  // namespace rct_test
