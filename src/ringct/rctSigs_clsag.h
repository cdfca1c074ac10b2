// CLSAG: the linkable ring signature of the later RingCT types, one per input. Member i
// brings a destination key P[i] and a commitment C[i]; with the input's pseudo output O
// and Z[i] = C[i] - O, the signer proves at its index l that it knows p with P[l] = p*G
// and z with Z[l] = z*G. Two aggregation coefficients fold both statements into one
// ring, so the signature holds one response per member, the challenge entering member 0
// (c1), the key image I = p*Hp(P[l]) and the auxiliary image z*Hp(P[l]) stored divided
// by 8 (D). A ring of one member is valid.
//
// Signing keeps its nonce and combined secrets in locked memory and wipes them on every
// exit. Verification is variable time over public data; it answers false for every
// malformed signature and never throws.
// The signers here compute the secret steps in process; CLSAG_Gen and proveRctCLSAGSimple over a
// key device (the same arguments followed by the device) are in rctSigs_signing.h.
#pragma once

#include <cstdint>

#include "ringct/rctTypes.h"

namespace rct {

// Signs message. Z[i] = C[i] - O are the commitment differences, C the members'
// commitments, O the pseudo output; p and z the secrets of member l. Throws
// std::runtime_error (after an error log in "ringct") when Z or C differ in length from
// P ("Signing and commitment key vector sizes must match!") or l is not below the ring
// size ("Signing index out of range!").
clsag CLSAG_Gen(const key& message, const keyV& P, const key& p, const keyV& Z, const key& z, const keyV& C,
                const key& O, std::uint32_t l);

// One input: ring pubs (dest = P, mask = C), secrets inSk (dest = p, mask = the input
// commitment's mask), pseudo output Cout with mask a. Throws "Empty pubs" on no ring.
clsag proveRctCLSAGSimple(const key& message, const ctkeyV& pubs, const ctkey& inSk, const key& a, const key& Cout,
                          std::uint32_t index);

// True when sig is a valid signature of message over pubs with pseudo output C_offset.
bool verRctCLSAGSimple(const key& message, const clsag& sig, const ctkeyV& pubs, const key& C_offset);

}  // namespace rct
