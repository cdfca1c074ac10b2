// The Bulletproof batch verifiers the semantic check reaches.
#include <atomic>

#include "ringct/bulletproofs.h"
#include "ringct/bulletproofs_plus.h"
#include "ringct/rctSigs_verify.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

namespace {

bool bulletproofs(const std::vector<const Bulletproof*>& proofs) { return bulletproof_VERIFY(proofs); }
bool bulletproofs_plus(const std::vector<const BulletproofPlus*>& proofs) { return bulletproof_plus_VERIFY(proofs); }

// The functions in use, starting with the real verifiers. Each pointer is atomic on its own but
// the pair is not, so a reader running alongside a change may get one old and one new.
std::atomic<decltype(range_proof_verifiers::bulletproofs)> bp_verifier{bulletproofs};
std::atomic<decltype(range_proof_verifiers::bulletproofs_plus)> bpp_verifier{bulletproofs_plus};

}  // namespace

range_proof_verifiers get_range_proof_verifiers() { return {bp_verifier.load(), bpp_verifier.load()}; }

// Returns the pair that was in place, so a test can restore it by passing the result back.
range_proof_verifiers set_range_proof_verifiers_for_test(const range_proof_verifiers& verifiers) {
  return {bp_verifier.exchange(verifiers.bulletproofs), bpp_verifier.exchange(verifiers.bulletproofs_plus)};
}

}  // namespace rct
