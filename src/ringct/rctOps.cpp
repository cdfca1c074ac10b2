/*
 * Carries out curve arithmetic on 32-byte keys: encodings are decoded to points, combined in
 * whichever coordinate form the next formula reads, and encoded again. Throwing decodes pass
 * through shared helpers that attach a site number, while the subgroup test decodes on its own and
 * answers false. Random draws, reduced scalars and shared-secret hashes sit in a per-thread locked
 * block, where each operation borrows a field and wipes it at scope end. Commitments, hashes to
 * scalars and points, and amount encoding are built from these same pieces.
 */
#include "ringct/rctOps.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "crypto/crypto.h"
#include "crypto/keccak.h"
#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "mlocker.h"
#include "ringct/rctZeroCommitments.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "ringct"

namespace rct {

// The decoding of H with Z = 1 (X = x, Y = y, T = x*y), limbs as in crypto_ops.h. The
// ringct tests check it against the decoding of the bytes of H.
const ge_p3 H_p3 = {
    {7329907, 18453070, 31411470, 7614783, 27996851, 30357361, 55951228, 26676138, 466948, 25567929},
    {5858699, 5096796, 21321203, 26017511, 61555383, 22114924, 61481194, 15045945, 19977121, 5275251},
    {1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {23443549, 28444034, 58332834, 29209296, 6889567, 18843618, 7474842, 3279062, 14550766, 26101004},
};

namespace {

// Secret temporaries live in one locked block per thread, locked once when the thread
// first needs it (a lock per call would cost two system calls) and unlocked at thread
// exit. Each slot belongs to one operation and is wiped as soon as that operation ends;
// operations that call one another use different slots.
constexpr std::size_t MASK_DOMAIN_SIZE = 15;    // "commitment_mask"
constexpr std::size_t AMOUNT_DOMAIN_SIZE = 6;   // "amount"
struct secret_scratch {
  key draw;                                     // random scalars drawn here
  key reduced;                                  // scalarmultBase's reduced copy
  unsigned char mask_input[MASK_DOMAIN_SIZE + 32];
  unsigned char amount_input[AMOUNT_DOMAIN_SIZE + 32];
  key pad, s1, s2;                              // amount encoding
};

// The reference is to the calling thread's own block, so threads do not share fields. Within one
// thread, two live guards on the same field would overwrite each other, and the inner wipe would
// clear the outer value.
secret_scratch& scratch() {
  thread_local lattis::mlocked<lattis::scrubbed<secret_scratch>> block;
  return block;
}

// Wipes one slot of the scratch block when the scope ends, on every path.
template <class T>
struct slot {
  T& value;
  explicit slot(T& v) : value(v) {}
  ~slot() { memwipe(&value, sizeof(T)); }
  // A copy would refer to the same field and wipe it on its own destruction, while the first
  // guard's value was still in use.
  slot(const slot&) = delete;
  slot& operator=(const slot&) = delete;
};

// Wipes a plain key when the scope ends, on every path.
struct wipe_on_exit {
  // Held by reference, so the key must be declared before its guard: locals are destroyed in
  // reverse order, and the wipe then runs while the key still exists.
  key& k;
  ~wipe_on_exit() { memwipe(&k, sizeof(k)); }
};

// Used for wrong arguments and logged as an error, whereas decode_failed logs a bad point as a
// warning.
[[noreturn]] void log_and_throw(const std::string& what) {
  MERROR(what);
  throw std::runtime_error(what);
}

[[noreturn]] void decode_failed(int site) {
  const std::string what = "ge_frombytes_vartime failed at " + std::to_string(site);
  MWARNING(what);
  throw std::runtime_error(what);
}

void decode(ge_p3& out, const key& P, int site) {
  if (ge_frombytes_vartime(&out, P.bytes) != 0) decode_failed(site);
}

void encode(key& out, const ge_p2& p) { ge_tobytes(out.bytes, &p); }
void encode(key& out, const ge_p3& p) { ge_p3_tobytes(out.bytes, &p); }

}  // namespace

// --- random values ----------------------------------------------------------------------

void skGen(key& sk) { crypto::random32_unbiased(sk.bytes); }

key skGen() {
  key sk;
  skGen(sk);
  return sk;
}

keyV skvGen(std::size_t rows) {
  if (rows == 0) log_and_throw("0 keys requested");
  keyV rv(rows);
  for (key& k : rv) skGen(k);
  return rv;
}

key pkGen() {
  // The scalar sits in draw because scalarmultBase uses and wipes reduced while this value is
  // still live.
  slot<key> x(scratch().draw);
  skGen(x.value);
  return scalarmultBase(x.value);
}

void skpkGen(key& sk, key& pk) {
  skGen(sk);
  scalarmultBase(pk, sk);
}

std::tuple<key, key> skpkGen() {
  key sk, pk;
  skpkGen(sk, pk);
  return std::make_tuple(sk, pk);
}

kvl_amount random_amount(kvl_amount upper_bound) {
  // Construction asks for a value in [0, bound); an empty range has no answer.
  if (upper_bound == 0) log_and_throw("random_amount needs a bound of at least 1");
  slot<key> draw(scratch().draw);
  skGen(draw.value);
  // The remainder keeps the result below the bound: with a bound of 10, a draw of 27 gives 7.
  return keyToAmount(draw.value) % upper_bound;
}

std::tuple<ctkey, ctkey> genCtKeyPair(const key& bH) {
  ctkey sk, pk;
  skpkGen(sk.dest, pk.dest);
  skpkGen(sk.mask, pk.mask);
  // Only the public side is shifted: sk.mask stays x2, the blinding scalar of x2*G + bH. Passing
  // pk.mask as both input and output works because addKeys decodes both points before it encodes.
  addKeys(pk.mask, pk.mask, bH);
  return std::make_tuple(sk, pk);
}

std::tuple<ctkey, ctkey> genCtKeyPair(kvl_amount amount) {
  // A 64-bit amount is far below l, so it can go to scalarmultH unreduced. The guard wipes this
  // copy even when the pair generation throws.
  key a = amountToKey(amount);
  wipe_on_exit wipe_a{a};
  return genCtKeyPair(scalarmultH(a));
}

// --- scalar multiplications -------------------------------------------------------------

void scalarmultBase(key& aG, const key& a) {
  slot<key> reduced(scratch().reduced);
  // ge_scalarmult_base requires the top bit of the scalar to be clear, which holds for a value
  // below l. An input equal to l becomes 0 and yields the identity.
  sc_reduce32copy(reduced.value.bytes, a.bytes);
  ge_p3 point;
  ge_scalarmult_base(&point, reduced.value.bytes);
  encode(aG, point);
}

key scalarmultBase(const key& a) {
  key aG;
  scalarmultBase(aG, a);
  return aG;
}

key scalarmultH(const key& a) {
  ge_p2 point;
  ge_scalarmult(&point, a.bytes, &H_p3);
  key aH;
  encode(aH, point);
  return aH;
}

namespace {
// P is decoded in full before aP is written, so the two may be the same key.
void scalarmult_at(key& aP, const key& P, const key& a, int site) {
  ge_p3 decoded;
  decode(decoded, P, site);
  ge_p2 point;
  ge_scalarmult(&point, a.bytes, &decoded);
  encode(aP, point);
}

// Doubling does not read T, so the smaller projective form is enough as input. The result stays in
// completed form so that each caller converts it once: to ge_p2 for encoding, to ge_p3 for further
// additions.
void times8(ge_p1p1& out, const ge_p3& decoded) {
  ge_p2 p2;
  ge_p3_to_p2(&p2, &decoded);
  ge_mul8(&out, &p2);
}

void times8(ge_p1p1& out, const key& P, int site) {
  ge_p3 decoded;
  decode(decoded, P, site);
  times8(out, decoded);
}
}  // namespace

void scalarmultKey(key& aP, const key& P, const key& a) { scalarmult_at(aP, P, a, 371); }

key scalarmultKey(const key& P, const key& a) {
  key aP;
  scalarmult_at(aP, P, a, 380);
  return aP;
}

key scalarmult8(const key& P) {
  ge_p1p1 p1;
  times8(p1, P, 400);
  ge_p2 p2;
  ge_p1p1_to_p2(&p2, &p1);
  key out;
  encode(out, p2);
  return out;
}

void scalarmult8(ge_p3& res, const key& P) {
  ge_p1p1 p1;
  times8(p1, P, 415);
  ge_p1p1_to_p3(&res, &p1);
}

namespace {
// Decodes the whole batch in one call, then scans the per-point results. One failure throws and
// drops the vector, so a caller gets all the points or none; empty input gives an empty vector.
std::vector<ge_p3> decode_all(const keyV& points, int site) {
  static_assert(sizeof(key) == 32, "keys lie 32 bytes apart in a keyV");
  std::vector<ge_p3> out(points.size());
  std::vector<int> results(points.size());
  ge_frombytes_vartime_n(out.data(), results.data(), reinterpret_cast<const unsigned char*>(points.data()),
                         points.size());
  for (const int result : results)
    if (result != 0) decode_failed(site);
  return out;
}
}  // namespace

std::vector<ge_p3> scalarmult8(const keyV& points) {
  std::vector<ge_p3> out = decode_all(points, 415);
  for (ge_p3& p : out) {
    ge_p1p1 p1;
    // times8 reads p into its own projective copy first, so the conversion below can overwrite p
    // in place.
    times8(p1, p);
    ge_p1p1_to_p3(&p, &p1);
  }
  return out;
}

std::vector<ge_p3> decodePoints(const keyV& points) { return decode_all(points, 416); }

bool isInMainSubgroup(const key& A) {
  ge_p3 decoded;
  if (ge_frombytes_vartime(&decoded, A.bytes) != 0) return false;
  ge_p2 lA;
  // The scalar l must go in unreduced: reduced it would be 0, and every point that decodes would
  // pass. A point T of order 8 fails because l mod 8 is 5, so l*T = 5T, which is not the identity.
  ge_scalarmult(&lA, groupOrderKey.bytes, &decoded);
  key encoded;
  encode(encoded, lA);
  return encoded == identityKey;
}

// --- point sums -------------------------------------------------------------------------

void addKeys(key& AB, const key& A, const key& B) {
  ge_p3 A3, B3;
  // When both points are bad the reported site is B's, so swapping these two decodes would change
  // what the logs show.
  decode(B3, B, 434);
  decode(A3, A, 435);
  ge_cached B_cached;
  ge_p3_to_cached(&B_cached, &B3);
  ge_p1p1 sum;
  ge_add(&sum, &A3, &B_cached);
  ge_p2 sum2;
  ge_p1p1_to_p2(&sum2, &sum);
  encode(AB, sum2);
}

key addKeys(const key& A, const key& B) {
  key AB;
  addKeys(AB, A, B);
  return AB;
}

key addKeys(const keyV& A) {
  if (A.empty()) return identityKey;
  ge_p3 total;
  // A single point is still decoded and encoded again, so a bad encoding throws even when there is
  // nothing to add.
  decode(total, A[0], 454);
  for (std::size_t i = 1; i < A.size(); ++i) {
    ge_p3 next;
    decode(next, A[i], 457);
    ge_cached cached;
    ge_p3_to_cached(&cached, &next);
    ge_p1p1 sum;
    ge_add(&sum, &total, &cached);
    // The total returns to extended form because the next ge_add reads its T coordinate; the
    // two-point addKeys only encodes its sum and can use ge_p2.
    ge_p1p1_to_p3(&total, &sum);
  }
  key out;
  encode(out, total);
  return out;
}

void sumPoints(key& sum, const keyV& A) {
  // Summed aside so that a point that does not decode leaves sum untouched.
  key total = identityKey;
  // Each step decodes the point and the running total again, so n points cost 2n decodings,
  // against n in addKeys over a vector.
  for (const key& point : A) addKeys(total, total, point);
  sum = total;
}

key addScaledBase(const key& a, const key& B) {
  key aG;
  scalarmultBase(aG, a);
  return addKeys(aG, B);
}

void addKeys2(key& aGbB, const key& a, const key& b, const key& B) {
  ge_p3 B3;
  decode(B3, B, 481);
  ge_p2 out;
  // The first scalar multiplies the given point and the last one multiplies G, so b goes before a
  // here; swapped, the result would be b*G + a*B.
  ge_double_scalarmult_base_vartime(&out, b.bytes, &B3, a.bytes);
  encode(aGbB, out);
}

void precomp(ge_dsmp rv, const key& B) {
  ge_p3 B3;
  decode(B3, B, 490);
  ge_dsm_precomp(rv, &B3);
}

void keyToPoint(ge_p3& out, const key& B) { decode(out, B, 491); }

void addKeys3(key& aAbB, const key& a, const key& A, const key& b, const ge_dsmp B) {
  ge_p3 A3;
  decode(A3, A, 500);
  ge_p2 out;
  ge_double_scalarmult_precomp_vartime(&out, a.bytes, &A3, b.bytes, B);
  encode(aAbB, out);
}

void addKeys3(key& aAbB, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B) {
  ge_p2 out;
  ge_double_scalarmult_precomp_vartime2(&out, a.bytes, A, b.bytes, B);
  encode(aAbB, out);
}

void addKeysTripleBase(key& out, const key& a, const key& b, const ge_dsmp B, const key& c, const ge_dsmp C) {
  ge_p2 sum;
  ge_triple_scalarmult_base_vartime(&sum, a.bytes, b.bytes, B, c.bytes, C);
  encode(out, sum);
}

void addKeysTriplePair(key& out1, key& out2, const key& a, const key& b, const key& c, const ge_p3& B,
                       const ge_p3& C, const ge_p3& A2, const ge_dsmp B2, const ge_dsmp C2) {
  ge_triple_scalarmult_pair_tobytes_vartime(out1.bytes, out2.bytes, a.bytes, b.bytes, c.bytes, &B, &C, &A2, B2, C2);
}

void addKeysTriple(key& out, const key& a, const ge_dsmp A, const key& b, const ge_dsmp B, const key& c,
                   const ge_dsmp C) {
  ge_p2 sum;
  ge_triple_scalarmult_precomp_vartime(&sum, a.bytes, A, b.bytes, B, c.bytes, C);
  encode(out, sum);
}

void subKeys(key& AB, const key& A, const key& B) {
  ge_p3 A3, B3;
  decode(B3, B, 536);
  decode(A3, A, 537);
  ge_cached B_cached;
  ge_p3_to_cached(&B_cached, &B3);
  ge_p1p1 diff;
  // ge_sub takes the subtrahend in cached form, so it is B that is converted; equal points give
  // the identity encoding.
  ge_sub(&diff, &A3, &B_cached);
  ge_p2 diff2;
  ge_p1p1_to_p2(&diff2, &diff);
  encode(AB, diff2);
}

bool equalKeys(const key& a, const key& b) { return std::memcmp(a.bytes, b.bytes, sizeof(a.bytes)) == 0; }

// --- commitments ------------------------------------------------------------------------

void commitAmount(key& C, const key& mask, kvl_amount amount) {
  key b = amountToKey(amount);
  wipe_on_exit wipe_b{b};
  addKeys2(C, mask, b, H);
}

key commitAmount(const key& mask, kvl_amount amount) {
  key C;
  commitAmount(C, mask, amount);
  return C;
}

key zeroCommit(kvl_amount amount) {
  const zero_commitment* end = zero_commitments + ZERO_COMMITMENT_COUNT;
  // The search needs the table in ascending order of amount. It returns the first entry not below
  // the amount, so the equality test after it is required: 25 lands on 30 and is computed instead.
  // An amount above the last entry returns end, which must be tested before it is read.
  const zero_commitment* found = std::lower_bound(
      zero_commitments, end, amount, [](const zero_commitment& e, kvl_amount a) { return e.amount < a; });
  if (found != end && found->amount == amount) return found->commitment;
  // The amount is public (a coinbase or pre-RingCT output's), so one variable-time
  // product amount*H + 1*G and a single encoding serve: the constant-time product
  // followed by a decoded sum cost several times more on every stored output.
  const key amount_key = amountToKey(amount);
  ge_p2 point;
  ge_double_scalarmult_base_vartime(&point, amount_key.bytes, &H_p3, identityKey.bytes);
  key commitment;
  encode(commitment, point);
  return commitment;
}

key genCommitmentMask(const key& k) {
  // value refers to an array, not a pointer, so sizeof covers all 15 + 32 = 47 bytes in the hash
  // call. The label is copied without its terminating zero; an extra byte would change every mask.
  slot<unsigned char[MASK_DOMAIN_SIZE + 32]> data(scratch().mask_input);
  std::memcpy(data.value, "commitment_mask", MASK_DOMAIN_SIZE);
  std::memcpy(data.value + MASK_DOMAIN_SIZE, k.bytes, 32);
  key mask;
  hash_to_scalar(mask, data.value, sizeof(data.value));
  return mask;
}

// --- hashes -----------------------------------------------------------------------------

void fast_hash(key& hash, const void* data, std::size_t length) { ::fast_hash(data, length, hash.bytes); }

void hash_to_scalar(key& hash, const void* data, std::size_t length) {
  fast_hash(hash, data, length);
  // A hash can reach 2^256 - 1, about 16 times l, so it is brought below l in place before it
  // serves as a scalar.
  sc_reduce32(hash.bytes);
}

void fast_hash(key& hash, const key& in) { fast_hash(hash, in.bytes, sizeof(in.bytes)); }

key fast_hash(const key& in) {
  key hash;
  fast_hash(hash, in);
  return hash;
}

void hash_to_scalar(key& hash, const key& in) { hash_to_scalar(hash, in.bytes, sizeof(in.bytes)); }

key hash_to_scalar(const key& in) {
  key hash;
  hash_to_scalar(hash, in);
  return hash;
}

// The vector and array forms rely on the keys lying back to back: key is exactly its 32
// bytes and ctkey its two keys.
static_assert(sizeof(ctkey) == 64, "a commitment pair is its two keys back to back");

key fast_hash(const keyV& keys) {
  key hash;
  // Neither a count nor a separator is hashed: two keys a, b in a keyV hash the same as one ctkey
  // holding a and b.
  fast_hash(hash, keys.data(), keys.size() * sizeof(key));
  return hash;
}

key hash_to_scalar(const keyV& keys) {
  key hash = fast_hash(keys);
  sc_reduce32(hash.bytes);
  return hash;
}

key fast_hash(const ctkeyV& keys) {
  key hash;
  fast_hash(hash, keys.data(), keys.size() * sizeof(ctkey));
  return hash;
}

key hash_to_scalar(const ctkeyV& keys) {
  key hash = fast_hash(keys);
  sc_reduce32(hash.bytes);
  return hash;
}

key fast_hash(const key64& keys) {
  key hash;
  fast_hash(hash, keys.data(), sizeof(key64));
  return hash;
}

key hash_to_scalar(const key64& keys) {
  key hash = fast_hash(keys);
  sc_reduce32(hash.bytes);
  return hash;
}

// The length is fixed and unchecked, so in must point to 128 readable bytes. Four keys back to
// back hash the same here as in a keyV.
key fast_hash128(const void* in) {
  key hash;
  fast_hash(hash, in, 128);
  return hash;
}

key hash_to_scalar128(const void* in) {
  key hash = fast_hash128(in);
  sc_reduce32(hash.bytes);
  return hash;
}

void hash_to_p3(ge_p3& hash8_p3, const key& k) {
  key hashed = fast_hash(k);
  ge_p2 mapped;
  // The hash is mapped as a field element, not decoded as a point encoding, so there is no failure
  // to check.
  ge_fromfe_frombytes_vartime(&mapped, hashed.bytes);
  ge_p1p1 times8;
  // The mapped point can have a small-order part; multiplying by the cofactor 8 removes it.
  ge_mul8(&times8, &mapped);
  ge_p1p1_to_p3(&hash8_p3, &times8);
}

// --- amount encoding --------------------------------------------------------------------
//
// compact: the record carries only the 8 amount bytes XORed with the first 8 bytes of
// Keccak-256("amount" || k); the receiver recomputes the mask from k. Old form: mask and
// amount are offset by s1 = Hs(k) and s2 = Hs(s1), modulo l.

namespace {

void xor_amount(ecdhTuple& tuple, const key& k) {
  slot<unsigned char[AMOUNT_DOMAIN_SIZE + 32]> data(scratch().amount_input);
  slot<key> pad(scratch().pad);
  std::memcpy(data.value, "amount", AMOUNT_DOMAIN_SIZE);
  std::memcpy(data.value + AMOUNT_DOMAIN_SIZE, k.bytes, 32);
  fast_hash(pad.value, data.value, sizeof(data.value));
  // XOR undoes itself, so encoding and decoding share this helper: an amount byte 0x2a under pad
  // byte 0x0f becomes 0x25, and a second pass restores 0x2a. Bytes 8 to 31 are left as they were.
  for (int i = 0; i < 8; ++i) tuple.amount.bytes[i] ^= pad.value.bytes[i];
}

}  // namespace

void ecdhEncode(ecdhTuple& unmasked, const key& k, bool compact) {
  if (compact) {
    // The incoming mask is discarded, so decoding returns the same mask only if it was
    // genCommitmentMask(k). A caller that still needs it must keep a copy.
    unmasked.mask = zeroKey;
    xor_amount(unmasked, k);
    return;
  }
  slot<key> s1(scratch().s1), s2(scratch().s2);
  hash_to_scalar(s1.value, k);
  // s2 is the hash of the reduced s1, so s1 must be complete first, and both need their own fields
  // because both are used below.
  hash_to_scalar(s2.value, s1.value);
  sc_add(unmasked.mask.bytes, unmasked.mask.bytes, s1.value.bytes);
  sc_add(unmasked.amount.bytes, unmasked.amount.bytes, s2.value.bytes);
}

void ecdhDecode(ecdhTuple& masked, const key& k, bool compact) {
  if (compact) {
    masked.mask = genCommitmentMask(k);
    xor_amount(masked, k);
    return;
  }
  slot<key> s1(scratch().s1), s2(scratch().s2);
  hash_to_scalar(s1.value, k);
  hash_to_scalar(s2.value, s1.value);
  // Subtraction modulo l also undoes a sum that wrapped: amount 5 with s2 = l - 2 is stored as 3,
  // and 3 - (l - 2) gives 5 again. A wrong k is not detected here; it simply yields other values,
  // so the caller has to check the result against the commitment.
  sc_sub(masked.mask.bytes, masked.mask.bytes, s1.value.bytes);
  sc_sub(masked.amount.bytes, masked.amount.bytes, s2.value.bytes);
}

}  // namespace rct
