// The mathematics both range-proof families share (bulletproofs_common.h).
#include "ringct/bulletproofs_common.h"

#include <sodium/crypto_verify_32.h>

#include "common/base58.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_ops.h"

namespace rct {
namespace bulletproof_common {

// Compares the bytes, not the value modulo l, so a key holding l itself does not count as zero.
bool is_zero(const key& k) { return crypto_verify_32(k.bytes, zeroKey.bytes) == 0; }

// The texts are string literals, so the returned pointer stays valid and needs no freeing.
const char* proof_shape_error(std::size_t commitments, std::size_t L_size, std::size_t R_size) {
  if (commitments == 0) return "V does not have at least one element";
  if (commitments > maxM) return "V has more than 16 elements";
  if (L_size != R_size) return "Mismatched L and R sizes";
  if (L_size == 0) return "Empty proof";
  return nullptr;
}

// The base, domain and index are joined without separators and hashed twice, first to a key and
// then to a point. A change to any of these bytes gives other generators, and existing proofs
// would no longer verify.
ge_p3 derive_generator(const key& base, const std::string& domain, std::size_t idx) {
  std::string data(reinterpret_cast<const char*>(base.bytes), sizeof(base.bytes));
  data += domain;
  data += tools::varint_to_string(idx);
  key hashed;
  fast_hash(hashed, data.data(), data.size());
  ge_p3 generator;
  hash_to_p3(generator, hashed);
  return generator;
}

// The zero scalars are placeholders, since the tables depend on the points alone. The order Gi, Hi
// is the one batch_sum fills its terms in.
generator_tables build_generator_tables(const ge_p3* Gi, const ge_p3* Hi, std::size_t pairs) {
  std::vector<MultiexpData> terms;
  terms.reserve(2 * pairs);
  for (std::size_t i = 0; i < pairs; ++i) {
    terms.emplace_back(zeroKey, Gi[i]);
    terms.emplace_back(zeroKey, Hi[i]);
  }
  return {straus_init_cache(terms, STRAUS_GENERATOR_TERMS), pippenger_init_cache(terms, 0, 0)};
}

key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count,
                      const generator_tables& tables) {
  if (generator_term_count > 0) {
    // The Straus table serves only a sum made entirely of generator terms that it covers. 128
    // terms, all generators, take it; 128 generators followed by 12 other points go to Pippenger,
    // which takes the count of leading table terms.
    if (generator_term_count <= STRAUS_GENERATOR_TERMS && data.size() == generator_term_count)
      return straus(data, tables.straus, 0);
    return pippenger(data, tables.pippenger, generator_term_count, 0);
  }
  if (data.size() < PIPPENGER_MIN_TERMS) return straus(data, nullptr, 0);
  return pippenger(data, nullptr, 0, 0);
}

key invert_by_fermat(const key& x) {
  // The odd powers x^3 .. x^15 the chain multiplies in (x^13 is never needed), then
  // squarings and multiplications in a fixed order, so nothing depends on x.
  const key x2 = sc::mul(x, x);
  const key x4 = sc::mul(x2, x2);
  key odd[8];  // odd[k] = x^(2k+1)
  odd[0] = x;
  for (int k = 1; k < 6; ++k) odd[k] = sc::mul(x2, odd[k - 1]);
  // Fills the unused slot of x^13 so that the array holds no uninitialised key.
  odd[6] = zeroKey;
  odd[7] = sc::mul(x4, odd[5]);
  // The starting x^16 supplies the top bit of the exponent: the chain squares 248 times in all,
  // and 16 * 2^248 = 2^252. Its first step gives x^(2^130 + 5).
  key t = sc::mul(odd[7], x);  // x^16
  static const struct {
    int squarings;
    int odd_power;
  } chain[] = {{126, 5}, {4, 3}, {5, 15}, {5, 15}, {4, 9},  {2, 3},  {5, 15}, {4, 5},  {6, 5},
               {3, 7},   {5, 15}, {5, 7}, {4, 3},  {5, 11}, {6, 11}, {10, 9}, {4, 3},  {5, 3},
               {5, 3},   {5, 9},  {4, 7}, {6, 15}, {5, 11}, {3, 5},  {6, 15}, {3, 5},  {3, 3}};
  for (const auto& step : chain) {
    for (int i = 0; i < step.squarings; ++i) t = sc::mul(t, t);
    // Halving with truncation turns the odd power into its slot: 15 gives 7, 3 gives 1.
    t = sc::mul(t, odd[step.odd_power / 2]);
  }
  return t;
}

// scratch[i] holds the product of the entries before i. For 2, 3, 4 it is 1, 2, 6 and acc is 24;
// walking back, 1/24 * 6 = 1/4, then 1/6 * 2 = 1/3, then 1/2. A zero anywhere makes acc zero, and
// with it every result.
void batch_invert(keyV& e) {
  if (e.empty()) return;
  keyV scratch;
  scratch.reserve(e.size());
  scratch.push_back(identityKey);
  key acc = e[0];
  for (std::size_t i = 1; i < e.size(); ++i) {
    scratch.push_back(acc);
    acc = sc::mul(acc, e[i]);
  }
  key inv = invert_by_fermat(acc);
  for (std::size_t i = e.size(); i-- > 0;) {
    // Must be computed before e[i] is overwritten: it multiplies the original entry back in,
    // leaving the inverse of the product of the entries before i.
    const key next = sc::mul(inv, e[i]);
    e[i] = sc::mul(inv, scratch[i]);
    inv = next;
  }
}

const char* prover_input_error(const keyV& sv, const keyV& gamma) {
  if (sv.size() != gamma.size()) return "Incompatible sizes of sv and gamma";
  if (sv.empty()) return "sv is empty";
  for (const key& amount : sv)
    if (sc_check(amount.bytes) != 0) return "Invalid sv input";
  for (const key& mask : gamma)
    if (sc_check(mask.bytes) != 0) return "Invalid gamma input";
  return nullptr;
}

// Dividing the scalars by 8 has the same effect as dividing the point. gamma is read at sv's
// indices, so it must be at least as long.
keyV commitments_over_8(const keyV& sv, const keyV& gamma) {
  keyV V(sv.size());
  for (std::size_t i = 0; i < sv.size(); ++i) {
    const secret_scalar mask8(sc::mul(gamma[i], invEightKey));
    const secret_scalar amount8(sc::mul(sv[i], invEightKey));
    addKeys2(V[i], mask8, amount8, rct::H);
  }
  return V;
}

// Assigns into existing slots, so out must already hold at least v.size() keys.
void amount_keys(secret_keys& out, const std::vector<std::uint64_t>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) amountToKey(out[i], v[i]);
}

// For the amount 5, bits 0 and 2 are set, so aL starts 1, 0, 1 and aR starts 0, -1, 0. In every
// slot one of the two is zero.
amount_bits::amount_bits(const keyV& sv, std::size_t M) : aL(maxN * M), aR(maxN * M), aL8(maxN * M), aR8(maxN * M) {
  static const key minus_one = sc::neg(identityKey);
  static const key minus_inv_eight = sc::neg(invEightKey);
  for (std::size_t j = 0; j < M; ++j) {
    for (std::size_t i = 0; i < maxN; ++i) {
      const std::size_t k = j * maxN + i;
      // The bound is tested first, so padding slots read no amount and count as 0. Bit 10 is bit 2
      // of byte 1; bytes past the eighth are never looked at.
      const bool set = j < sv.size() && ((sv[j].bytes[i / 8] >> (i % 8)) & 1);
      aL[k] = set ? identityKey : zeroKey;
      aL8[k] = set ? invEightKey : zeroKey;
      aR[k] = set ? zeroKey : minus_one;
      aR8[k] = set ? zeroKey : minus_inv_eight;
    }
  }
}

// For n = 8 the sum grows from 2 terms to 4 and then 8. An n that is not a power of two would be
// rounded up: 6 also gives 8 terms.
key geometric_sum(const key& y, std::size_t n) {
  key sum = sc::add(identityKey, y);
  key y_power = y;
  for (std::size_t run = 2; run < n; run *= 2) {
    y_power = sc::mul(y_power, y_power);  // y^run
    sum = sc::muladd(y_power, sum, sum);  // the run so far, then y^run times it
  }
  return sum;
}

// Needs at least one round, as w[0] and winv[0] are read at once. For two rounds the result is
// winv0*winv1, winv0*w1, w0*winv1, w0*w1.
keyV challenge_products(const key* w, const key* winv, std::size_t rounds) {
  keyV P(std::size_t(1) << rounds);
  P[0] = winv[0];
  P[1] = w[0];
  // Built in place from the top down, so every entry is read before it is overwritten.
  for (std::size_t j = 1; j < rounds; ++j) {
    for (std::size_t s = (std::size_t(1) << (j + 1)) - 1;; s -= 2) {
      const key source = P[s / 2];
      P[s] = sc::mul(source, w[j]);
      P[s - 1] = sc::mul(source, winv[j]);
      // The break ends the loop; s is unsigned and would wrap below zero on the next step.
      if (s == 1) break;
    }
  }
  return P;
}

// terms must already hold two slots for each Gi scalar, with the proofs' own points after them. G
// and H go at the end because the leading positions belong to the tables.
key batch_sum(std::vector<MultiexpData>& terms, const keyV& Gi_scalars, const keyV& Hi_scalars, const ge_p3* Gi,
              const ge_p3* Hi, const key& G_scalar, const key& H_scalar, const generator_tables& tables) {
  terms.emplace_back(G_scalar, rct::G);
  terms.emplace_back(H_scalar, rct::H);
  for (std::size_t i = 0; i < Gi_scalars.size(); ++i) {
    terms[2 * i] = MultiexpData(Gi_scalars[i], Gi[i]);
    terms[2 * i + 1] = MultiexpData(Hi_scalars[i], Hi[i]);
  }
  return multiexp_dispatch(terms, 2 * Gi_scalars.size(), tables);
}

}  // namespace bulletproof_common
}  // namespace rct
