// Schnorr signatures and transaction proofs over ed25519 with Keccak challenges. The
// transcripts hashed into each challenge are consensus formats: offsets and field
// order below must not change.
#include <stdexcept>

#include "crypto/crypto.h"
#include "crypto/crypto_internal.h"

namespace crypto {

namespace {

// Signature transcript: message hash, public key as given, commitment k*G.
struct signature_transcript {
  hash message;
  ec_point key;
  ec_point commitment;
};
// Three 32-byte members with no padding, 3 * 32 = 96, so hashing sizeof buf takes in no
// indeterminate bytes.
static_assert(sizeof(signature_transcript) == 96, "the transcript is hashed as laid out");

// Transaction proof transcript: the first 128 bytes are version 1, all 256 version 2.
struct tx_proof_transcript {
  hash message;
  ec_point D;
  ec_point X;
  ec_point Y;
  // Starts at offset 4 * 32 = 128, exactly where the version 1 transcript ends, so this field and
  // the three after it enter only the version 2 challenge.
  hash separator;  // fast_hash("TXPROOF_V2")
  ec_point R;
  ec_point A;
  ec_point B;  // zero when the proof is for a main address
};
static_assert(sizeof(tx_proof_transcript) == 256, "the transcript is hashed as laid out");
constexpr std::size_t TX_PROOF_V1_BYTES = 128;

hash tx_proof_separator() {
  // Spelled as ten characters because a string literal would bring its terminating zero, and
  // sizeof would then hash 11 bytes and change every version 2 challenge.
  static constexpr char DOMAIN[10] = {'T', 'X', 'P', 'R', 'O', 'O', 'F', '_', 'V', '2'};
  hash separator;
  ::fast_hash(DOMAIN, sizeof DOMAIN, separator.data);
  return separator;
}

// Decodes a point and encodes it again: the round trip the proof checker makes of each
// intermediate product (it turns a projective result into an extended one).
bool reencode(const ge_p2& point, ge_p3& out) {
  unsigned char bytes[32];
  ge_tobytes(bytes, &point);
  return ge_frombytes_vartime(&out, bytes) == 0;
}

// a + b encoded, with b given in extended form.
void encode_sum(unsigned char* out, const ge_p3& a, const ge_p3& b) {
  ge_cached b_cached;
  ge_p3_to_cached(&b_cached, &b);
  ge_p1p1 sum;
  ge_add(&sum, &a, &b_cached);
  ge_p2 result;
  ge_p1p1_to_p2(&result, &sum);
  ge_tobytes(out, &result);
}

// Proves that one secret r links R to its base (B, or G when there is no B) and D to A. One nonce
// k is applied to both bases, giving X and Y, and a single response answers for both. Throws
// before drawing the nonce when an input is not a curve point.
void tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A, const std::optional<public_key>& B,
              const public_key& D, const secret_key& r, signature& sig, std::size_t transcript_bytes) {
  ge_p3 R_point, A_point, B_point, D_point;
  if (ge_frombytes_vartime(&R_point, R.data) != 0) throw std::runtime_error("tx pubkey is invalid");
  if (ge_frombytes_vartime(&A_point, A.data) != 0) throw std::runtime_error("recipient view pubkey is invalid");
  if (B && ge_frombytes_vartime(&B_point, B->data) != 0)
    throw std::runtime_error("recipient spend pubkey is invalid");
  // Decoded only to reject bytes that are no point; the transcript takes D as given.
  if (ge_frombytes_vartime(&D_point, D.data) != 0) throw std::runtime_error("key derivation is invalid");

  lattis::scrubbed<ec_scalar> k;
  random32_unbiased(k.data);

  // Zeroed first because B is written only when present, yet its 32 bytes are hashed in version 2;
  // the checker starts from zeros too.
  tx_proof_transcript buf = {};
  buf.message = prefix_hash;
  std::memcpy(buf.D.data, D.data, 32);
  if (B) {
    ge_p2 X;
    ge_scalarmult(&X, k.data, &B_point);
    ge_tobytes(buf.X.data, &X);
  } else {
    ge_p3 X;
    ge_scalarmult_base(&X, k.data);
    ge_p3_tobytes(buf.X.data, &X);
  }
  ge_p2 Y;
  ge_scalarmult(&Y, k.data, &A_point);
  ge_tobytes(buf.Y.data, &Y);
  buf.separator = tx_proof_separator();
  std::memcpy(buf.R.data, R.data, 32);
  std::memcpy(buf.A.data, A.data, 32);
  if (B) std::memcpy(buf.B.data, B->data, 32);

  signature result;
  hash_to_scalar(&buf, transcript_bytes, result.c);
  // The response is k - c * r modulo the group order. With c = 2, r = 7, k = 30 it is 16, and the
  // checker gets 2 * 7 + 16 = 30 times the base back.
  sc_mulsub(result.r.data, result.c.data, r.data, k.data);
  sig = result;
}

}  // namespace

// Expects pub to be sec * G; this is not tested here, and a mismatched pair gives a signature that
// check_signature refuses.
void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec, signature& sig) {
  signature_transcript buf;
  buf.message = prefix_hash;
  std::memcpy(buf.key.data, pub.data, 32);
  lattis::scrubbed<ec_scalar> k;
  signature result;
  for (;;) {
    // Drawn anew on each pass: two responses made with the same k under different challenges would
    // reveal sec.
    random32_unbiased(k.data);
    ge_p3 commitment;
    ge_scalarmult_base(&commitment, k.data);
    ge_p3_tobytes(buf.commitment.data, &commitment);
    hash_to_scalar(&buf, sizeof buf, result.c);
    // With c = 0 the response would be k itself, independent of sec, and check_signature refuses
    // such a signature.
    if (!sc_isnonzero(result.c.data)) continue;
    sc_mulsub(result.r.data, result.c.data, sec.data, k.data);
    if (sc_isnonzero(result.r.data)) break;
  }
  sig = result;
}

bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig) {
  ge_p3 key_point;
  if (ge_frombytes_vartime(&key_point, pub.data) != 0) return false;
  // Both scalars must be reduced below the group order, else adding the order to one would give a
  // second encoding of the same signature.
  if (sc_check(sig.c.data) != 0 || sc_check(sig.r.data) != 0 || !sc_isnonzero(sig.c.data)) return false;
  signature_transcript buf;
  buf.message = prefix_hash;
  std::memcpy(buf.key.data, pub.data, 32);
  ge_p2 commitment;
  // Computes c * pub + r * G, which equals k * G for a genuine signature since r = k - c * sec.
  ge_double_scalarmult_base_vartime(&commitment, sig.c.data, &key_point, sig.r.data);
  ge_tobytes(buf.commitment.data, &commitment);
  // With the identity as key and r = 0 the commitment is the identity whatever c is, so no secret
  // would be shown.
  if (std::memcmp(buf.commitment.data, IDENTITY.data, 32) == 0) return false;
  ec_scalar c;
  hash_to_scalar(&buf, sizeof buf, c);
  // The difference is zero modulo the group order exactly when the recomputed challenge equals the
  // signed one.
  sc_sub(c.data, c.data, sig.c.data);
  return sc_isnonzero(c.data) == 0;
}

void generate_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                       const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                       signature& sig) {
  tx_proof(prefix_hash, R, A, B, D, r, sig, sizeof(tx_proof_transcript));
}

void generate_tx_proof_v1(const hash& prefix_hash, const public_key& R, const public_key& A,
                          const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                          signature& sig) {
  tx_proof(prefix_hash, R, A, B, D, r, sig, TX_PROOF_V1_BYTES);
}

// B must be present or absent as it was when the proof was made, since it selects the base of X.
// Malformed input gives false, where the generator throws.
bool check_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                    const std::optional<public_key>& B, const public_key& D, const signature& sig, int version) {
  ge_p3 R_point, A_point, B_point, D_point;
  if (ge_frombytes_vartime(&R_point, R.data) != 0) return false;
  if (ge_frombytes_vartime(&A_point, A.data) != 0) return false;
  if (B && ge_frombytes_vartime(&B_point, B->data) != 0) return false;
  if (ge_frombytes_vartime(&D_point, D.data) != 0) return false;
  if (sc_check(sig.c.data) != 0 || sc_check(sig.r.data) != 0) return false;

  std::size_t transcript_bytes;
  if (version == 1)
    transcript_bytes = TX_PROOF_V1_BYTES;
  else if (version == 2)
    transcript_bytes = sizeof(tx_proof_transcript);
  else
    return false;

  tx_proof_transcript buf = {};
  buf.message = prefix_hash;
  std::memcpy(buf.D.data, D.data, 32);

  // X = c*R + r*B, or c*R + r*G for a main address.
  ge_p2 product;
  ge_p3 cR, rB;
  ge_scalarmult(&product, sig.c.data, &R_point);
  if (!reencode(product, cR)) return false;
  if (B) {
    ge_scalarmult(&product, sig.r.data, &B_point);
    if (!reencode(product, rB)) return false;
  } else {
    // Already yields an extended point, so no round trip is needed.
    ge_scalarmult_base(&rB, sig.r.data);
  }
  encode_sum(buf.X.data, cR, rB);

  // Y = c*D + r*A.
  ge_p3 cD, rA;
  // As D = r * A for the secret r, this sum comes back to k * A, with the same c and response as
  // X.
  ge_scalarmult(&product, sig.c.data, &D_point);
  if (!reencode(product, cD)) return false;
  ge_scalarmult(&product, sig.r.data, &A_point);
  if (!reencode(product, rA)) return false;
  encode_sum(buf.Y.data, cD, rA);

  buf.separator = tx_proof_separator();
  std::memcpy(buf.R.data, R.data, 32);
  std::memcpy(buf.A.data, A.data, 32);
  if (B) std::memcpy(buf.B.data, B->data, 32);

  ec_scalar c;
  // X and Y are both in the hash, so this one comparison covers both equations.
  hash_to_scalar(&buf, transcript_bytes, c);
  sc_sub(c.data, c.data, sig.c.data);
  return sc_isnonzero(c.data) == 0;
}

}  // namespace crypto
