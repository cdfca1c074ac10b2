// The in-memory model of the confidential part of a transaction: 32-byte keys and
// their vectors, commitment pairs, encrypted amounts, the ring signatures and range
// proofs of every RingCT generation, the two halves of a RingCT signature, the type
// numbers with their predicates, construction settings, the amount counts of
// Bulletproof(+) proofs and the conversions between amounts, keys and bit arrays.
//
// Every type is a plain value: copyable, no virtual operations, no hidden state. A key
// says nothing about whether it holds a point or a scalar; the arithmetic on keys lives
// in rctOps.h. Several members (the message, the rings, key images, the proofs' V and
// the outputs' dest) are not carried on the wire and are filled in from the rest of the
// transaction after parsing or during construction.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/hash.h"

// An amount in picokav, the smallest unit (10^12 picokav make one kavrel).
typedef std::uint64_t kvl_amount;

namespace rct {

// 32 raw bytes: an encoded curve point or a little-endian scalar.
struct key {
  unsigned char bytes[32];

  unsigned char& operator[](std::size_t i) { return bytes[i]; }
  const unsigned char& operator[](std::size_t i) const { return bytes[i]; }
};
static_assert(sizeof(key) == 32, "a key is exactly its 32 bytes");

// All 32 bytes compared in constant time (a key may hold a secret scalar). The plain
// byte comparison for public values is rct::equalKeys (rctOps.h).
bool operator==(const key& a, const key& b);
inline bool operator!=(const key& a, const key& b) { return !(a == b); }

// Written to a text stream as "<" 64 hex digits ">", like the other 32-byte values.
std::ostream& operator<<(std::ostream& out, const key& k);

typedef std::vector<key> keyV;   // a vector of keys
typedef std::vector<keyV> keyM;  // a matrix of keys; rows are the outer vector

// One key per bit of a 64-bit amount.
typedef std::array<key, 64> key64;
constexpr const char* key64_type_name = "key64 (rct::key[64])";

// Entry i is bit i of an amount (least significant first), 0 or 1.
typedef std::array<std::uint32_t, 64> amountBits;

// A commitment pair. Public form: dest = the output's one-time key, mask = the Pedersen
// commitment x*G + a*H. Secret form: dest = the output's secret key, mask = x.
struct ctkey {
  key dest;
  key mask;
};
typedef std::vector<ctkey> ctkeyV;
// The mix ring. For RctFull the outer vector has one entry per ring member, each
// holding one ctkey per input; for the later types one entry per input, each that
// input's ring.
typedef std::vector<ctkeyV> ctkeyM;

// The encrypted amount record of one output (encoded and decoded in rctOps.h).
struct ecdhTuple {
  key mask;    // the blinding scalar; zero in the compact encoding
  key amount;  // the amount as a key; in the compact encoding only bytes 0-7 matter
};

// Borromean signature.
struct boroSig {
  key64 s0;
  key64 s1;
  key ee;
};

// Borromean range proof of one amount: the signature and the 64 bit commitments.
struct rangeSig {
  boroSig asig;
  key64 Ci;
};

// MLSAG: responses (one row per ring member), first challenge, key images.
struct mgSig {
  keyM ss;
  key cc;
  keyV II;
};

// CLSAG: one response per ring member, first challenge, signing key image and the
// commitment key image stored divided by 8.
struct clsag {
  keyV s;
  key c1;
  key I;
  key D;
};

// Bulletproof range proof; V holds the covered commitments multiplied by 1/8.
struct Bulletproof {
  keyV V;
  key A, S, T1, T2;
  key taux, mu;
  keyV L, R;
  key a, b, t;

  Bulletproof() : A(), S(), T1(), T2(), taux(), mu(), a(), b(), t() {}
  Bulletproof(const keyV& V, const key& A, const key& S, const key& T1, const key& T2, const key& taux,
              const key& mu, const keyV& L, const keyV& R, const key& a, const key& b, const key& t)
      : V(V), A(A), S(S), T1(T1), T2(T2), taux(taux), mu(mu), L(L), R(R), a(a), b(b), t(t) {}
};

// Bulletproof+ range proof; V as in Bulletproof.
struct BulletproofPlus {
  keyV V;
  key A, A1, B;
  key r1, s1, d1;
  keyV L, R;

  BulletproofPlus() : A(), A1(), B(), r1(), s1(), d1() {}
  BulletproofPlus(const keyV& V, const key& A, const key& A1, const key& B, const key& r1, const key& s1,
                  const key& d1, const keyV& L, const keyV& R)
      : V(V), A(A), A1(A1), B(B), r1(r1), s1(s1), d1(d1), L(L), R(R) {}
};

// RingCT type numbers: the value of rctSigBase::type. 7 and above are not RingCT types.
enum : std::uint8_t {
  RctNone = 0,
  RctFull = 1,                // one MLSAG over all inputs, Borromean proofs, old amount encoding
  RctSimple = 2,              // one MLSAG per input, Borromean proofs, pseudo-outputs in the base
  RctBulletproof = 3,         // MLSAG per input, Bulletproofs, old amount encoding
  RctBulletproofCompact = 4,  // as 3 with the compact amount encoding
  RctClsag = 5,               // CLSAG per input, Bulletproofs, compact encoding
  RctBulletproofPlus = 6,     // CLSAG per input, Bulletproofs+, compact encoding
};

bool is_rct_simple(int type);            // 2..6
bool is_rct_bulletproof(int type);       // 3, 4, 5
bool is_rct_bulletproof_plus(int type);  // 6
bool is_rct_borromean(int type);         // 1, 2
bool is_rct_clsag(int type);             // 5, 6

// Range proof kinds of a construction. Any value of 0 or below counts as Borromean; any
// value above 0 selects a Bulletproof kind, values other than 2 and 3 behaving as 1.
enum : std::int32_t {
  RangeBorromean = 0,           // one Borromean proof per output
  RangeBulletproofSingle = 1,   // one proof per output
  RangeBulletproofGrouped = 2,  // outputs grouped by powers of two, at most 16 per proof
  RangeBulletproofPadded = 3,   // one proof over all outputs
};

// Construction settings. bp_version 0..4 selects the RingCT type of a Bulletproof
// construction (0 -> 6, 1 -> 3, 2 -> 4, 3 -> 5, 4 -> 6); other values are refused by
// the construction.
struct RCTConfig {
  std::int32_t range_proof_kind;
  std::int32_t bp_version;
};

// The part of a RingCT signature that is never pruned.
struct rctSigBase {
  std::uint8_t type = RctNone;
  key message{};                   // the signed message (the transaction prefix hash)
  ctkeyM mixRing;                  // ring members; orientation depends on type
  keyV pseudoOuts;                 // one per input, RctSimple only
  std::vector<ecdhTuple> ecdhInfo; // one per output
  ctkeyV outPk;                    // one per output: dest = output key, mask = commitment
  kvl_amount txnFee = 0;
};

// The prunable part: range proofs, ring signatures and (types 3 to 6) pseudo-outputs.
struct rctSigPrunable {
  std::vector<rangeSig> rangeSigs;               // types 1, 2: one per output
  std::vector<Bulletproof> bulletproofs;         // types 3, 4, 5
  std::vector<BulletproofPlus> bulletproofs_plus;// type 6
  std::vector<mgSig> MGs;                        // type 1: one; types 2, 3, 4: one per input
  std::vector<clsag> CLSAGs;                     // types 5, 6: one per input
  keyV pseudoOuts;                               // types 3 to 6: one per input
};

// A whole RingCT signature; default-constructed it is all zero (type 0).
struct rctSig : public rctSigBase {
  rctSigPrunable p;
};

// Member-wise equality of the composite types (byte equality of every key in them).
bool operator==(const ctkey& a, const ctkey& b);
bool operator==(const ecdhTuple& a, const ecdhTuple& b);
bool operator==(const boroSig& a, const boroSig& b);
bool operator==(const rangeSig& a, const rangeSig& b);
bool operator==(const mgSig& a, const mgSig& b);
bool operator==(const clsag& a, const clsag& b);
bool operator==(const Bulletproof& a, const Bulletproof& b);
bool operator==(const BulletproofPlus& a, const BulletproofPlus& b);
bool operator==(const rctSigBase& a, const rctSigBase& b);
bool operator==(const rctSigPrunable& a, const rctSigPrunable& b);
bool operator==(const rctSig& a, const rctSig& b);
inline bool operator!=(const ctkey& a, const ctkey& b) { return !(a == b); }
inline bool operator!=(const ecdhTuple& a, const ecdhTuple& b) { return !(a == b); }
inline bool operator!=(const boroSig& a, const boroSig& b) { return !(a == b); }
inline bool operator!=(const rangeSig& a, const rangeSig& b) { return !(a == b); }
inline bool operator!=(const mgSig& a, const mgSig& b) { return !(a == b); }
inline bool operator!=(const clsag& a, const clsag& b) { return !(a == b); }
inline bool operator!=(const Bulletproof& a, const Bulletproof& b) { return !(a == b); }
inline bool operator!=(const BulletproofPlus& a, const BulletproofPlus& b) { return !(a == b); }
inline bool operator!=(const rctSigBase& a, const rctSigBase& b) { return !(a == b); }
inline bool operator!=(const rctSigPrunable& a, const rctSigPrunable& b) { return !(a == b); }
inline bool operator!=(const rctSig& a, const rctSig& b) { return !(a == b); }

// --- amount counts of Bulletproof(+) proofs ------------------------------------------
// 0 means an invalid proof (logged at error level in "ringct") or an empty vector.

// The largest number of amounts one proof may cover, for both proof kinds.
constexpr std::size_t BULLETPROOF_MAX_OUTPUTS = 16;

// A range proof pads its amounts with zeros to the next power of two, 2^e of
// them, and runs 6 + e inner-product rounds, each leaving one L and one R
// entry: an amount has 64 bits, and log2(64) = 6. Both proof kinds, their
// provers, verifiers, parsers and the weight rules share this arithmetic.
constexpr std::size_t BULLETPROOF_ROUNDS_PER_AMOUNT = 6;
// e, the smallest with 2^e >= amounts (0 for 0 or 1 amount).
std::size_t bulletproof_padding_log(std::size_t amounts);
// 2^e: the amounts a proof over `amounts` amounts is built for; the largest
// size_t when that does not fit.
std::size_t bulletproof_padded_amounts(std::size_t amounts);
// 6 + e: the inner-product rounds of a proof over `amounts` amounts.
std::size_t bulletproof_rounds(std::size_t amounts);
// 2^(rounds - 6): the padded amounts of a proof with `rounds` rounds; 0 below
// 6 rounds, the largest size_t when that does not fit.
std::size_t bulletproof_amounts_of_rounds(std::size_t rounds);

// The number of amounts covered by a proof with these numbers of L, R and V entries.
std::size_t n_bulletproof_amounts_base(std::size_t L_size, std::size_t R_size, std::size_t V_size,
                                       std::size_t max_outputs);
std::size_t n_bulletproof_amounts(const Bulletproof& proof);
std::size_t n_bulletproof_amounts(const std::vector<Bulletproof>& proofs);
std::size_t n_bulletproof_plus_amounts(const BulletproofPlus& proof);
std::size_t n_bulletproof_plus_amounts(const std::vector<BulletproofPlus>& proofs);

// The padded count 2^(L_size - 6) for which a proof's inner-product vectors were built.
std::size_t n_bulletproof_max_amounts_base(std::size_t L_size, std::size_t R_size, std::size_t max_outputs);
std::size_t n_bulletproof_max_amounts(const Bulletproof& proof);
std::size_t n_bulletproof_max_amounts(const std::vector<Bulletproof>& proofs);
std::size_t n_bulletproof_plus_max_amounts(const BulletproofPlus& proof);
std::size_t n_bulletproof_plus_max_amounts(const std::vector<BulletproofPlus>& proofs);

// --- conversions ----------------------------------------------------------------------

// Bytes 0-7 = the amount little-endian, bytes 8-31 zero.
void amountToKey(key& out, kvl_amount amount);
key amountToKey(kvl_amount amount);
// Bytes 0-7 read little-endian; bytes 8-31 are ignored.
kvl_amount keyToAmount(const key& k);
void amountToBits(amountBits& out, kvl_amount amount);
amountBits amountToBits(kvl_amount amount);
// Entry 8j+i = bit i of byte j, for bytes 0-7.
void keyToBits(amountBits& out, const key& k);
// Byte j = sum of entry 8j+i shifted left by i, for bytes 0-7; bytes 8-31 zero.
void bitsToKey(key& out, const amountBits& bits);
kvl_amount bitsToAmount(const amountBits& bits);

// The 32 bytes copied unchanged between a key and the other 32-byte values.
inline key pk2rct(const crypto::public_key& pk) { key k; std::memcpy(k.bytes, pk.data, 32); return k; }
inline crypto::public_key rct2pk(const key& k) { crypto::public_key pk; std::memcpy(pk.data, k.bytes, 32); return pk; }
inline key ki2rct(const crypto::key_image& ki) { key k; std::memcpy(k.bytes, ki.data, 32); return k; }
inline crypto::key_image rct2ki(const key& k) { crypto::key_image ki; std::memcpy(ki.data, k.bytes, 32); return ki; }
inline key hash2rct(const crypto::hash& h) { key k; std::memcpy(k.bytes, h.data, 32); return k; }
inline crypto::hash rct2hash(const key& k) { crypto::hash h; std::memcpy(h.data, k.bytes, 32); return h; }
// A secret key copied into a plain key: the caller wipes that key when done with it.
inline key sk2rct(const crypto::secret_key& sk) { key k; std::memcpy(k.bytes, sk.data, 32); return k; }
inline crypto::secret_key rct2sk(const key& k) { crypto::secret_key sk; std::memcpy(sk.data, k.bytes, 32); return sk; }

// --- debugging printers (standard output) ---------------------------------------------

void debugPrint(const key& k);
void debugPrint(bool value);
void debugPrint(const void* bytes, std::size_t length);
void debugPrint(const keyV& keys);
void debugPrint(const keyM& rows);
void debugPrint(kvl_amount amount);
void debugPrint(int value);
void debugPrint(const amountBits& bits);
void debugPrint(const char* text);

}  // namespace rct
