// Transaction-level RingCT checks: every consensus rule that needs no outputs
// from the chain, for one transaction entering the pool or for all the
// transactions supplied with a block, with the RingCT semantics of all of them
// in one batch; and the ring-signature check of one simple-type transaction
// once its ring members are known, remembered in a verification cache.
//
// Every entry point answers bool and logs the reason of a failure; nothing
// here throws on its own, but errors of the callees (the transaction hash, the
// weight, reading an input of another kind than a key input) reach the caller.
#pragma once

#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/pool_supplement.h"
#include "nodara_core/rct_ver_cache.h"
#include "nodara_core/tx_verification_context.h"
#include "ringct/rctTypes.h"

namespace nodara {

// Size, version, weight, the core's and the chain's semantic checks, then the
// RingCT semantics. The first failing transaction ends the check with the
// context's flags naming the reason; a failed RingCT batch sets the failure
// and invalid-input flags without naming the transaction.
bool ver_non_input_consensus(const transaction& tx, tx_verification_context& tvc, std::uint8_t hf_version);
// The same over every transaction of the supplement. A supplement that passed
// at this hard-fork version passes again at once; a pass records the version.
bool ver_non_input_consensus(pool_supplement& ps, tx_verification_context& tvc, std::uint8_t hf_version);

// The semantic RingCT check of signatures of mixed types: full and simple
// Borromean ones one by one as met, every Bulletproof(+) one, which must carry
// one proof of 1 to 16 commitments, in one batch afterwards.
bool ver_mixed_rct_semantics(std::vector<const rct::rctSig*> rvv);

// The cache key of a transaction with its ring members: the fast hash of
// "txhash_and_mixring", the transaction hash, the ring count, then per ring its
// member count and every member's dest and mask (counts as varints).
crypto::hash rct_ver_cache_key(const transaction& tx, const rct::ctkeyM& rings);

// The ring signatures of a simple-type transaction (versions up to 2, types up
// to 6) over `rings`, one per input. Transactions of cached_type are looked up
// in the cache first (a hit needs no expansion: the signature is left as it
// was) and entered in it after a success; others are verified every time. The
// transaction's RingCT signature is expanded for the verification.
bool ver_rct_non_semantics_simple_cached(transaction& tx, const rct::ctkeyM& rings, rct_ver_cache_t& cache,
                                         std::uint8_t cached_type);

}  // namespace nodara
