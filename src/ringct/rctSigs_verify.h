// Verification of whole RingCT signatures. The semantic half is what the transaction
// alone proves (sizes, the balance of commitments, the range proofs); the non-semantic
// half is the ring signatures, which need the rings and the signed message filled in
// from the chain first. Proof work runs as jobs on the process-wide compute pool; each
// call has its own waiter and waits for every job it submitted before it returns, on
// every path. Every verifier answers false for a failed or malformed signature and never
// lets an exception out.
#pragma once

#include <vector>

#include "ringct/rctTypes.h"

namespace rct {

// Full type (1). semantic: sizes and the Borromean proofs, one job per output;
// otherwise the one MLSAG over all inputs.
bool verRct(const rctSig& rv, bool semantic);

// Semantic half of simple types (2 to 6) as one batch: a structural pass over every
// signature first, then the balances, one job per Borromean proof, every Bulletproof+
// of the batch in one batch call and every Bulletproof in another. An empty batch is
// valid.
bool verRctSemanticsSimple(const std::vector<const rctSig*>& rvv);
bool verRctSemanticsSimple(const rctSig& rv);

// Non-semantic half of one simple-type signature: one MLSAG or CLSAG job per input over
// the message computed once. Refuses (false) a signature with fewer ring signatures
// than rings instead of reading past its lists.
bool verRctNonSemanticsSimple(const rctSig& rv);

}  // namespace rct
