// Borromean range proofs: a proof that a Pedersen commitment C hides an amount below
// 2^64. The amount is split into its 64 bits; bit i gets a commitment Ci[i] to 0 or to
// 2^i (the Ci add up to C), and a Borromean ring signature over 64 two-member rings
// {Ci[i], Ci[i] - 2^i*H} proves for every bit that the signer knows the blinding scalar
// of one of the two members, without saying which. A proof is always 193 keys: 64 bit
// commitments and 129 scalars.
//
// The prover keeps the bit masks and nonces in locked memory and wipes them on every
// exit. The verifiers work over public data in variable time, answer false for every
// malformed proof and never throw.
#pragma once

#include "crypto/crypto_ops.h"
#include "ringct/rctTypes.h"

namespace rct {

// Entry i is 2^i*H (entry 0 is H), as encoded points.
extern const key64 powersOfTwoH;

// Signs the 64 rings {P1[i], P2[i]}; the signer knows x[i] with x[i]*G = P1[i] when
// known[i] is 0 and x[i]*G = P2[i] otherwise.
boroSig genBorromean(const key64& x, const key64& P1, const key64& P2, const amountBits& known);

// True when sig is a Borromean signature over the rings. The first form decodes the
// keys ("point conv failed" in "verify" and false for one that is not a point; P1[i]
// before P2[i]); the second takes them decoded.
bool verifyBorromean(const boroSig& sig, const key64& P1, const key64& P2);
bool verifyBorromean(const boroSig& sig, const ge_p3 P1[64], const ge_p3 P2[64]);

// A proof for amount; C receives the commitment mask*G + amount*H and mask its blinding
// scalar (the sum of the 64 bit masks), both for the caller's output.
rangeSig proveRangeBorromean(key& C, key& mask, kvl_amount amount);

// True when proof shows that C commits to an amount below 2^64.
bool verRange(const key& C, const rangeSig& proof);

}  // namespace rct
