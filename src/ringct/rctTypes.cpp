/*
 * Compares, classifies, counts, converts and prints the RingCT value types. Composite equality is
 * built from the comparison of single keys, and the type predicates map a type number to its proof
 * and signature family. The amount counts rest on one piece of power-of-two arithmetic: the round
 * check bounds the L and R sizes first, then the padded count is derived from them, and the vector
 * forms add up the results per proof. The conversions move amounts between integers, keys and bit
 * arrays, lowest bit and byte first. Apart from logging and printing, nothing here keeps or
 * changes shared state.
 */
#include "ringct/rctTypes.h"

#include <sodium/utils.h>
#include <sodium/crypto_verify_32.h>

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "hex.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

bool operator==(const key& a, const key& b) { return crypto_verify_32(a.bytes, b.bytes) == 0; }

std::ostream& operator<<(std::ostream& out, const key& k) {
  lattis::hex::write_formatted(out, k.bytes, sizeof(k.bytes));
  return out;
}

// Each key comparison takes constant time, but && stops at the first differing member, so the time
// of a composite comparison does depend on which member differs.
bool operator==(const ctkey& a, const ctkey& b) { return a.dest == b.dest && a.mask == b.mask; }
bool operator==(const ecdhTuple& a, const ecdhTuple& b) { return a.mask == b.mask && a.amount == b.amount; }
bool operator==(const boroSig& a, const boroSig& b) { return a.s0 == b.s0 && a.s1 == b.s1 && a.ee == b.ee; }
bool operator==(const rangeSig& a, const rangeSig& b) { return a.asig == b.asig && a.Ci == b.Ci; }
bool operator==(const mgSig& a, const mgSig& b) { return a.ss == b.ss && a.cc == b.cc && a.II == b.II; }
bool operator==(const clsag& a, const clsag& b) {
  return a.s == b.s && a.c1 == b.c1 && a.I == b.I && a.D == b.D;
}
bool operator==(const Bulletproof& a, const Bulletproof& b) {
  return a.V == b.V && a.A == b.A && a.S == b.S && a.T1 == b.T1 && a.T2 == b.T2 && a.taux == b.taux &&
         a.mu == b.mu && a.L == b.L && a.R == b.R && a.a == b.a && a.b == b.b && a.t == b.t;
}
bool operator==(const BulletproofPlus& a, const BulletproofPlus& b) {
  return a.V == b.V && a.A == b.A && a.A1 == b.A1 && a.B == b.B && a.r1 == b.r1 && a.s1 == b.s1 &&
         a.d1 == b.d1 && a.L == b.L && a.R == b.R;
}
bool operator==(const rctSigBase& a, const rctSigBase& b) {
  return a.type == b.type && a.message == b.message && a.mixRing == b.mixRing && a.pseudoOuts == b.pseudoOuts &&
         a.ecdhInfo == b.ecdhInfo && a.outPk == b.outPk && a.txnFee == b.txnFee;
}
bool operator==(const rctSigPrunable& a, const rctSigPrunable& b) {
  return a.rangeSigs == b.rangeSigs && a.bulletproofs == b.bulletproofs &&
         a.bulletproofs_plus == b.bulletproofs_plus && a.MGs == b.MGs && a.CLSAGs == b.CLSAGs &&
         a.pseudoOuts == b.pseudoOuts;
}
bool operator==(const rctSig& a, const rctSig& b) {
  // The casts select the rctSigBase overload. Without them the comparison would pick this same
  // function again and recurse without end.
  return static_cast<const rctSigBase&>(a) == static_cast<const rctSigBase&>(b) && a.p == b.p;
}

// --- type predicates --------------------------------------------------------------------

bool is_rct_simple(int type) {
  // RctNone, RctFull and unknown numbers such as 7 all reach the default, so a newly added type
  // counts as not simple until it is listed here.
  switch (type) {
    case RctSimple:
    case RctBulletproof:
    case RctBulletproofCompact:
    case RctClsag:
    case RctBulletproofPlus:
      return true;
    default:
      return false;
  }
}

bool is_rct_bulletproof(int type) {
  // Range proof family and ring signature family are separate questions: RctClsag answers true
  // both here and in is_rct_clsag, while RctBulletproofPlus is true only there and in its own
  // predicate.
  return type == RctBulletproof || type == RctBulletproofCompact || type == RctClsag;
}

bool is_rct_bulletproof_plus(int type) { return type == RctBulletproofPlus; }

bool is_rct_borromean(int type) { return type == RctFull || type == RctSimple; }

bool is_rct_clsag(int type) { return type == RctClsag || type == RctBulletproofPlus; }

// --- amount counts ----------------------------------------------------------------------

namespace {
constexpr std::size_t SIZE_BITS = std::numeric_limits<std::size_t>::digits;
}  // namespace

// For 5 amounts the loop passes 1, 2 and 4 and stops at 8, giving e = 3. The bound on e is tested
// before the shift because shifting by the full width of size_t is undefined; an amount count
// above the largest representable power of two therefore ends with e = SIZE_BITS.
std::size_t bulletproof_padding_log(std::size_t amounts) {
  std::size_t e = 0;
  while (e < SIZE_BITS && (std::size_t(1) << e) < amounts) ++e;
  return e;
}

std::size_t bulletproof_padded_amounts(std::size_t amounts) {
  const std::size_t e = bulletproof_padding_log(amounts);
  return e < SIZE_BITS ? std::size_t(1) << e : std::numeric_limits<std::size_t>::max();
}

std::size_t bulletproof_rounds(std::size_t amounts) {
  return BULLETPROOF_ROUNDS_PER_AMOUNT + bulletproof_padding_log(amounts);
}

std::size_t bulletproof_amounts_of_rounds(std::size_t rounds) {
  // This test must precede the subtraction, which would wrap around for fewer than 6 rounds. With
  // 9 rounds, e is 3 and the result is 8.
  if (rounds < BULLETPROOF_ROUNDS_PER_AMOUNT) return 0;
  const std::size_t e = rounds - BULLETPROOF_ROUNDS_PER_AMOUNT;
  return e < SIZE_BITS ? std::size_t(1) << e : std::numeric_limits<std::size_t>::max();
}

// A proof is padded to the next power of two, never further, so with L rounds
// 2^(L - 6) / 2 < V <= 2^(L - 6).

namespace {

// Shared L/R checks of both counts; true when L_size is acceptable.
bool check_rounds(std::size_t L_size, std::size_t R_size, std::size_t max_outputs) {
  if (L_size < BULLETPROOF_ROUNDS_PER_AMOUNT) {
    MERROR("Invalid bulletproof L size");
    return false;
  }
  if (L_size != R_size) {
    MERROR("Mismatched bulletproof L/R size");
    return false;
  }
  // For max_outputs = 16 the limit is 6 + 4 = 10 rounds, so accepted sizes run from 6 to 10. This
  // cap also keeps the power of two computed from L_size small for the callers.
  if (L_size > bulletproof_rounds(max_outputs)) {
    MERROR("Invalid bulletproof L size");
    return false;
  }
  return true;
}

// The sum of per-proof counts, 0 as soon as one proof is invalid or the total would
// reach the largest unsigned 32-bit value.
template <class Proof, class Count>
std::size_t sum_counts(const std::vector<Proof>& proofs, Count count_one) {
  std::size_t total = 0;
  for (const Proof& proof : proofs) {
    const std::size_t count = count_one(proof);
    // Comparing against the remaining room avoids overflow in total + count. The subtraction
    // itself cannot wrap, because total stays below the 32-bit maximum after every accepted proof.
    if (count >= std::numeric_limits<std::uint32_t>::max() - total) {
      MERROR("Invalid number of bulletproofs");
      return 0;
    }
    total += count;
    if (count == 0) return 0;
  }
  return total;
}

}  // namespace

std::size_t n_bulletproof_amounts_base(std::size_t L_size, std::size_t R_size, std::size_t V_size,
                                       std::size_t max_outputs) {
  if (!check_rounds(L_size, R_size, max_outputs)) return 0;
  const std::size_t padded = bulletproof_amounts_of_rounds(L_size);
  if (V_size > padded) {
    MERROR("Invalid bulletproof V/L");
    return 0;
  }
  // Rejects a proof that has more rounds than its amounts need, and also an empty V. With L_size =
  // 9 the padded count is 8, so 5 to 8 entries pass and 4 fails, as 4 amounts need only 8 rounds.
  // The doubling cannot overflow once V_size is known not to exceed padded.
  if (2 * V_size <= padded) {
    MERROR("Invalid bulletproof V/L");
    return 0;
  }
  return V_size;
}

std::size_t n_bulletproof_amounts(const Bulletproof& proof) {
  return n_bulletproof_amounts_base(proof.L.size(), proof.R.size(), proof.V.size(), BULLETPROOF_MAX_OUTPUTS);
}

std::size_t n_bulletproof_amounts(const std::vector<Bulletproof>& proofs) {
  // The lambda picks the single-proof overload; the bare overloaded name could not be deduced as
  // the Count argument.
  return sum_counts(proofs, [](const Bulletproof& p) { return n_bulletproof_amounts(p); });
}

std::size_t n_bulletproof_plus_amounts(const BulletproofPlus& proof) {
  return n_bulletproof_amounts_base(proof.L.size(), proof.R.size(), proof.V.size(), BULLETPROOF_MAX_OUTPUTS);
}

std::size_t n_bulletproof_plus_amounts(const std::vector<BulletproofPlus>& proofs) {
  return sum_counts(proofs, [](const BulletproofPlus& p) { return n_bulletproof_plus_amounts(p); });
}

// Looks only at L and R, so it gives an upper bound without needing V: a proof over 5 amounts has
// 9 rounds and counts as 8 here.
std::size_t n_bulletproof_max_amounts_base(std::size_t L_size, std::size_t R_size, std::size_t max_outputs) {
  if (!check_rounds(L_size, R_size, max_outputs)) return 0;
  return bulletproof_amounts_of_rounds(L_size);
}

std::size_t n_bulletproof_max_amounts(const Bulletproof& proof) {
  return n_bulletproof_max_amounts_base(proof.L.size(), proof.R.size(), BULLETPROOF_MAX_OUTPUTS);
}

std::size_t n_bulletproof_max_amounts(const std::vector<Bulletproof>& proofs) {
  return sum_counts(proofs, [](const Bulletproof& p) { return n_bulletproof_max_amounts(p); });
}

std::size_t n_bulletproof_plus_max_amounts(const BulletproofPlus& proof) {
  return n_bulletproof_max_amounts_base(proof.L.size(), proof.R.size(), BULLETPROOF_MAX_OUTPUTS);
}

std::size_t n_bulletproof_plus_max_amounts(const std::vector<BulletproofPlus>& proofs) {
  return sum_counts(proofs, [](const BulletproofPlus& p) { return n_bulletproof_plus_max_amounts(p); });
}

// --- conversions --------------------------------------------------------------------------

void amountToKey(key& out, kvl_amount amount) {
  std::memset(out.bytes, 0, sizeof(out.bytes));
  // Shifting makes the byte order independent of the host: 0x0102 gives byte 0 = 0x02 and byte 1 =
  // 0x01.
  for (int i = 0; i < 8; ++i) out.bytes[i] = static_cast<unsigned char>(amount >> (8 * i));
}

key amountToKey(kvl_amount amount) {
  key out;
  amountToKey(out, amount);
  return out;
}

kvl_amount keyToAmount(const key& k) {
  kvl_amount amount = 0;
  // Starts at the most significant byte, so each step moves the earlier bytes up by 8 bits and
  // byte 0 ends lowest.
  for (int i = 7; i >= 0; --i) amount = (amount << 8) | k.bytes[i];
  return amount;
}

void amountToBits(amountBits& out, kvl_amount amount) {
  // An amount of 5 sets entries 0 and 2 and clears the rest.
  for (int i = 0; i < 64; ++i) out[i] = static_cast<std::uint32_t>((amount >> i) & 1);
}

amountBits amountToBits(kvl_amount amount) {
  amountBits out;
  amountToBits(out, amount);
  return out;
}

void keyToBits(amountBits& out, const key& k) {
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) out[8 * j + i] = static_cast<std::uint32_t>((k.bytes[j] >> i) & 1);
}

void bitsToKey(key& out, const amountBits& bits) {
  std::memset(out.bytes, 0, sizeof(out.bytes));
  for (int j = 0; j < 8; ++j) {
    unsigned byte = 0;
    // Entries of 0 or 1 add up to at most 255. With larger entries, the cast below drops whatever
    // exceeds 8 bits instead of carrying it into the next byte.
    for (int i = 0; i < 8; ++i) byte += bits[8 * j + i] << i;
    out.bytes[j] = static_cast<unsigned char>(byte);
  }
}

kvl_amount bitsToAmount(const amountBits& bits) {
  kvl_amount amount = 0;
  // Doubles and adds from the top entry down: entries 0 and 2 set give 1, 2, then 5. Unlike
  // bitsToKey, an entry above 1 carries upward, so entry 7 = 2 alone yields 256 here but a zero
  // key there.
  for (int i = 63; i >= 0; --i) amount = (amount << 1) + bits[i];
  return amount;
}

// --- debugging printers -------------------------------------------------------------------

void debugPrint(const void* bytes, std::size_t length) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  std::printf("\"");
  for (std::size_t i = 0; i < length; ++i) std::printf("%02x", b[i]);
  std::printf("\"\n");
}

void debugPrint(const key& k) { debugPrint(k.bytes, sizeof(k.bytes)); }

void debugPrint(bool value) { std::printf(" ... %s ... \n", value ? "true" : "false"); }

void debugPrint(const keyV& keys) {
  std::printf("[");
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) std::printf(",");
    // Each key prints its own quotes and line break, so the separating comma starts the following
    // line.
    debugPrint(keys[i]);
  }
  std::printf("]\n");
}

void debugPrint(const keyM& rows) {
  std::printf("[");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) std::printf(",");
    debugPrint(rows[i]);
  }
  std::printf("]\n");
}

void debugPrint(kvl_amount amount) { std::printf("x: %" PRIu64 "\n\n", amount); }

void debugPrint(int value) { std::printf("x: %d\n\n", value); }

void debugPrint(const amountBits& bits) {
  for (std::uint32_t bit : bits) std::printf("%d", static_cast<int>(bit));
  std::printf("\n");
}

// A string literal matches this overload exactly; other object pointers convert to const void*,
// not bool, and would need a length as well.
void debugPrint(const char* text) { std::printf("%s\n", text); }

}  // namespace rct
