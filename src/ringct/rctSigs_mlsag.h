// MLSAG: the linkable ring signature of the older RingCT types. One signature covers a
// matrix of public keys, pk[column][row], one column per ring member; the signer knows
// the secret of every row of one column. The first dsRows rows carry a key image each
// (x*Hp(P), which links every signature made with the same secret); the other rows only
// prove knowledge of a discrete logarithm to G.
//
// The full type signs one matrix for a whole transaction: a row per input holding the
// members' destination keys, and a last row holding, per member, the sum of its input
// commitments minus every output commitment and the fee commitment, so the signature
// also proves that inputs and outputs balance. The simple types sign one two-row matrix
// per input: the destination key, and the member's commitment minus the pseudo output.
//
// Signing draws fresh nonces, keeps them in locked memory and wipes them on every exit.
// Verification is variable time over public data only. The verifiers answer false for
// every malformed signature, including keys that are not curve points; they never throw.
// The signers here compute the secret steps in process; MLSAG_Gen, proveRctMG and proveRctMGSimple over a
// key device (the same arguments followed by the device) are in rctSigs_signing.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ringct/rctTypes.h"

namespace rct {

// Signs message over pk with the secrets xx of column index (pk[index][j] = xx[j]*G).
// Throws std::runtime_error (after an error log in "ringct") on a ring of one column,
// an index out of range, an empty or ragged matrix, or xx/dsRows sizes that do not fit.
mgSig MLSAG_Gen(const key& message, const keyM& pk, const keyV& xx, std::uint32_t index, std::size_t dsRows);

// True when rv is a valid signature of message over pk with dsRows key-image rows.
bool MLSAG_Ver(const key& message, const keyM& pk, const mgSig& rv, std::size_t dsRows);

// Full type. pubs[member][input]: dest = destination key, mask = commitment. inSk per
// input: dest = secret key, mask = commitment mask. outSk[k].mask and outPk[k].mask:
// the output masks and commitments. txnFeeKey = fee*H. Signs at member index.
mgSig proveRctMG(const key& message, const ctkeyM& pubs, const ctkeyV& inSk, const ctkeyV& outSk,
                 const ctkeyV& outPk, std::uint32_t index, const key& txnFeeKey);

// Simple types: one input's ring pubs, its secrets inSk, the pseudo output Cout and its
// mask a. Signs at member index.
mgSig proveRctMGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                       std::uint32_t index);

// The verifiers of the two forms above.
bool verRctMG(const mgSig& mg, const ctkeyM& pubs, const ctkeyV& outPk, const key& txnFeeKey, const key& message);
bool verRctMGSimple(const key& message, const mgSig& mg, const ctkeyV& pubs, const key& C);

}  // namespace rct
