// Bulletproof(+) wrappers of construction. The masks come from the device so that the
// receiver, who knows only the amount key, can rebuild them; the prover in force turns
// amounts and masks into the proof.
#include "ringct/rctSigs_bulletproof_wrappers.h"

#include <atomic>
#include <cstddef>

#include "crypto/crypto_ops.h"
#include "device/device.h"
#include "log/misc_log_ex.h"
#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_failures.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Both proof kinds run through the same three templates and helpers. For a real proof, prove
// derives the masks, calls the prover loaded from an atomic pointer and hands the proof's V back
// as C. A placeholder skips device and prover and computes its commitments directly. The checks
// pass their proofs to the batch verifiers inside checked, where an exception becomes a plain
// false.
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

using sig_detail::fail;

// These two functions have exactly the signatures of the range_proof_provers members, so their
// addresses can initialise the atomics below.
Bulletproof bulletproof(const std::vector<std::uint64_t>& amounts, const keyV& masks) {
  return bulletproof_PROVE(amounts, masks);
}
BulletproofPlus bulletproof_plus(const std::vector<std::uint64_t>& amounts, const keyV& masks) {
  return bulletproof_plus_PROVE(amounts, masks);
}

// Each construction loads its pointer once per proof, so a swap takes effect from the next proof
// on. The two pointers are separate atomics and are not replaced as one unit.
std::atomic<decltype(range_proof_provers::bulletproof)> bp_prover{bulletproof};
std::atomic<decltype(range_proof_provers::bulletproof_plus)> bpp_prover{bulletproof_plus};

template <class Proof, class Prover>
Proof prove(keyV& C, keyV& masks, const std::vector<std::uint64_t>& amounts, lattis::span<const key> sk,
            hw::device& hwdev, Prover prover) {
  // Comes before the first write, so a mismatch leaves C and masks as they were; it also keeps
  // sk[i] in range.
  if (amounts.size() != sk.size()) fail("Invalid amounts/sk sizes");
  // prove_group passes a list that already has this size and sits in locked memory. The resize is
  // then a no-op; a different count could move the secrets out of the locked buffer.
  masks.resize(amounts.size());
  for (std::size_t i = 0; i < amounts.size(); ++i) masks[i] = hwdev.genCommitmentMask(sk[i]);
  Proof proof = prover(amounts, masks);
  // Construction reads C[j] for each amount of the group, so a V of another length has to stop
  // here. The masks are already filled at this point.
  if (proof.V.size() != amounts.size()) fail("V does not have the expected size");
  C = proof.V;
  return proof;
}

// C[i] = (G + amounts[i]*H)/8 = 1/8*G + (amounts[i]/8)*H, masks[i] = 1.
void placeholder_commitments(const std::vector<std::uint64_t>& amounts, keyV& C, keyV& masks) {
  C.resize(amounts.size());
  masks.resize(amounts.size());
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    // The encoding of the identity point is the byte 1 followed by zeros, which read as a scalar
    // is 1.
    masks[i] = identityKey;
    const key v = amountToKey(amounts[i]);
    key w;
    // The division is modulo the group order, so it works for amounts that are not multiples of 8.
    // For amount 16, w is 2 and C[i] is 1/8*G + 2*H; the scalarmult8 in prove_group turns that
    // into G + 16*H.
    sc_mul(w.bytes, v.bytes, invEightKey.bytes);
    addKeys2(C[i], invEightKey, w, H);
  }
}

template <class Checker, class Arg>
bool checked(Checker checker, const Arg& proofs) {
  try {
    return checker(proofs);
  } catch (...) {
    return false;
  }
}

}  // namespace

Bulletproof proveRangeBulletproof(keyV& C, keyV& masks, const std::vector<std::uint64_t>& amounts,
                                  lattis::span<const key> sk, hw::device& hwdev) {
  return prove<Bulletproof>(C, masks, amounts, sk, hwdev, bp_prover.load());
}

BulletproofPlus proveRangeBulletproofPlus(keyV& C, keyV& masks, const std::vector<std::uint64_t>& amounts,
                                          lattis::span<const key> sk, hw::device& hwdev) {
  return prove<BulletproofPlus>(C, masks, amounts, sk, hwdev, bpp_prover.load());
}

Bulletproof placeholderBulletproof(const std::vector<std::uint64_t>& amounts, keyV& C, keyV& masks) {
  placeholder_commitments(amounts, C, masks);
  // One amount gives 6 entries each for L and R, three amounts give 6 + 2 = 8, so the placeholder
  // has the shape of a real proof.
  const keyV rounds(bulletproof_rounds(amounts.size()), identityKey);
  const key& I = identityKey;
  return Bulletproof(keyV(amounts.size(), I), I, I, I, I, I, I, rounds, rounds, I, I, I);
}

BulletproofPlus placeholderBulletproofPlus(const std::vector<std::uint64_t>& amounts, keyV& C, keyV& masks) {
  placeholder_commitments(amounts, C, masks);
  const keyV rounds(bulletproof_rounds(amounts.size()), identityKey);
  const key& I = identityKey;
  return BulletproofPlus(keyV(amounts.size(), I), I, I, I, I, I, I, rounds, rounds);
}

bool checkBulletproof(const Bulletproof& proof) { return checkBulletproof(std::vector<const Bulletproof*>{&proof}); }

bool checkBulletproof(const std::vector<const Bulletproof*>& proofs) {
  return checked([](const std::vector<const Bulletproof*>& p) { return bulletproof_VERIFY(p); }, proofs);
}

bool checkBulletproofPlus(const BulletproofPlus& proof) {
  return checkBulletproofPlus(std::vector<const BulletproofPlus*>{&proof});
}

bool checkBulletproofPlus(const std::vector<const BulletproofPlus*>& proofs) {
  return checked([](const std::vector<const BulletproofPlus*>& p) { return bulletproof_plus_VERIFY(p); }, proofs);
}

range_proof_provers get_range_proof_provers() { return {bp_prover.load(), bpp_prover.load()}; }

// Passing the returned pair to a second call restores the earlier provers.
range_proof_provers set_range_proof_provers_for_test(const range_proof_provers& provers) {
  return {bp_prover.exchange(provers.bulletproof), bpp_prover.exchange(provers.bulletproof_plus)};
}

}  // namespace rct
