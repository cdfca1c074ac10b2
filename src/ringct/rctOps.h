// The arithmetic layer under every RingCT operation, on rct::key values: random scalars
// and points, multiplications by G, by the amount generator H, by any point and by 8,
// point sums and differences, Pedersen commitments, hashes to scalars and to points,
// the subgroup test and the encryption of output amounts.
//
// Contract shared by every operation:
// - Scalars enter unchanged unless the line says "a reduced": then the 32 bytes are
//   reduced modulo l first. Scalars are never validated; a scalar at or above l goes
//   unchanged into the multiplications that do not reduce (callers that take scalars
//   from outside check them first).
// - A point argument is decoded before any arithmetic, in the order the line gives. A
//   point that does not decode stops the operation before it writes any output: it is
//   logged at warning level in "ringct" as "ge_frombytes_vartime failed at <site>" and
//   std::runtime_error carries the same text. The site numbers tell the call sites
//   apart in logs; verifiers of untrusted data catch the exception and answer false.
// - Multiplications by G, H and a point are constant time in the scalar; the
//   _vartime-marked sums (addKeys2, addKeys3, addKeysTriple*) are variable time and only
//   see public values. Point additions and encodings take public points.
// - Secret temporaries made here (random scalars, reduced copies, hashes of shared
//   secrets) are wiped before return; those derived from a shared secret live in locked
//   pages. Secrets handed back to the caller are the caller's to wipe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <vector>

#include "crypto/crypto_ops.h"
#include "ringct/rctTypes.h"

namespace rct {

// --- constants (32-byte keys, byte 0 first) -------------------------------------------

// The zero scalar.
constexpr key zeroKey{};
// The encoding of the identity point, and the scalar 1.
constexpr key identityKey{{1}};
// The group order l = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr key groupOrderKey{{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                             0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10}};
// The base point G (y = 4/5, x even).
constexpr key G{{0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
                 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66}};
// The amount generator H = 8 * P, where P is the Keccak-256 hash of G's encoding read
// as a point encoding: nobody knows its discrete logarithm to G.
constexpr key H{{0x8b, 0x65, 0x59, 0x70, 0x15, 0x37, 0x99, 0xaf, 0x2a, 0xea, 0xdc,
                 0x9f, 0xf1, 0xad, 0xd0, 0xea, 0x6c, 0x72, 0x51, 0xd5, 0x41, 0x54,
                 0xcf, 0xa9, 0x2c, 0x17, 0x3a, 0x0d, 0xd3, 0x9c, 0x1f, 0x94}};
// 8^-1 mod l = (3l + 1) / 8, little-endian.
constexpr key invEightKey{{0x79, 0x2f, 0xdc, 0xe2, 0x29, 0xe5, 0x06, 0x61, 0xd0, 0xda, 0x1c,
                           0x7d, 0xb3, 0x9d, 0xd3, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}};

// H in extended coordinates (equal to the decoding of H), for constant-time
// multiplications by H without decoding it each time.
extern const ge_p3 H_p3;

// --- random values (from the process generator) ---------------------------------------

void skGen(key& sk);  // uniformly random scalar in [1, l)
key skGen();
keyV skvGen(std::size_t rows);  // rows random scalars; 0 rows: "0 keys requested"
key pkGen();                    // x*G for a fresh random x
void skpkGen(key& sk, key& pk); // random x and x*G
std::tuple<key, key> skpkGen(); // (secret, public)
// Bytes 0-7 of a fresh random scalar, little-endian, modulo upper_bound (at least 1).
kvl_amount random_amount(kvl_amount upper_bound);
// (secret, public): secret = {x1, x2} random; public = {x1*G, x2*G + amount*H}.
std::tuple<ctkey, ctkey> genCtKeyPair(kvl_amount amount);
// The same with a ready point bH in place of amount*H.
std::tuple<ctkey, ctkey> genCtKeyPair(const key& bH);

// --- scalar multiplications -----------------------------------------------------------

void scalarmultBase(key& aG, const key& a);  // a*G, a reduced; constant time
key scalarmultBase(const key& a);
key scalarmultH(const key& a);               // a*H, a not reduced; constant time
void scalarmultKey(key& aP, const key& P, const key& a);  // a*P, a not reduced; site 371
key scalarmultKey(const key& P, const key& a);            // site 380
key scalarmult8(const key& P);                            // 8*P; site 400
void scalarmult8(ge_p3& res, const key& P);               // site 415
// 8*P of each point, in order, the first that does not decode reported at site 415;
// their decodings share work (ge_frombytes_vartime_n).
std::vector<ge_p3> scalarmult8(const keyV& points);
// Each point decoded, the same way; the first that does not decode reported at 416.
std::vector<ge_p3> decodePoints(const keyV& points);
// True when A decodes and l*A is the identity (compared in constant time); an
// undecodable A is simply not in the subgroup (no log, no throw).
bool isInMainSubgroup(const key& A);

// --- point sums -----------------------------------------------------------------------

void addKeys(key& AB, const key& A, const key& B);  // A + B; decodes B (434), then A (435)
key addKeys(const key& A, const key& B);
// The sum of all points; the identity for none. Decodes the first (454) and each
// further point (457) once, adds in extended coordinates, encodes once.
key addKeys(const keyV& A);
// The identity plus each point in turn through addKeys (sites 434/435).
void sumPoints(key& sum, const keyV& A);
key addScaledBase(const key& a, const key& B);  // a*G + B (a reduced); a bad B reports 434
// a*G + b*B; variable time; decodes B (481).
void addKeys2(key& aGbB, const key& a, const key& b, const key& B);
// The table of odd multiples of B for the double and triple sums; decodes B (490).
void precomp(ge_dsmp rv, const key& B);
// B as a point, for the sums that take points; decodes B (491).
void keyToPoint(ge_p3& out, const key& B);
// a*A + b*B with B's table; variable time; decodes A (500).
void addKeys3(key& aAbB, const key& a, const key& A, const key& b, const ge_dsmp B);
// a*A + b*B with both tables; variable time; no decoding.
void addKeys3(key& aAbB, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B);
// a*G + b*B + c*C; variable time; no decoding.
void addKeysTripleBase(key& out, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp C);
// out1 = a*G + b*B + c*C and out2 = a*A2 + b*B2 + c*C2 over the same scalars (one CLSAG
// member's L and R), B, C and A2 given as points, B2 and C2 by their tables; the same keys
// as addKeysTripleBase and addKeysTriple, for less; variable time; no decoding.
void addKeysTriplePair(key& out1, key& out2, const key& a, const key& b, const key& c, const ge_p3& B,
                       const ge_p3& C, const ge_p3& A2, const ge_dsmp B2, const ge_dsmp C2);
// a*A + b*B + c*C; variable time; no decoding.
void addKeysTriple(key& out, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                   const ge_dsmp C);
void subKeys(key& AB, const key& A, const key& B);  // A - B; decodes B (536), then A (537)
// Plain byte comparison of public values (a scalar and the same scalar plus l differ).
bool equalKeys(const key& a, const key& b);

// --- commitments ----------------------------------------------------------------------

// C = mask*G + amount*H (through addKeys2 with B = H).
void commitAmount(key& C, const key& mask, kvl_amount amount);
key commitAmount(const key& mask, kvl_amount amount);
// G + amount*H: the commitment under the blinding scalar 1, from a table of the 173
// round amounts (0, d*10^k for d 1..9 and k 0..18, 10^19) when the amount is listed.
key zeroCommit(kvl_amount amount);
// Keccak-256("commitment_mask" || k) mod l: the blinding scalar of an output whose
// amount key is k.
key genCommitmentMask(const key& k);

// --- hashes (Keccak-256 with the original Keccak padding) -----------------------------

void fast_hash(key& hash, const void* data, std::size_t length);
void hash_to_scalar(key& hash, const void* data, std::size_t length);  // reduced mod l
void fast_hash(key& hash, const key& in);
key fast_hash(const key& in);
void hash_to_scalar(key& hash, const key& in);
key hash_to_scalar(const key& in);
key fast_hash(const keyV& keys);  // the keys' bytes in order; empty hashes ""
key hash_to_scalar(const keyV& keys);
key fast_hash(const ctkeyV& keys);  // dest then mask of each entry
key hash_to_scalar(const ctkeyV& keys);
key fast_hash(const key64& keys);  // 2048 bytes
key hash_to_scalar(const key64& keys);
key fast_hash128(const void* in);  // exactly 128 bytes
key hash_to_scalar128(const void* in);
// 8 * map(Keccak-256(k)) in extended coordinates: a point of the prime-order subgroup.
void hash_to_p3(ge_p3& hash8_p3, const key& k);

// --- amount encoding ------------------------------------------------------------------

// Encrypts an output's {mask, amount} under its amount key k, in place. compact (types
// 4 to 6): mask becomes zero and bytes 0-7 of amount are XORed with a pad derived from
// k; otherwise both are offset by scalars derived from k (modulo l).
void ecdhEncode(ecdhTuple& unmasked, const key& k, bool compact);
// The inverse. compact: mask is recomputed as genCommitmentMask(k).
void ecdhDecode(ecdhTuple& masked, const key& k, bool compact);

}  // namespace rct
