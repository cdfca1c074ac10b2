// The Bulletproof+ generators, transcript and arithmetic (bulletproofs_plus_internal.h).
#include <mutex>
#include <stdexcept>
#include <string>

#include <sodium/crypto_verify_32.h>

#include "common/base58.h"
#include "misc_log_ex.h"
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

std::mutex generator_init_lock;
bool generators_ready = false;  // guarded by generator_init_lock
std::shared_ptr<straus_cached_data> straus_table;
std::shared_ptr<pippenger_cached_data> pippenger_table;

key encoded(const ge_p3& p) {
  key out;
  ge_p3_tobytes(out.bytes, &p);
  return out;
}

}  // namespace

ge_p3 get_exponent(const key& base, std::size_t idx) {
  std::string data(reinterpret_cast<const char*>(base.bytes), sizeof(base.bytes));
  data.append(GENERATOR_DOMAIN, sizeof(GENERATOR_DOMAIN) - 1);
  data += tools::varint_to_string(idx);
  key hashed;
  fast_hash(hashed, data.data(), data.size());
  ge_p3 generator;
  hash_to_p3(generator, hashed);
  if (crypto_verify_32(encoded(generator).bytes, identityKey.bytes) == 0) fail("Exponent is point at infinity");
  return generator;
}

void init_exponents() {
  std::lock_guard<std::mutex> lock(generator_init_lock);
  if (generators_ready) return;
  std::vector<MultiexpData> terms;
  terms.reserve(2 * maxMN);
  for (std::size_t i = 0; i < maxMN; ++i) {
    Hi_p3[i] = get_exponent(H, 2 * i);
    Gi_p3[i] = get_exponent(H, 2 * i + 1);
    terms.emplace_back(zeroKey, Gi_p3[i]);
    terms.emplace_back(zeroKey, Hi_p3[i]);
  }
  straus_table = straus_init_cache(terms, STRAUS_GENERATOR_TERMS);
  pippenger_table = pippenger_init_cache(terms, 0, 0);

  // 2^64 - 1: 2 squared six times, minus one.
  key two = zeroKey;
  two.bytes[0] = 2;
  key power = two;
  for (int i = 0; i < 6; ++i) power = sc::mul(power, power);
  sc_sub(two64_minus_one.bytes, power.bytes, identityKey.bytes);

  key hashed;
  fast_hash(hashed, TRANSCRIPT_DOMAIN, sizeof(TRANSCRIPT_DOMAIN) - 1);
  ge_p3 start;
  hash_to_p3(start, hashed);
  initial_transcript = encoded(start);
  generators_ready = true;
}

std::shared_ptr<straus_cached_data> generator_straus_table() { return straus_table; }
std::shared_ptr<pippenger_cached_data> generator_pippenger_table() { return pippenger_table; }

key multiexp_dispatch(const std::vector<MultiexpData>& data, std::size_t generator_term_count) {
  if (generator_term_count > 0) {
    if (generator_term_count <= STRAUS_GENERATOR_TERMS && data.size() == generator_term_count)
      return straus(data, straus_table, 0);
    return pippenger(data, pippenger_table, generator_term_count, pippenger_window_for_count(data.size()));
  }
  if (data.size() < PIPPENGER_MIN_TERMS) return straus(data, nullptr, 0);
  return pippenger(data, nullptr, 0, pippenger_window_for_count(data.size()));
}

key transcript_update(key& transcript, const key& k1) {
  key data[2] = {transcript, k1};
  hash_to_scalar(transcript, data, sizeof(data));
  return transcript;
}

key transcript_update(key& transcript, const key& k1, const key& k2) {
  key data[3] = {transcript, k1, k2};
  hash_to_scalar(transcript, data, sizeof(data));
  return transcript;
}

key invert(const key& x) {
  if (crypto_verify_32(x.bytes, zeroKey.bytes) == 0) fail("Cannot invert zero!");
  // x^(l-2): a fixed addition chain over the odd powers 3 to 15, so the sequence of
  // multiplications does not depend on x.
  const key x2 = sc::mul(x, x);
  const key x4 = sc::mul(x2, x2);
  key odd[8];  // odd[k] = x^(2k+1); x^13 is never needed
  odd[0] = x;
  for (int k = 1; k < 6; ++k) odd[k] = sc::mul(x2, odd[k - 1]);
  odd[6] = zeroKey;
  odd[7] = sc::mul(x4, odd[5]);
  key t = sc::mul(odd[7], x);  // x^16
  static const struct {
    int squarings;
    int odd_power;
  } chain[] = {{126, 5}, {4, 3}, {5, 15}, {5, 15}, {4, 9},  {2, 3},  {5, 15}, {4, 5},  {6, 5},
               {3, 7},   {5, 15}, {5, 7}, {4, 3},  {5, 11}, {6, 11}, {10, 9}, {4, 3},  {5, 3},
               {5, 3},   {5, 9},  {4, 7}, {6, 15}, {5, 11}, {3, 5},  {6, 15}, {3, 5},  {3, 3}};
  for (const auto& step : chain) {
    for (int i = 0; i < step.squarings; ++i) t = sc::mul(t, t);
    t = sc::mul(t, odd[step.odd_power / 2]);
  }
  return t;
}

keyV invert(keyV x) {
  keyV scratch;
  scratch.reserve(x.size());
  scratch.push_back(identityKey);
  key acc = identityKey;
  for (std::size_t k = 0; k < x.size(); ++k) {
    if (crypto_verify_32(x[k].bytes, zeroKey.bytes) == 0) fail("Cannot invert zero!");
    if (k == 0) {
      acc = x[0];
    } else {
      scratch.push_back(acc);
      acc = sc::mul(acc, x[k]);
    }
  }
  key inv = invert(acc);
  for (std::size_t k = x.size(); k-- > 0;) {
    const key next = sc::mul(inv, x[k]);
    x[k] = sc::mul(inv, scratch[k]);
    inv = next;
  }
  return x;
}

key weighted_inner_product(const lattis::span<const key>& a, const lattis::span<const key>& b, const key& y) {
  if (a.size() != b.size()) fail("Incompatible sizes of a and b");
  key result = zeroKey;
  key power = identityKey;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const key product = sc::mul(a[i], b[i]);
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

  const key y_over_8 = sc::mul(y, invEightKey);
  std::vector<MultiexpData> terms;
  terms.reserve(2 * size + 2);
  for (std::size_t i = 0; i < size; ++i) {
    terms.emplace_back(sc::mul(a[a0 + i], y_over_8), G[G0 + i]);
    terms.emplace_back(sc::mul(b[b0 + i], invEightKey), H[H0 + i]);
  }
  terms.emplace_back(sc::mul(c, invEightKey), rct::H);
  terms.emplace_back(sc::mul(d, invEightKey), rct::G);
  return multiexp_dispatch(terms, 0);
}

void hadamard_fold(std::vector<ge_p3>& v, const key& a, const key& b) {
  if (v.size() & 1) fail("Vector size should be even");
  const std::size_t n = v.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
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
    sc_muladd(result.bytes, power.bytes, result.bytes, result.bytes);
    power = sc::mul(power, power);
    n /= 2;
  }
  return result;
}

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
