// The Bulletproof batch verifiers the semantic check reaches. Bulletproof+ proofs are
// verified by their batch verifier; the verifier of the older Bulletproofs is not part
// of this library yet, and until it is, a signature that relies on such proofs is
// refused rather than accepted unchecked.
#include <atomic>

#include "misc_log_ex.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctSigs_verify.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

bool not_available() {
  MCERROR("ringct", "Bulletproof verification is not available");
  return false;
}

bool bulletproofs_not_available(const std::vector<const Bulletproof*>&) { return not_available(); }
bool bulletproofs_plus(const std::vector<const BulletproofPlus*>& proofs) { return bulletproof_plus_VERIFY(proofs); }

std::atomic<decltype(range_proof_verifiers::bulletproofs)> bp_verifier{bulletproofs_not_available};
std::atomic<decltype(range_proof_verifiers::bulletproofs_plus)> bpp_verifier{bulletproofs_plus};

}  // namespace

range_proof_verifiers get_range_proof_verifiers() { return {bp_verifier.load(), bpp_verifier.load()}; }

range_proof_verifiers set_range_proof_verifiers_for_test(const range_proof_verifiers& verifiers) {
  return {bp_verifier.exchange(verifiers.bulletproofs), bpp_verifier.exchange(verifiers.bulletproofs_plus)};
}

}  // namespace rct
