// The Bulletproof generators and vector arithmetic (bulletproofs_internal.h).
#include <sodium/crypto_verify_32.h>

#include <algorithm>
#include <stdexcept>

#include "checked_mutex.h"
#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "ringct/bulletproofs_internal.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_ops.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "bulletproofs"

namespace rct {
namespace bp {

namespace {

[[noreturn]] void fail(const char* what) {
  MERROR(what);
  throw std::runtime_error(what);
}

// The generator domain, hashed without a terminator.
constexpr char GENERATOR_DOMAIN[] = "bulletproof";

// Overwriting the lowest byte of 1 with 2 gives the little-endian scalar 2. Each later entry
// doubles the one before it, so out[2] is 4 and out[63] is 2^63. All of them are far below l, so
// no entry is changed by the reduction.
keyV powers_of_two() {
  keyV out(maxN);
  out[0] = identityKey;
  out[1] = identityKey;
  out[1].bytes[0] = 2;
  for (std::size_t i = 2; i < maxN; ++i) out[i] = sc::mul(out[i - 1], out[1]);
  return out;
}

lattis::checked_mutex generator_init_lock;
// Set as the last step of init_exponents, so a fill that throws leaves it false and the next call
// starts over from the first generator.
bool generators_ready LATTIS_GUARDED_BY(generator_init_lock) = false;
// Written under the lock but read without it by generator_tables and multiexp_dispatch. Those
// reads are ordered after the fill only because a thread goes through init_exponents first.
bulletproof_common::generator_tables tables;

std::size_t kilobytes(std::size_t bytes) { return bytes / 1024; }

}  // namespace

const keyV twoN = powers_of_two();
// Must stay below twoN: initialisers in one source file run in order of definition, and this one
// reads twoN. identityKey read as a scalar is 1, so the product with a vector of ones adds up the
// 64 powers.
const key twoN_sum = inner_product(whole(keyV(maxN, identityKey)), whole(twoN));

ge_p3 Hi_p3[maxMN];
ge_p3 Gi_p3[maxMN];

// The bytes of identityKey serve both as the scalar 1 and as the encoding of the point at
// infinity; here they are compared as the latter.
key get_exponent(const key& base, std::size_t idx) {
  const ge_p3 generator = bulletproof_common::derive_generator(base, GENERATOR_DOMAIN, idx);
  key out;
  ge_p3_tobytes(out.bytes, &generator);
  if (crypto_verify_32(out.bytes, identityKey.bytes) == 0) fail("Exponent is point at infinity");
  return out;
}

// The lock is held for the whole fill, so a concurrent first caller waits and then returns at the
// flag. Even indices go to Hi_p3 and odd ones to Gi_p3: slot 3 takes generators 6 and 7. Swapping
// them would change every commitment vector_exponent makes.
void init_exponents() {
  lattis::scoped_lock lock(generator_init_lock);
  if (generators_ready) return;
  for (std::size_t i = 0; i < maxMN; ++i) {
    if (ge_frombytes_vartime(&Hi_p3[i], get_exponent(H, 2 * i).bytes) != 0 ||
        ge_frombytes_vartime(&Gi_p3[i], get_exponent(H, 2 * i + 1).bytes) != 0)
      fail("ge_frombytes_vartime failed");
  }
  // Both arrays must be complete here, because the tables are computed from their points.
  tables = bulletproof_common::build_generator_tables(Gi_p3, Hi_p3, maxMN);
  const std::size_t straus_bytes = straus_cache_bytes(tables.straus);
  const std::size_t pippenger_bytes = pippenger_cache_bytes(tables.pippenger);
  MINFO("Hi_p3/Gi_p3 cache size: " << kilobytes(sizeof(Hi_p3) + sizeof(Gi_p3)) << " kB");
  MINFO("Straus cache size: " << kilobytes(straus_bytes) << " kB");
  MINFO("Pippenger cache size: " << kilobytes(pippenger_bytes) << " kB");
  MINFO("Total cache size: " << kilobytes(straus_bytes + pippenger_bytes) << "kB");
  generators_ready = true;
}

const bulletproof_common::generator_tables& generator_tables() { return tables; }

key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count) {
  return bulletproof_common::multiexp_dispatch(data, generator_term_count, tables);
}

// The terms are added in the order of the generator list, Gi before Hi for each i, because the
// tables are matched by position and not by point. One amount gives 2*64 = 128 terms and goes to
// the Straus table; two amounts give 256 and go to Pippenger.
key vector_exponent(const keyV& a, const keyV& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  if (a.size() > maxMN) fail("Incompatible sizes of a and maxN");
  std::vector<MultiexpData> terms;
  terms.reserve(2 * a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    terms.emplace_back(a[i], Gi_p3[i]);
    terms.emplace_back(b[i], Hi_p3[i]);
  }
  // Kept in a local so that the scalars can be wiped before returning.
  const key sum = multiexp_dispatch(terms, 2 * a.size());
  // The prover's bits and blinding scalars pass through here.
  for (MultiexpData& term : terms) memwipe(&term.scalar, sizeof(term.scalar));
  return sum;
}

// The division by 8 is done on the scalars, which costs one scalar multiplication a term and
// leaves the points as they are.
key cross_vector_exponent8(std::size_t size, const std::vector<ge_p3>& A, std::size_t A_start,
                           const std::vector<ge_p3>& B, std::size_t B_start, const keyV& a, std::size_t a_start,
                           const keyV& b, std::size_t b_start, const keyV* scale, const ge_p3* extra_point,
                           const key* extra_scalar) {
  if (A.size() < size + A_start) fail("Incompatible size for A");
  if (B.size() < size + B_start) fail("Incompatible size for B");
  if (a.size() < size + a_start) fail("Incompatible size for a");
  if (b.size() < size + b_start) fail("Incompatible size for b");
  if (size > maxMN) fail("size is too large");
  // The scale spans both halves of the vector being folded, so a size of 32 goes with 64 entries.
  // It is indexed by B_start + i, like B itself.
  if (scale && size != scale->size() / 2) fail("Incompatible size for scale");
  // The negations turn both pointers into booleans, so the check fires when exactly one of them is
  // null.
  if (!extra_point != !extra_scalar) fail("only one of extra point/scalar present");

  std::vector<MultiexpData> terms;
  terms.reserve(2 * size + (extra_point ? 1 : 0));
  for (std::size_t i = 0; i < size; ++i) {
    terms.emplace_back(sc::mul(a[a_start + i], invEightKey), A[A_start + i]);
    key scalar = sc::mul(b[b_start + i], invEightKey);
    if (scale) scalar = sc::mul(scalar, (*scale)[B_start + i]);
    terms.emplace_back(scalar, B[B_start + i]);
  }
  if (extra_point) terms.emplace_back(sc::mul(*extra_scalar, invEightKey), *extra_point);
  // Passing 0 keeps the generator tables out of it, since A and B are the caller's own points.
  // With an extra point, size 32 gives 65 terms and takes Straus, while size 64 gives 129 and
  // takes Pippenger.
  return multiexp_dispatch(terms, 0);
}

// Works in place: slot i is written only after both its inputs are read, and the upper half is
// never written. Without a scale, four points become a*v[0] + b*v[2] and a*v[1] + b*v[3].
void hadamard_fold(std::vector<ge_p3>& v, const keyV* scale, const key& a, const key& b) {
  if (v.size() & 1) fail("Vector size should be even");
  const std::size_t n = v.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const key first_scalar = scale ? sc::mul(a, (*scale)[i]) : a;
    const key second_scalar = scale ? sc::mul(b, (*scale)[n + i]) : b;
    ge_dsmp first, second;
    // The multiples of v[i] are taken into a local table first, because v[i] is also the output.
    ge_dsm_precomp(first, &v[i]);
    ge_dsm_precomp(second, &v[n + i]);
    ge_double_scalarmult_precomp_vartime2_p3(&v[i], first_scalar.bytes, first, second_scalar.bytes, second);
  }
  v.resize(n);
}

keyV hadamard(const keyV& a, const keyV& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  keyV out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = sc::mul(a[i], b[i]);
  return out;
}

keyV vector_add(const keyV& a, const keyV& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  keyV out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = sc::add(a[i], b[i]);
  return out;
}

keyV vector_scalar(const lattis::span<const key>& a, const key& x) {
  keyV out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = sc::mul(a[i], x);
  return out;
}

// The early returns keep out[0] and out[1] within bounds for n of 0 and 1. For x = 3 and n = 4 the
// result is 1, 3, 9, 27.
keyV vector_powers(const key& x, std::size_t n) {
  keyV out(n);
  if (n == 0) return out;
  out[0] = identityKey;
  if (n == 1) return out;
  out[1] = x;
  for (std::size_t i = 2; i < n; ++i) out[i] = sc::mul(out[i - 1], x);
  return out;
}

// Two empty spans give 0.
key inner_product(const lattis::span<const key>& a, const lattis::span<const key>& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  key out = zeroKey;
  for (std::size_t i = 0; i < a.size(); ++i) out = sc::muladd(a[i], b[i], out);
  return out;
}

// An empty range is refused, so start = stop throws. The view points into a and is valid only
// while a lives and is not resized.
lattis::span<const key> slice(const keyV& a, std::size_t start, std::size_t stop) {
  if (start >= a.size()) fail("Invalid start index");
  if (stop > a.size()) fail("Invalid stop index");
  if (start >= stop) fail("Invalid start/stop indices");
  return lattis::span<const key>(&a[start], stop - start);
}

key invert(const key& x) { return bulletproof_common::invert_by_fermat(x); }

key hash_keys(std::initializer_list<key> keys) { return hash_to_scalar(keyV(keys)); }

// Each challenge is also the running transcript that seeds the next hash, so the steps must run in
// this order with these inputs. Any change gives challenges that differ from the prover's.
proof_transcript transcript_of(const Bulletproof& proof) {
  proof_transcript out;
  key transcript = hash_to_scalar(proof.V);
  out.y = transcript = hash_keys({transcript, proof.A, proof.S});
  out.z = transcript = hash_to_scalar(out.y);
  // The transcript already equals z here, so z enters the hash twice; x does the same on the next
  // line. Both copies are part of the hashed layout.
  out.x = transcript = hash_keys({transcript, out.z, proof.T1, proof.T2});
  out.x_ip = transcript = hash_keys({transcript, out.x, proof.taux, proof.mu, proof.t});
  // The shorter list sets the count, so unequal lists are not read past their end: 6 L and 5 R
  // give 5 challenges.
  const std::size_t rounds = std::min(proof.L.size(), proof.R.size());
  out.w.resize(rounds);
  for (std::size_t j = 0; j < rounds; ++j) out.w[j] = transcript = hash_keys({transcript, proof.L[j], proof.R[j]});
  return out;
}

}  // namespace bp
}  // namespace rct
