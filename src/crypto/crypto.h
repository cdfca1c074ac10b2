// Keys, key derivation, key images, view tags, signatures, transaction proofs and
// the ring signatures of transactions before RingCT, over the group and scalar
// operations of crypto_ops.h.
//
// Contract shared by every operation here: free functions that allocate nothing
// (except the ring signatures' work buffer), never log, and return false for bad
// input without writing any output. Operations that return nothing check nothing:
// their callers validate first. Secret keys live in locked memory that is wiped
// when they are dropped; every temporary that held secret bytes is wiped too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>

#include "crypto/crypto_ops.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "hex.h"
#include "mlocker.h"
#include "memwipe.h"

namespace crypto {

// A 32-byte encoded curve point.
struct ec_point {
  unsigned char data[32];
};

// A 32-byte little-endian scalar; reduced when below the group order l.
struct ec_scalar {
  unsigned char data[32];
};

struct public_key : ec_point {};     // keys of addresses, transactions and outputs
struct key_image : ec_point {};      // secret * hash_to_ec(public): marks a spent output
struct key_derivation : ec_point {}; // 8 * a * B, shared by sender and receiver

// A secret scalar: zeroed and page-locked when made, unlocked and wiped when dropped.
using secret_key = lattis::mlocked<lattis::scrubbed<ec_scalar>>;

// Scalar c, then scalar r.
struct signature {
  ec_scalar c, r;
};

struct view_tag {
  unsigned char data;
};

// An all-zero secret key, alive from static initialisation to exit; the account code
// compares spend keys with it (in constant time, see operator== below).
extern const secret_key zero_secret_key;

// Byte-wise equality. Public values compare however is fastest; secret keys compare
// in constant time.
inline bool operator==(const ec_point& a, const ec_point& b) { return std::memcmp(a.data, b.data, 32) == 0; }
inline bool operator!=(const ec_point& a, const ec_point& b) { return !(a == b); }
inline bool operator==(const ec_scalar& a, const ec_scalar& b) { return std::memcmp(a.data, b.data, 32) == 0; }
inline bool operator!=(const ec_scalar& a, const ec_scalar& b) { return !(a == b); }
bool operator==(const secret_key& a, const secret_key& b);
inline bool operator!=(const secret_key& a, const secret_key& b) { return !(a == b); }
inline bool operator==(const signature& a, const signature& b) { return a.c == b.c && a.r == b.r; }
inline bool operator!=(const signature& a, const signature& b) { return !(a == b); }
inline bool operator==(const view_tag& a, const view_tag& b) { return a.data == b.data; }
inline bool operator!=(const view_tag& a, const view_tag& b) { return !(a == b); }

// Public values are written to text streams (log lines, console) as "<" 64 hex
// digits ">". Secret keys have no such operator.
inline std::ostream& operator<<(std::ostream& out, const ec_point& p) {
  lattis::hex::write_formatted(out, p.data, sizeof p.data);
  return out;
}

// --- random scalars -------------------------------------------------------------------

// A uniformly random scalar, non-zero and below l: 32-byte draws from the generator are
// discarded when at or above 15*l (the largest multiple of l below 2^256) and when they
// reduce to zero; the generator's lock is taken once per draw.
void random32_unbiased(unsigned char* out);

// Test-only seam: where random32_unbiased takes its 32-byte draws. Null (the default)
// means the process's random generator. Production never sets it.
using random_draw_for_test = void (*)(unsigned char* out32);
void set_random_draw_for_test(random_draw_for_test draw);

// --- keys and key derivation ----------------------------------------------------------

// Hs(data): fast_hash of the data reduced modulo l.
void hash_to_scalar(const void* data, std::size_t length, ec_scalar& out);

// A key pair. With recover set, the secret is recovery_key reduced modulo l; otherwise
// a fresh random scalar. Returns the seed used: the random scalar, or recovery_key
// unchanged (not reduced).
secret_key generate_keys(public_key& pub, secret_key& sec, const secret_key& recovery_key = secret_key(),
                         bool recover = false);

// True when the key decodes as a curve point (small-order points and the identity pass).
bool check_key(const public_key& key);

// pub = sec * G; false (pub untouched) when sec is not reduced.
bool secret_key_to_public_key(const secret_key& sec, public_key& pub);

// derivation = 8 * sec * pub; false when pub does not decode. sec is not checked.
bool generate_key_derivation(const public_key& pub, const secret_key& sec, key_derivation& derivation);

// Hs(derivation || varint(output_index)).
void derivation_to_scalar(const key_derivation& derivation, uint64_t output_index, ec_scalar& out);

// The one-time output key Hs(derivation || varint(index)) * G + base; false when base
// does not decode.
bool derive_public_key(const key_derivation& derivation, uint64_t output_index, const public_key& base,
                       public_key& derived);

// The one-time output secret (base + Hs(derivation || varint(index))) mod l. No checks.
void derive_secret_key(const key_derivation& derivation, uint64_t output_index, const secret_key& base,
                       secret_key& derived);

// The inverse of derive_public_key: out_key - Hs(derivation || varint(index)) * G, the
// (sub)address spend key an output was sent to; false when out_key does not decode.
bool derive_subaddress_public_key(const public_key& out_key, const key_derivation& derivation,
                                  uint64_t output_index, public_key& derived);

// Hp(key): fast_hash of the key mapped to a curve point and multiplied by 8, so that
// it lies in the prime-order subgroup. Variable time (public input).
ge_p3 hash_to_ec(const public_key& key);

// image = sec * Hp(pub), in constant time in sec. No checks: the caller pairs a secret
// with its own public key.
void generate_key_image(const public_key& pub, const secret_key& sec, key_image& image);

// The first byte of fast_hash("view_tag" || derivation || varint(output_index)).
void derive_view_tag(const key_derivation& derivation, uint64_t output_index, view_tag& tag);

// The prime-order component of key (its small-order part removed) into out; false when
// key does not decode (out untouched) or when the component is the identity (out is
// written with the identity encoding then).
bool key_clear_torsion(const public_key& key, public_key& out);

// The same component, or the identity encoding when key does not decode.
public_key key_clear_torsion_or_identity(const public_key& key);

// --- signatures and transaction proofs ------------------------------------------------

// A Schnorr signature of prefix_hash by the secret of pub. pub is not compared with
// sec: a mismatched pair gives a signature that does not verify.
void generate_signature(const hash& prefix_hash, const public_key& pub, const secret_key& sec, signature& sig);

// False for a key that does not decode, a c or r not reduced, a zero c, and every
// signature whose challenge does not match.
bool check_signature(const hash& prefix_hash, const public_key& pub, const signature& sig);

// Proof that one secret r links the transaction key R (r*G, or r*B for a subaddress
// with spend key B) and the shared point D = r*A for the recipient view key A.
// generate_tx_proof writes version 2 proofs, generate_tx_proof_v1 version 1 ones.
// Both throw std::runtime_error ("tx pubkey is invalid", "recipient view pubkey is
// invalid", "recipient spend pubkey is invalid", "key derivation is invalid") when a
// point does not decode, before drawing any random value and without writing sig.
void generate_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                       const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                       signature& sig);
void generate_tx_proof_v1(const hash& prefix_hash, const public_key& R, const public_key& A,
                          const std::optional<public_key>& B, const public_key& D, const secret_key& r,
                          signature& sig);

// Checks a proof of the given version (1 or 2); any defect gives false.
bool check_tx_proof(const hash& prefix_hash, const public_key& R, const public_key& A,
                    const std::optional<public_key>& B, const public_key& D, const signature& sig,
                    int version);

// --- ring signatures ------------------------------------------------------------------

// True when generate_ring_signature may be called with these inputs: at least one
// member, sec_index inside the ring, and the key image and every ring member decode.
// Callers that build rings from anything but their own keys check with this first:
// the generator treats bad input as fatal misuse.
bool ring_signature_inputs_valid(const key_image& image, const public_key* const* pubs, std::size_t pubs_count,
                                 std::size_t sec_index);

// Signs prefix_hash with the secret of pubs[sec_index] and its key image into
// sig[0 .. pubs_count-1]. Inputs that ring_signature_inputs_valid rejects end the
// process ("invalid key image", "invalid pubkey", "invalid ring"), as does a failed
// allocation ("malloc failure"); this happens before any output is written. sec,
// image and pubs[sec_index] are not compared: a mismatch gives a signature that does
// not verify.
void generate_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                             std::size_t pubs_count, const secret_key& sec, std::size_t sec_index,
                             signature* sig);

// Checks one signature per ring member; any defect, a failed allocation included,
// gives false. The key image is only decoded, not tested for the prime-order subgroup.
bool check_ring_signature(const hash& prefix_hash, const key_image& image, const public_key* const* pubs,
                          std::size_t pubs_count, const signature* sig);

}  // namespace crypto

// Hashed containers keyed by public keys or key images mix the key bytes under the
// process hash key.
template <>
struct std::hash<crypto::public_key> {
  std::size_t operator()(const crypto::public_key& k) const noexcept { return crypto::keyed_container_hash(k.data); }
};
template <>
struct std::hash<crypto::key_image> {
  std::size_t operator()(const crypto::key_image& k) const noexcept { return crypto::keyed_container_hash(k.data); }
};
