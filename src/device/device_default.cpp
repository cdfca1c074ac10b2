/*
 * Runs wallet key operations in process, either by forwarding to the crypto and RingCT primitives
 * or by chaining this device's own operations. Subaddress work starts from a hashed secret, which
 * gives the spend key and then the full address. Output creation turns a transaction key pair and
 * a destination into a key derivation, and from it come the amount key, the view tag and the
 * one-time key. Ring signing is split into prepare, hash and sign steps that the caller runs in
 * that order, carrying the nonces between them. Failures surface either as a false return or as an
 * exception, depending on the operation.
 */
#include "device/device_default.h"

#include <cstring>
#include <stdexcept>

#include "crypto/crypto_ops.h"
#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "mlocker.h"
#include "nodara_basic/nodara_format_utils.h"
#include "ringct/rctOps.h"
#include "ringct/rctSigs_signing.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// Defined after the last include, so it replaces a category set by a header and applies to the
// MERROR calls below.
#define KAVREL_DEFAULT_LOG_CATEGORY "serialization"

namespace hw {
namespace core {

namespace {

// Fixed-size byte buffers for secret material, locked for their whole life and wiped
// when destroyed.
template <std::size_t N>
struct bytes_of {
  // Callers pass sizeof of this array as the hash length, so N must equal exactly the number of
  // bytes they fill; a larger N would feed unset bytes into the hash.
  unsigned char data[N];
};
template <std::size_t N>
using secret_bytes = lattis::mlocked<lattis::scrubbed<bytes_of<N>>>;
using secret_rct_key = lattis::mlocked<lattis::scrubbed<rct::key>>;
using secret_derivation = lattis::mlocked<lattis::scrubbed<crypto::key_derivation>>;

// A secret key as an rct::key in locked memory.
secret_rct_key to_secret_rct(const crypto::secret_key& secret) {
  secret_rct_key out;
  std::memcpy(out.bytes, secret.data, sizeof out.bytes);
  return out;
}

// "SubAddr" and a zero byte: the domain of subaddress secrets.
constexpr char SUBADDRESS_DOMAIN[8] = {'S', 'u', 'b', 'A', 'd', 'd', 'r', '\0'};
// Last byte of the view and spend secrets when they are stretched into the key that
// encrypts an account's keys in memory.
constexpr unsigned char CHACHA_KEY_TAIL = 0x8c;
// Last byte of the derivation when it is hashed into a short payment id's pad.
constexpr unsigned char ENCRYPTED_PAYMENT_ID_TAIL = 0x8d;

[[noreturn]] void not_supported(const char* operation, int line) {
  throw std::runtime_error(std::string("device function not supported: ") + operation + " (device line " +
                           std::to_string(line) + ").");
}

// Shifts rather than a memcpy, so the bytes are the same on hosts of either byte order: 0x01020304
// is stored as 04 03 02 01. The caller provides four writable bytes at out.
void write_le32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// --- identity, set-up and locking ------------------------------------------------------

bool device_default::set_name(const std::string& name) {
  this->name = name;
  return true;
}

std::string device_default::get_name() const { return name; }

bool device_default::set_mode(std::uint32_t mode) {
  // The lock is recursive, so a thread that already took it through lock() can change the mode
  // without deadlocking.
  lattis::scoped_lock guard(m_device_lock);
  this->mode = mode;
  return true;
}

std::uint32_t device_default::get_mode() const {
  lattis::scoped_lock guard(m_device_lock);
  return mode;
}

// The caller holds the lock from one call to the other, through the device
// interface, and may take it again: the analysis follows neither.
void device_default::lock() LATTIS_NO_THREAD_SAFETY_ANALYSIS { m_device_lock.lock(); }
void device_default::unlock() LATTIS_NO_THREAD_SAFETY_ANALYSIS { m_device_lock.unlock(); }
// A false result means the lock was not taken, so no unlock is owed; each successful call needs
// its own unlock.
bool device_default::try_lock() LATTIS_NO_THREAD_SAFETY_ANALYSIS { return m_device_lock.try_lock(); }

// --- account keys ------------------------------------------------------------------------

// The software device holds no account of its own to report.
bool device_default::get_public_address(nodara::account_public_address&) { not_supported("get_public_address", 128); }

// Throws instead of returning false, and leaves both output keys as they were.
bool device_default::get_secret_keys(crypto::secret_key&, crypto::secret_key&) {
  not_supported("get_secret_keys", 131);
}

bool device_default::generate_chacha_key(const nodara::account_keys& keys, crypto::chacha_key& key,
                                         std::uint64_t iterations) {
  // Layout: view secret at 0 to 31, spend secret at 32 to 63, tail byte at 64, 65 bytes in all.
  // The order, the tail and the iteration count all shape the key, so changing one makes data
  // encrypted under the earlier key unreadable.
  secret_bytes<65> input;
  std::memcpy(input.data, keys.view_secret_key.data, 32);
  std::memcpy(input.data + 32, keys.spend_secret_key.data, 32);
  input.data[64] = CHACHA_KEY_TAIL;
  crypto::generate_chacha_key(input.data, sizeof input.data, key, iterations);
  return true;
}

// --- subaddresses ------------------------------------------------------------------------

bool device_default::derive_subaddress_public_key(const crypto::public_key& out_key,
                                                  const crypto::key_derivation& derivation, std::size_t output_index,
                                                  crypto::public_key& derived) {
  return crypto::derive_subaddress_public_key(out_key, derivation, output_index, derived);
}

crypto::secret_key device_default::get_subaddress_secret_key(const crypto::secret_key& secret,
                                                             const nodara::subaddress_index& index) {
  // Layout: domain at 0, secret at 8, major at 40, minor at 44. For index {1, 2} the last eight
  // bytes are 01 00 00 00 02 00 00 00. The layout fixes each subaddress, so a change here would
  // move funds' addresses out of reach of the wallet. Index {0, 0} gets no special treatment; the
  // callers below deal with it first.
  secret_bytes<48> input;
  std::memcpy(input.data, SUBADDRESS_DOMAIN, 8);
  std::memcpy(input.data + 8, secret.data, 32);
  write_le32(input.data + 40, index.major);
  write_le32(input.data + 44, index.minor);
  crypto::secret_key m;
  crypto::hash_to_scalar(input.data, sizeof input.data, m);
  return m;
}

crypto::public_key device_default::get_subaddress_spend_public_key(const nodara::account_keys& keys,
                                                                   const nodara::subaddress_index& index) {
  // Index {0, 0} stands for the main address, whose spend key is used unchanged. Other indices get
  // D = B + m*G, with B the account's spend key and m the subaddress secret.
  if (index.is_zero()) return keys.account_address.spend_public_key;
  const crypto::secret_key m = get_subaddress_secret_key(keys.view_secret_key, index);
  crypto::public_key M{};
  crypto::secret_key_to_public_key(m, M);  // m is a reduced hash: cannot fail
  return rct::rct2pk(rct::addKeys(rct::pk2rct(keys.account_address.spend_public_key), rct::pk2rct(M)));
}

std::vector<crypto::public_key> device_default::get_subaddress_spend_public_keys(const nodara::account_keys& keys,
                                                                                 std::uint32_t account,
                                                                                 std::uint32_t begin,
                                                                                 std::uint32_t end) {
  // Must come before the reserve: the subtraction is unsigned, so begin 5 and end 3 would ask for
  // 4294967294 entries.
  if (begin > end) {
    MERROR("begin > end");
    throw std::runtime_error("begin > end");
  }
  std::vector<crypto::public_key> out;
  out.reserve(end - begin);
  ge_p3 spend;
  // Decoded once, ahead of the loop, and even when begin equals end: a spend key that is not a
  // curve point throws for an empty range too.
  if (ge_frombytes_vartime(&spend, keys.account_address.spend_public_key.data) != 0) {
    MERROR("ge_frombytes_vartime failed to convert spend public key");
    throw std::runtime_error("ge_frombytes_vartime failed to convert spend public key");
  }
  ge_cached spend_cached;
  ge_p3_to_cached(&spend_cached, &spend);
  // The range is half open: account 0 with begin 0 and end 3 yields the main spend key, then the
  // keys of minor indices 1 and 2. Results follow index order, so entry k belongs to minor index
  // begin + k.
  for (std::uint32_t i = begin; i < end; ++i) {
    // Keeps this in step with get_subaddress_spend_public_key, which also returns the plain spend
    // key for {0, 0}. Minor index 0 of another account is an ordinary subaddress.
    if (account == 0 && i == 0) {
      out.push_back(keys.account_address.spend_public_key);
      continue;
    }
    const crypto::secret_key m = get_subaddress_secret_key(keys.view_secret_key, {account, i});
    ge_p3 mG;
    ge_scalarmult_base(&mG, m.data);
    ge_p1p1 sum;
    // The same B + m*G as the single-key version, but with B already in cached form, so each key
    // costs one base multiplication and one addition instead of decoding B again.
    ge_add(&sum, &mG, &spend_cached);
    ge_p3 sum_p3;
    ge_p1p1_to_p3(&sum_p3, &sum);
    crypto::public_key key;
    ge_p3_tobytes(key.data, &sum_p3);
    out.push_back(key);
  }
  return out;
}

nodara::account_public_address device_default::get_subaddress(const nodara::account_keys& keys,
                                                              const nodara::subaddress_index& index) {
  // The main address cannot go through the formula below: its view key is the view secret times G,
  // while a subaddress has the view secret times its own spend key D.
  if (index.is_zero()) return keys.account_address;
  const crypto::public_key D = get_subaddress_spend_public_key(keys, index);
  const rct::key C = rct::scalarmultKey(rct::pk2rct(D), to_secret_rct(keys.view_secret_key));
  return {D, rct::rct2pk(C)};
}

// --- keys and derivations ----------------------------------------------------------------

bool device_default::verify_keys(const crypto::secret_key& secret, const crypto::public_key& pub) {
  crypto::public_key computed{};
  // A secret with no valid public key is reported as a mismatch, before the zeroed placeholder can
  // be compared.
  if (!crypto::secret_key_to_public_key(secret, computed)) return false;
  return computed == pub;
}

bool device_default::scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) {
  // The rct:: qualifier is essential: without it the name resolves to this member and the call
  // recurses endlessly. The same goes for the other forwards to a function of their own name.
  rct::scalarmultKey(aP, P, a);
  return true;
}

bool device_default::scalarmultBase(rct::key& aG, const rct::key& a) {
  rct::scalarmultBase(aG, a);
  return true;
}

bool device_default::sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) {
  // Adds modulo the group order, so the sum is again a reduced scalar.
  sc_add(r.data, a.data, b.data);
  return true;
}

crypto::secret_key device_default::generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                                 const crypto::secret_key& recovery_key, bool recover) {
  return crypto::generate_keys(pub, sec, recovery_key, recover);
}

bool device_default::generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                             crypto::key_derivation& derivation) {
  // A false result passes straight through; encrypt_payment_id and generate_output_ephemeral_keys
  // both stop on it.
  return crypto::generate_key_derivation(pub, sec, derivation);
}

bool device_default::derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                                          crypto::ec_scalar& res) {
  // The index is hashed together with the derivation, so outputs that share one derivation still
  // get different scalars.
  crypto::derivation_to_scalar(derivation, output_index, res);
  return true;
}

bool device_default::derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                       const crypto::secret_key& base, crypto::secret_key& derived) {
  // Adds the derivation's scalar to base. It matches derive_public_key only when both get the same
  // derivation and index, and base here is the secret of the public base used there.
  crypto::derive_secret_key(derivation, output_index, base, derived);
  return true;
}

bool device_default::derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                       const crypto::public_key& base, crypto::public_key& derived) {
  // Unlike derive_secret_key this can fail, because base has to decode to a curve point before the
  // scalar's multiple of G is added.
  return crypto::derive_public_key(derivation, output_index, base, derived);
}

bool device_default::secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) {
  return crypto::secret_key_to_public_key(sec, pub);
}

bool device_default::generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                        crypto::key_image& image) {
  // The image is sec times a point hashed from pub, so the caller must pass a matching pair; an
  // output then has one image however often it is signed for.
  crypto::generate_key_image(pub, sec, image);
  return true;
}

bool device_default::derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                                     crypto::view_tag& tag) {
  // Depends on the derivation and index alone, so sender and recipient, who share the derivation,
  // reach the same tag.
  crypto::derive_view_tag(derivation, output_index, tag);
  return true;
}

void device_default::generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                       const crypto::public_key& A, const std::optional<crypto::public_key>& B,
                                       const crypto::public_key& D, const crypto::secret_key& r,
                                       crypto::signature& sig) {
  // Proves knowledge of r with D = r*A and R = r*G, or R = r*B when B is given, as it is for a
  // subaddress.
  crypto::generate_tx_proof(prefix_hash, R, A, B, D, r, sig);
}

// --- transaction construction ------------------------------------------------------------

bool device_default::begin_tx(crypto::secret_key& tx_key) {
  // Needed only as an output of generate_keys; the caller receives the secret alone.
  crypto::public_key pub{};
  crypto::secret_key sec;
  generate_keys(pub, sec, crypto::secret_key(), false);  // the returned seed wipes itself
  tx_key = sec;
  return true;  // sec wipes itself here
}

void device_default::get_transaction_prefix_hash(const nodara::transaction_prefix& tx, crypto::hash& h) {
  nodara::get_transaction_prefix_hash(tx, h);
}

bool device_default::encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& pub,
                                        const crypto::secret_key& sec) {
  secret_derivation derivation;
  // Leaves payment_id untouched on failure, since the XOR comes last.
  if (!generate_key_derivation(pub, sec, derivation)) return false;
  secret_bytes<33> input;  // the derivation, then the domain byte
  std::memcpy(input.data, derivation.data, 32);
  input.data[32] = ENCRYPTED_PAYMENT_ID_TAIL;
  secret_bytes<32> pad;
  crypto::fast_hash(input.data, sizeof input.data, pad.data);
  // Uses the first 8 of the pad's 32 bytes. XOR undoes itself, so the same shared derivation also
  // decrypts: 0x5a with pad byte 0x3c gives 0x66, and 0x66 with 0x3c gives 0x5a again.
  for (std::size_t i = 0; i < sizeof payment_id.data; ++i) payment_id.data[i] ^= pad.data[i];
  return true;
}

rct::key device_default::genCommitmentMask(const rct::key& amount_key) { return rct::genCommitmentMask(amount_key); }

bool device_default::ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& shared_sec, bool compact) {
  // Works in place: the tuple holds plain values on entry and masked ones on return. ecdhDecode
  // reverses it only with the same shared secret and the same compact flag.
  rct::ecdhEncode(unmasked, shared_sec, compact);
  return true;
}

bool device_default::ecdhDecode(rct::ecdhTuple& masked, const rct::key& shared_sec, bool compact) {
  rct::ecdhDecode(masked, shared_sec, compact);
  return true;
}

bool device_default::generate_output_ephemeral_keys(
    std::size_t tx_version, const nodara::account_keys& sender_account_keys, const crypto::public_key& tx_public_key,
    const crypto::secret_key& tx_secret_key, const nodara::tx_destination_entry& destination,
    const std::optional<nodara::account_public_address>& change_address, std::size_t output_index,
    const bool& need_additional_keys, const std::vector<crypto::secret_key>& additional_secret_keys,
    std::vector<crypto::public_key>& additional_public_keys, std::vector<rct::key>& amount_keys,
    crypto::public_key& one_time_key, bool use_view_tags, crypto::view_tag& view_tag) {
  nodara::keypair additional;  // all-zero secret, locked
  if (need_additional_keys) {
    // The caller owes one additional secret per output; reading past the list would
    // use memory that is not a key.
    if (output_index >= additional_secret_keys.size()) {
      MERROR("at creation outs: no additional secret key for output " << output_index << " (have "
                                                                       << additional_secret_keys.size() << ")");
      return false;
    }
    additional.secret_key = additional_secret_keys[output_index];
    // The public half is s*D for a subaddress with spend key D, otherwise s*G. The recipient
    // multiplies it by the view secret a, and a*(s*D) equals s*(a*D), which is s times the
    // subaddress's view key, the product the sender forms below.
    const secret_rct_key secret = to_secret_rct(additional.secret_key);
    rct::key pub;
    if (destination.is_subaddress)
      scalarmultKey(pub, rct::pk2rct(destination.addr.spend_public_key), secret);
    else
      scalarmultBase(pub, secret);
    additional.public_key = rct::rct2pk(pub);
  }

  secret_derivation derivation;
  // Change returns to the sender, who holds the receiving view secret and can derive as a
  // recipient does, from the transaction public key. That works whichever base point the public
  // key was built on.
  if (change_address && *change_address == destination.addr) {
    if (!generate_key_derivation(tx_public_key, sender_account_keys.view_secret_key, derivation)) {
      MERROR("at creation outs: failed to generate_key_derivation(" << tx_public_key << ", <viewkey>)");
      return false;
    }
  } else {
    // The additional secret serves subaddress destinations only; a standard address uses the
    // transaction secret even when additional keys are in use. Binding a reference avoids one more
    // copy of the secret.
    const crypto::secret_key& sender_secret =
        need_additional_keys && destination.is_subaddress ? additional.secret_key : tx_secret_key;
    if (!generate_key_derivation(destination.addr.view_public_key, sender_secret, derivation)) {
      MERROR("at creation outs: failed to generate_key_derivation(" << destination.addr.view_public_key << ")");
      return false;
    }
  }

  // Appended for change and standard addresses as well, so that the list keeps one entry per
  // output and positions match output indices. It waits until the derivation has succeeded.
  if (need_additional_keys) additional_public_keys.push_back(additional.public_key);

  // Version 1 transactions get no amount key, so amount_keys does not grow for them.
  if (tx_version > 1) {
    crypto::secret_key scalar;
    derivation_to_scalar(derivation, output_index, scalar);
    amount_keys.push_back(rct::sk2rct(scalar));
  }

  // Without view tags, view_tag keeps whatever value the caller gave it.
  if (use_view_tags) derive_view_tag(derivation, output_index, view_tag);

  // The lists have already grown by now, so a false return from here leaves this output's entries
  // in them.
  if (!derive_public_key(derivation, output_index, destination.addr.spend_public_key, one_time_key)) {
    MERROR("at creation outs: failed to derive_public_key(" << output_index << ", "
                                                             << destination.addr.spend_public_key << ")");
    return false;
  }
  return true;  // the additional secret, the derivation and the scalar wipe themselves
}

// --- ring-signature steps ----------------------------------------------------------------

bool device_default::mlsag_prehash(const std::string&, std::size_t, std::size_t, const rct::keyV& hashes,
                                   const rct::ctkeyV&, rct::key& prehash) {
  // Only hashes enters the result; the blob, the sizes and the output commitments have no effect
  // on it.
  prehash = rct::fast_hash(hashes);
  return true;
}

// The ring-signature steps are the in-process ones the ring signers use when
// called without a device; only the argument checks of mlsag_sign are the
// device's own, so that their failures are logged in the device's category.

bool device_default::mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aH,
                                   rct::key& image) {
  // Yields a random nonce a with a*G and a*H, and the key image xx*H. The nonce must serve a
  // single signature: two responses from one nonce under different challenges reveal the secret
  // key.
  return rct::sig_detail::software_ring_steps().mlsag_prepare(H, xx, a, aG, aH, image);
}

bool device_default::mlsag_prepare_nonce(rct::key& a, rct::key& aG) {
  // For rows that carry no key image, hence no H and no a*H. The nonce is as secret and single-use
  // as the one from mlsag_prepare.
  rct::skpkGen(a, aG);
  return true;
}

bool device_default::mlsag_hash(const rct::keyV& message, rct::key& c) {
  return rct::sig_detail::software_ring_steps().mlsag_hash(message, c);
}

bool device_default::mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                                std::size_t dsRows, rct::keyV& ss) {
  const auto check = [](bool ok, const char* text) {
    if (!ok) {
      MERROR(text);
      throw std::runtime_error(text);
    }
  };
  // These checks throw instead of returning false, and run before any response is computed. With
  // rows 2 and dsRows 1, each of xx, alpha and ss must hold 2 entries; ss is filled in place, so
  // the caller sizes it beforehand.
  check(dsRows <= rows, "dsRows greater than rows");
  check(xx.size() == rows, "xx size does not match rows");
  check(alpha.size() == rows, "alpha size does not match rows");
  check(ss.size() == rows, "ss size does not match rows");
  return rct::sig_detail::software_ring_steps().mlsag_sign(c, xx, alpha, rows, dsRows, ss);
}

bool device_default::clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                                   rct::key& a, rct::key& aG, rct::key& aH) {
  return rct::sig_detail::software_ring_steps().clsag_prepare(p, z, I, D, H, a, aG, aH);
}

bool device_default::clsag_hash(const rct::keyV& data, rct::key& hash) {
  return rct::sig_detail::software_ring_steps().clsag_hash(data, hash);
}

bool device_default::clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                                const rct::key& mu_P, const rct::key& mu_C, rct::key& s) {
  // Closes the ring with s = a - c*(mu_P*p + mu_C*z), so c, a and both mu values must belong to
  // the same signature as the clsag_prepare call.
  return rct::sig_detail::software_ring_steps().clsag_sign(c, a, p, z, mu_P, mu_C, s);
}

// --- registration ------------------------------------------------------------------------

void register_software_device(device_registry& registry) {
  auto software = std::make_unique<device_default>();
  // Named before the move, after which software is null.
  software->set_name("default_core_device");
  registry.register_device("default", std::move(software));
}

}  // namespace core
}  // namespace hw
