// The Bulletproof+ generators, transcript and arithmetic (bulletproofs_plus_internal.h).
#include <algorithm>
#include <initializer_list>
#include <stdexcept>

#include <sodium/crypto_verify_32.h>

#include "checked_mutex.h"
#include "crypto/keccak.h"
#include "log/misc_log_ex.h"
#include "ringct/bulletproofs_plus_internal.h"
#include "ringct/rctOps.h"
#include "ringct/scalar_ops.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "bulletproof_plus"

namespace rct {
namespace bpp {

ge_p3 Hi_p3[maxMN];
ge_p3 Gi_p3[maxMN];
key two64_minus_one;
key initial_transcript;

namespace {

[[noreturn]] void fail(const char* what) {
  MERROR(what);
  throw std::runtime_error(what);
}

// The generator domain and the transcript's starting point are fixed strings of the
// protocol, hashed without a terminator.
constexpr char GENERATOR_DOMAIN[] = "bulletproof_plus";
constexpr char TRANSCRIPT_DOMAIN[] = "bulletproof_plus_transcript";

// Held for the whole fill, so a second caller waits and then finds the flag set. Readers of the
// arrays and tables take no lock; they rely on having gone through init_exponents first.
lattis::checked_mutex generator_init_lock;
bool generators_ready LATTIS_GUARDED_BY(generator_init_lock) = false;
bulletproof_common::generator_tables tables;

key encoded(const ge_p3& p) {
  key out;
  ge_p3_tobytes(out.bytes, &p);
  return out;
}

}  // namespace

ge_p3 get_exponent(const key& base, std::size_t idx) {
  const ge_p3 generator = bulletproof_common::derive_generator(base, GENERATOR_DOMAIN, idx);
  // crypto_verify_32 returns 0 when the two encodings are equal. The encodings are compared
  // because one point has many projective representations but a single canonical encoding.
  if (crypto_verify_32(encoded(generator).bytes, identityKey.bytes) == 0) fail("Exponent is point at infinity");
  return generator;
}

void init_exponents() {
  lattis::scoped_lock lock(generator_init_lock);
  if (generators_ready) return;
  for (std::size_t i = 0; i < maxMN; ++i) {
    // Even indices go to Hi and odd ones to Gi, so no index serves both sides: i = 3 takes 6 for
    // Hi and 7 for Gi.
    Hi_p3[i] = get_exponent(H, 2 * i);
    Gi_p3[i] = get_exponent(H, 2 * i + 1);
  }
  // Needs both arrays complete, since it is built from their points.
  tables = bulletproof_common::build_generator_tables(Gi_p3, Hi_p3, maxMN);

  // 2^64 - 1: 2 squared six times, minus one.
  key two = zeroKey;
  two.bytes[0] = 2;
  key power = two;
  // The exponent doubles at each step: 2, 4, 16, 256, 2^16, 2^32, 2^64. The last value is still
  // below l, so nothing has wrapped. The identityKey subtracted next is the number 1 when its
  // bytes are read as a scalar.
  for (int i = 0; i < 6; ++i) power = sc::mul(power, power);
  sc_sub(two64_minus_one.bytes, power.bytes, identityKey.bytes);

  key hashed;
  fast_hash(hashed, TRANSCRIPT_DOMAIN, sizeof(TRANSCRIPT_DOMAIN) - 1);
  ge_p3 start;
  hash_to_p3(start, hashed);
  initial_transcript = encoded(start);
  // Set last: if a derivation above throws, the flag stays false and the next call fills
  // everything again.
  generators_ready = true;
}

const bulletproof_common::generator_tables& generator_tables() { return tables; }

key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count) {
  return bulletproof_common::multiexp_dispatch(data, generator_term_count, tables);
}

key transcript_update(key& transcript, const key& k1) {
  // The old transcript is copied into the message first, because the hash then overwrites it.
  key data[2] = {transcript, k1};
  hash_to_scalar(transcript, data, sizeof(data));
  return transcript;
}

key transcript_update(key& transcript, const key& k1, const key& k2) {
  key data[3] = {transcript, k1, k2};
  hash_to_scalar(transcript, data, sizeof(data));
  return transcript;
}

namespace {

// The transcript steps of a batch: every message a run of `keys` keys, all hashed at once
// and reduced, in order.
class transcript_step {
 public:
  explicit transcript_step(std::size_t keys) : m_keys(keys) {}
  // Each message must hold exactly m_keys keys. Boundaries are not stored but follow from dividing
  // the total, so one message of another length would shift all those after it.
  void add(std::initializer_list<key> message) { m_messages.insert(m_messages.end(), message); }
  keyV scalars() const {
    const std::size_t count = m_messages.size() / m_keys;
    keyV out(count);
    fast_hash_many(m_messages.data(), m_keys * sizeof(key), count, out.data());
    // The batch hash yields raw 32-byte digests; reducing them modulo l makes them the scalars
    // that hash_to_scalar gives the prover.
    for (key& k : out) sc_reduce32(k.bytes);
    return out;
  }

 private:
  std::size_t m_keys;
  keyV m_messages;
};

}  // namespace

proof_transcript transcript_of(const BulletproofPlus& proof) { return transcripts_of({&proof})[0]; }

std::vector<proof_transcript> transcripts_of(const std::vector<const BulletproofPlus*>& proofs) {
  const std::size_t n = proofs.size();
  std::vector<proof_transcript> out(n);
  keyV transcript(n);
  // The commitments' hash has a length of its own per proof.
  transcript_step start(2);
  for (const BulletproofPlus* p : proofs) start.add({initial_transcript, hash_to_scalar(p->V)});
  transcript = start.scalars();
  transcript_step with_A(2);
  for (std::size_t p = 0; p < n; ++p) with_A.add({transcript[p], proofs[p]->A});
  transcript = with_A.scalars();
  transcript_step of_y(1);
  // y is both a challenge and the next transcript value. z is then the hash of y alone, hence the
  // one-key message, as in the prover.
  for (std::size_t p = 0; p < n; ++p) out[p].y = transcript[p], of_y.add({transcript[p]});
  transcript = of_y.scalars();

  std::size_t max_rounds = 0;
  for (std::size_t p = 0; p < n; ++p) {
    out[p].z = transcript[p];
    // The shorter of L and R sets the round count, so the loop below stays inside both even if
    // their sizes differ.
    out[p].challenges.resize(std::min(proofs[p]->L.size(), proofs[p]->R.size()));
    max_rounds = std::max(max_rounds, out[p].challenges.size());
  }
  // Round j hashes the proofs that have one; the others keep their transcript.
  for (std::size_t j = 0; j < max_rounds; ++j) {
    transcript_step round(3);
    for (std::size_t p = 0; p < n; ++p)
      if (j < out[p].challenges.size()) round.add({transcript[p], proofs[p]->L[j], proofs[p]->R[j]});
    const keyV challenges = round.scalars();
    // k counts the messages hashed in this round, p the proofs. With proofs of 6 and 7 rounds,
    // round j = 6 has one message, and its scalar at k = 0 belongs to proof p = 1.
    for (std::size_t p = 0, k = 0; p < n; ++p)
      if (j < out[p].challenges.size()) transcript[p] = out[p].challenges[j] = challenges[k++];
  }
  transcript_step final_step(3);
  for (std::size_t p = 0; p < n; ++p) final_step.add({transcript[p], proofs[p]->A1, proofs[p]->B});
  const keyV e = final_step.scalars();
  for (std::size_t p = 0; p < n; ++p) out[p].e = e[p];
  return out;
}

key invert(const key& x) {
  if (bulletproof_common::is_zero(x)) fail("Cannot invert zero!");
  return bulletproof_common::invert_by_fermat(x);
}

keyV invert(keyV x) {
  // Checked before the shared inversion, where one zero factor would spoil the result for the
  // other elements too.
  for (const key& k : x)
    if (bulletproof_common::is_zero(k)) fail("Cannot invert zero!");
  bulletproof_common::batch_invert(x);
  return x;
}

key weighted_inner_product(const lattis::span<const key>& a, const lattis::span<const key>& b, const key& y) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  key result = zeroKey;
  key power = identityKey;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const key product = sc::mul(a[i], b[i]);
    // Multiplied before use, so the first weight is y and not 1. For a = (1, 2), b = (3, 4) and y
    // = 2 the sum is 3*2 + 8*4 = 38; empty vectors give 0.
    power = sc::mul(power, y);
    sc_muladd(result.bytes, product.bytes, power.bytes, result.bytes);
  }
  return result;
}

key weighted_inner_product(const keyV& a, const lattis::span<const key>& b, const key& y) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  return weighted_inner_product(lattis::span<const key>(a.data(), a.size()), b, y);
}

keyV vector_add(const keyV& a, const keyV& b) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  keyV result(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) sc_add(result[i].bytes, a[i].bytes, b[i].bytes);
  return result;
}

// Copies nothing, so the vector must outlive the view and not be resized meanwhile. An empty range
// is refused, and the start check comes first so that &a[start] is a valid element.
lattis::span<const key> slice(const keyV& a, std::size_t start, std::size_t stop) {
  if (start >= a.size()) fail("Invalid start index");
  if (stop > a.size()) fail("Invalid stop index");
  if (start >= stop) fail("Invalid start/stop indices");
  return lattis::span<const key>(&a[start], stop - start);
}

key compute_LR(std::size_t size, const key& y, const std::vector<ge_p3>& G, std::size_t G0,
               const std::vector<ge_p3>& H, std::size_t H0, const keyV& a, std::size_t a0, const keyV& b,
               std::size_t b0, const key& c, const key& d) {
  if (G.size() < size + G0) fail("Incompatible size for G");
  if (H.size() < size + H0) fail("Incompatible size for H");
  if (a.size() < size + a0) fail("Incompatible size for a");
  if (b.size() < size + b0) fail("Incompatible size for b");
  if (size > maxMN) fail("size is too large");

  // The division by 8 goes into the scalars, which spares a separate multiplication of the
  // resulting point.
  const key y_over_8 = sc::mul(y, invEightKey);
  std::vector<MultiexpData> terms;
  terms.reserve(2 * size + 2);
  for (std::size_t i = 0; i < size; ++i) {
    terms.emplace_back(sc::mul(a[a0 + i], y_over_8), G[G0 + i]);
    terms.emplace_back(sc::mul(b[b0 + i], invEightKey), H[H0 + i]);
  }
  // The parameters G and H hide the fixed points of the same names, hence the rct:: qualification
  // here and below.
  terms.emplace_back(sc::mul(c, invEightKey), rct::H);
  terms.emplace_back(sc::mul(d, invEightKey), rct::G);
  // The terms do not follow the generator list's order, and after the first fold the points differ
  // as well, so none may come from the shared tables.
  return multiexp_dispatch(terms, 0);
}

void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b) {
  if (v.size() & 1) fail("Vector size should be even");
  const std::size_t n = v.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    // Both inputs are expanded into tables before v[i] is overwritten, and the upper half is never
    // written, which makes folding in place correct. (P, Q, R, S) with a = 2 and b = 3 becomes (2P
    // + 3R, 2Q + 3S).
    ge_dsmp first, second;
    ge_dsm_precomp(first, &v[i]);
    ge_dsm_precomp(second, &v[n + i]);
    ge_double_scalarmult_precomp_vartime2_p3(&v[i], a.bytes, first, b.bytes, second);
  }
  v.resize(n);
}

key sum_of_even_powers(const key& x, std::size_t n) {
  if (n == 0 || (n & (n - 1)) != 0) fail("Need n to be a power of 2");
  key power = sc::mul(x, x);
  key result = power;
  while (n > 2) {
    // Each pass doubles the number of terms, so result must be updated before power is squared.
    // For n = 8: x^2, then x^2 + x^4, then that plus x^4 times itself, giving x^2 + x^4 + x^6 +
    // x^8.
    sc_muladd(result.bytes, power.bytes, result.bytes, result.bytes);
    power = sc::mul(power, power);
    n /= 2;
  }
  return result;
}

// M must be at least 1, as d[0] is written unconditionally. The first 64 weights come from
// repeated doubling, and each later block is the previous one times z2: d[3] = 8*z2 and d[67] =
// 8*z2^2.
keyV amount_bit_weights(const key& z2, std::size_t M) {
  keyV d(maxN * M);
  d[0] = z2;
  for (std::size_t i = 1; i < maxN; ++i) d[i] = sc::add(d[i - 1], d[i - 1]);
  for (std::size_t j = 1; j < M; ++j)
    for (std::size_t i = 0; i < maxN; ++i) d[j * maxN + i] = sc::mul(d[(j - 1) * maxN + i], z2);
  return d;
}

}  // namespace bpp
}  // namespace rct
