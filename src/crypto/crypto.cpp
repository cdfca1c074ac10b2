// Keys, key derivation and key images. The bytes hashed here (derivation scalars,
// view tags) are consensus formats: every node must hash exactly the same bytes.
#include "crypto/crypto.h"

#include <atomic>

#include <sodium/crypto_verify_32.h>

#include "crypto/crypto_internal.h"
#include "crypto/random.h"
#include "varint.h"

namespace crypto {

const secret_key zero_secret_key;

bool operator==(const secret_key& a, const secret_key& b) {
  // libsodium returns 0 for equal buffers and -1 for different ones.
  return crypto_verify_32(a.data, b.data) == 0;
}

// --- random scalars -------------------------------------------------------------------

namespace {

// 15*l, the largest multiple of l below 2^256, little-endian. A draw at or above it is
// discarded so that the reduction modulo l is uniform.
constexpr unsigned char FIFTEEN_L[32] = {0xe3, 0x6a, 0x67, 0x72, 0x8b, 0xce, 0x13, 0x29, 0x8f, 0x30, 0x82,
                                         0x8c, 0x0b, 0xa4, 0x10, 0x39, 0x01, 0,    0,    0,    0,    0,
                                         0,    0,    0,    0,    0,    0,    0,    0,    0,    0xf0};

// Atomic, so the hook can be replaced while other threads are drawing.
std::atomic<random_draw_for_test> g_random_draw_for_test{nullptr};

// True when the little-endian number s is below 15*l. Compares from the most
// significant byte down without branching on the bytes.
bool below_fifteen_l(const unsigned char* s) {
  int result = 0;  // -1: s < 15l, 1: s > 15l, 0: equal so far
  for (int i = 31; i >= 0; --i) {
    const int a = s[i], b = FIFTEEN_L[i];
    // Stays 1 until the first differing byte, then 0, so lower bytes no longer count. A top byte
    // of 0xef against 0xf0 sets result to -1 and the rest leaves it there; 15*l itself ends at 0
    // and is therefore not below.
    const int undecided = (result == 0);
    result += undecided * ((a > b) - (a < b));
  }
  return result < 0;
}

}  // namespace

void set_random_draw_for_test(random_draw_for_test draw) { g_random_draw_for_test.store(draw); }

// About 15 draws in 16 pass the range test, so the loop is short with random input; with a test
// hook that keeps giving rejected values it does not return.
void random32_unbiased(unsigned char* out) {
  for (;;) {
    // The pointer is loaded once per draw, so the one tested is the one called.
    if (random_draw_for_test draw = g_random_draw_for_test.load())
      draw(out);
    else
      generate_random_bytes_thread_safe(32, out);
    // This test must see the raw draw: after the reduction every value would pass.
    if (!below_fifteen_l(out)) continue;
    sc_reduce32(out);
    if (sc_isnonzero(out)) return;
  }
}

// --- keys and key derivation ----------------------------------------------------------

void hash_to_scalar(const void* data, std::size_t length, ec_scalar& out) {
  ::fast_hash(data, length, out.data);
  sc_reduce32(out.data);
}

secret_key generate_keys(public_key& pub, secret_key& sec, const secret_key& recovery_key, bool recover) {
  // The seed is kept apart from sec because it is returned unreduced: a recovery_key of l + 5
  // makes sec 5 and comes back as l + 5. A fresh seed is already below l, so seed and sec are then
  // equal.
  secret_key seed;
  if (recover)
    seed = recovery_key;
  else
    random32_unbiased(seed.data);
  sec = seed;
  sc_reduce32(sec.data);
  ge_p3 point;
  ge_scalarmult_base(&point, sec.data);
  ge_p3_tobytes(pub.data, &point);
  return seed;
}

bool check_key(const public_key& key) {
  ge_p3 point;
  return ge_frombytes_vartime(&point, key.data) == 0;
}

bool secret_key_to_public_key(const secret_key& sec, public_key& pub) {
  if (sc_check(sec.data) != 0) return false;
  ge_p3 point;
  ge_scalarmult_base(&point, sec.data);
  ge_p3_tobytes(pub.data, &point);
  return true;
}

bool generate_key_derivation(const public_key& pub, const secret_key& sec, key_derivation& derivation) {
  ge_p3 point;
  if (ge_frombytes_vartime(&point, pub.data) != 0) return false;
  ge_p2 product;
  ge_scalarmult(&product, sec.data, &point);
  ge_p1p1 times8;
  // The curve's cofactor is 8, so this step removes any small-order part: pub and pub + T give the
  // same derivation when T has an order dividing 8.
  ge_mul8(&times8, &product);
  ge_p1p1_to_p2(&product, &times8);
  ge_tobytes(derivation.data, &product);
  return true;
}

void derivation_to_scalar(const key_derivation& derivation, uint64_t output_index, ec_scalar& out) {
  // Sized for the longest varint, but only the bytes up to end are hashed. Hashing the whole
  // buffer would take in unset bytes and change the scalar.
  unsigned char buf[sizeof derivation.data + lattis::varint::max_bytes];
  std::memcpy(buf, derivation.data, sizeof derivation.data);
  unsigned char* end = lattis::varint::write(buf + sizeof derivation.data, output_index);
  hash_to_scalar(buf, std::size_t(end - buf), out);
  memwipe(buf, sizeof buf);
}

namespace {

// s*G for the derivation scalar s of (derivation, index), in the cached form that
// ge_add and ge_sub take.
void derivation_point(const key_derivation& derivation, uint64_t output_index, ge_cached& out) {
  ec_scalar s;
  derivation_to_scalar(derivation, output_index, s);
  ge_p3 point;
  ge_scalarmult_base(&point, s.data);
  ge_p3_to_cached(&out, &point);
  memwipe(&s, sizeof s);
}

}  // namespace

bool derive_public_key(const key_derivation& derivation, uint64_t output_index, const public_key& base,
                       public_key& derived) {
  // base is decoded before anything is written, so derived may be the same object as base.
  ge_p3 base_point;
  if (ge_frombytes_vartime(&base_point, base.data) != 0) return false;
  ge_cached offset;
  derivation_point(derivation, output_index, offset);
  ge_p1p1 sum;
  ge_add(&sum, &base_point, &offset);
  ge_p2 result;
  ge_p1p1_to_p2(&result, &sum);
  ge_tobytes(derived.data, &result);
  return true;
}

void derive_secret_key(const key_derivation& derivation, uint64_t output_index, const secret_key& base,
                       secret_key& derived) {
  ec_scalar s;
  derivation_to_scalar(derivation, output_index, s);
  // The secret side of derive_public_key: when the base key there is base*G, derived*G is the key
  // it produces.
  sc_add(derived.data, base.data, s.data);
  memwipe(&s, sizeof s);
}

bool derive_subaddress_public_key(const public_key& out_key, const key_derivation& derivation,
                                  uint64_t output_index, public_key& derived) {
  ge_p3 out_point;
  if (ge_frombytes_vartime(&out_point, out_key.data) != 0) return false;
  ge_cached offset;
  derivation_point(derivation, output_index, offset);
  ge_p1p1 difference;
  // For an output key s*G + B made with the same derivation and index, subtracting s*G leaves B.
  ge_sub(&difference, &out_point, &offset);
  ge_p2 result;
  ge_p1p1_to_p2(&result, &difference);
  ge_tobytes(derived.data, &result);
  return true;
}

ge_p3 hash_to_ec(const public_key& key) {
  unsigned char h[32];
  ::fast_hash(key.data, sizeof key.data, h);
  ge_p2 mapped;
  // The mapping accepts any 32 hash bytes, so there is no failure path here.
  ge_fromfe_frombytes_vartime(&mapped, h);
  ge_p1p1 times8;
  ge_mul8(&times8, &mapped);
  ge_p3 result;
  ge_p1p1_to_p3(&result, &times8);
  return result;
}

// Nothing random enters, so the same key pair gives the same image each time, which is how a
// second spend of an output can be recognised.
void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image) {
  const ge_p3 base = hash_to_ec(pub);
  ge_p2 product;
  ge_scalarmult(&product, sec.data, &base);
  ge_tobytes(image.data, &product);
}

void derive_view_tag(const key_derivation& derivation, uint64_t output_index, view_tag& tag) {
  // A character list has no terminating zero; an array sized from a string literal would hash a
  // ninth byte and change the tags.
  static constexpr char SALT[8] = {'v', 'i', 'e', 'w', '_', 't', 'a', 'g'};
  unsigned char buf[sizeof SALT + sizeof derivation.data + lattis::varint::max_bytes];
  std::memcpy(buf, SALT, sizeof SALT);
  std::memcpy(buf + sizeof SALT, derivation.data, sizeof derivation.data);
  unsigned char* end = lattis::varint::write(buf + sizeof SALT + sizeof derivation.data, output_index);
  unsigned char h[32];
  ::fast_hash(buf, std::size_t(end - buf), h);
  // With one byte kept, an unrelated output matches by chance about once in 256.
  tag.data = h[0];
  memwipe(buf, sizeof buf);
  memwipe(h, sizeof h);
}

bool key_clear_torsion(const public_key& key, public_key& out) {
  ge_p3 point;
  if (ge_frombytes_vartime(&point, key.data) != 0) return false;
  ge_p3_clear_torsion_tobytes(out.data, &point);
  // out is already written at this point; a key of small order leaves the identity in it and gives
  // false.
  return out != IDENTITY;
}

public_key key_clear_torsion_or_identity(const public_key& key) {
  public_key out;
  // out is still unset when the key does not decode, so the constant is returned instead.
  if (!key_clear_torsion(key, out)) return IDENTITY;
  return out;
}

}  // namespace crypto
