// The key device: every operation that needs an account's secret keys, or that a
// signer keeping the secrets elsewhere would have to perform itself, is a virtual
// operation of hw::device. Derivations, output scanning, key images, transaction
// construction, amount encryption and the ring-signature steps call a device instead
// of the curve primitives, so another device could stand in for the software one
// (device_default.h), which computes everything in process.
//
// Devices are found by name in one process-wide registry, created on first use with
// the software device under "default" and deleted at process exit. Callers keep
// references to devices, never ownership.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/chacha_key.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "crypto/hash8.h"
#include "nodara_basic/account.h"
#include "nodara_basic/tx_destination_entry.h"
#include "ringct/rctTypes.h"

namespace nodara {
class transaction_prefix;
}

namespace hw {

// The kind of a device; the software device is the only kind in this system.
enum class device_type : std::uint8_t { software = 0 };

class device {
 protected:
  std::string name;

 public:
  // Mode read by RingCT construction: in fake-construction mode it makes placeholder
  // proofs and signatures of the right sizes instead of real ones.
  static constexpr std::uint32_t NONE = 0;
  static constexpr std::uint32_t TRANSACTION_CREATE_FAKE = 2;

  device() = default;
  device(const device&) = delete;
  device& operator=(const device&) = delete;
  virtual ~device() = default;

  // --- identity, set-up and locking ---------------------------------------------------
  virtual bool as_bool() const = 0;
  virtual bool set_name(const std::string& name) = 0;
  virtual std::string get_name() const = 0;
  virtual bool init() = 0;
  virtual bool release() = 0;
  virtual bool connect() = 0;
  virtual bool disconnect() = 0;
  virtual bool set_mode(std::uint32_t mode) {
    this->mode = mode;
    return true;
  }
  virtual std::uint32_t get_mode() const { return mode; }
  virtual device_type get_type() const = 0;
  virtual std::uint8_t get_variant() const { return 0; }
  // Setting hooks for devices that have settings; the software device has none.
  virtual void set_option_a(std::uint64_t) {}
  virtual void set_option_b(std::uint64_t) {}
  virtual void set_option_c(std::uint64_t) {}
  virtual void set_option_d(std::uint64_t) {}
  // The device lock; a thread that holds it may take it again.
  virtual void lock() = 0;
  virtual void unlock() = 0;
  virtual bool try_lock() = 0;

  // --- account keys ---------------------------------------------------------------
  virtual bool get_public_address(nodara::account_public_address& address) = 0;
  virtual bool get_secret_keys(crypto::secret_key& view_secret_key, crypto::secret_key& spend_secret_key) = 0;
  virtual bool generate_chacha_key(const nodara::account_keys& keys, crypto::chacha_key& key,
                                   std::uint64_t iterations) = 0;

  // --- subaddresses ---------------------------------------------------------------
  virtual bool derive_subaddress_public_key(const crypto::public_key& out_key, const crypto::key_derivation& derivation,
                                            std::size_t output_index, crypto::public_key& derived) = 0;
  virtual crypto::public_key get_subaddress_spend_public_key(const nodara::account_keys& keys,
                                                             const nodara::subaddress_index& index) = 0;
  virtual std::vector<crypto::public_key> get_subaddress_spend_public_keys(const nodara::account_keys& keys,
                                                                           std::uint32_t account, std::uint32_t begin,
                                                                           std::uint32_t end) = 0;
  virtual nodara::account_public_address get_subaddress(const nodara::account_keys& keys,
                                                        const nodara::subaddress_index& index) = 0;
  virtual crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& secret,
                                                       const nodara::subaddress_index& index) = 0;

  // --- keys and derivations -------------------------------------------------------
  virtual bool verify_keys(const crypto::secret_key& secret, const crypto::public_key& pub) = 0;
  virtual bool scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) = 0;
  virtual bool scalarmultBase(rct::key& aG, const rct::key& a) = 0;
  virtual bool sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) = 0;
  virtual crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                           const crypto::secret_key& recovery_key = crypto::secret_key(),
                                           bool recover = false) = 0;
  virtual bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                                       crypto::key_derivation& derivation) = 0;
  virtual bool derivation_hook() = 0;
  virtual bool derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                                    crypto::ec_scalar& res) = 0;
  virtual bool derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                 const crypto::secret_key& base, crypto::secret_key& derived) = 0;
  virtual bool derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                                 const crypto::public_key& base, crypto::public_key& derived) = 0;
  virtual bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) = 0;
  virtual bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                                  crypto::key_image& image) = 0;
  virtual bool derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                               crypto::view_tag& tag) = 0;
  virtual void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R,
                                 const crypto::public_key& A, const std::optional<crypto::public_key>& B,
                                 const crypto::public_key& D, const crypto::secret_key& r, crypto::signature& sig) = 0;

  // --- transaction construction ---------------------------------------------------
  virtual bool begin_tx(crypto::secret_key& tx_key) = 0;
  virtual void get_transaction_prefix_hash(const nodara::transaction_prefix& tx, crypto::hash& h) = 0;
  // The same call decrypts.
  virtual bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& pub,
                                  const crypto::secret_key& sec) = 0;
  virtual rct::key genCommitmentMask(const rct::key& amount_key) = 0;
  virtual bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& shared_sec, bool compact) = 0;
  virtual bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& shared_sec, bool compact) = 0;
  virtual bool generate_output_ephemeral_keys(
      std::size_t tx_version, const nodara::account_keys& sender_account_keys, const crypto::public_key& tx_public_key,
      const crypto::secret_key& tx_secret_key, const nodara::tx_destination_entry& destination,
      const std::optional<nodara::account_public_address>& change_address, std::size_t output_index,
      const bool& need_additional_keys, const std::vector<crypto::secret_key>& additional_secret_keys,
      std::vector<crypto::public_key>& additional_public_keys, std::vector<rct::key>& amount_keys,
      crypto::public_key& one_time_key, bool use_view_tags, crypto::view_tag& view_tag) = 0;

  // --- ring-signature steps --------------------------------------------------------
  virtual bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                             const rct::keyV& hashes, const rct::ctkeyV& out_commitments, rct::key& prehash) = 0;
  virtual bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aH,
                             rct::key& image) = 0;
  virtual bool mlsag_prepare_nonce(rct::key& a, rct::key& aG) = 0;
  virtual bool mlsag_hash(const rct::keyV& message, rct::key& c) = 0;
  virtual bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                          std::size_t dsRows, rct::keyV& ss) = 0;
  virtual bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H,
                             rct::key& a, rct::key& aG, rct::key& aH) = 0;
  virtual bool clsag_hash(const rct::keyV& data, rct::key& hash) = 0;
  virtual bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z,
                          const rct::key& mu_P, const rct::key& mu_C, rct::key& s) = 0;
  virtual bool end_tx() = 0;

  // --- capabilities and hooks -----------------------------------------------------
  virtual bool has_capability_a() const { return false; }
  virtual bool has_capability_b() const { return false; }
  virtual bool has_capability_c() const { return true; }
  // False tells the caller to compute the output's key pair and key image itself.
  virtual bool derive_output_key_image(const nodara::account_keys& keys, const crypto::public_key& out_key,
                                       const crypto::key_derivation& receive_derivation, std::size_t real_output_index,
                                       const nodara::subaddress_index& received_index, nodara::keypair& ephemeral,
                                       crypto::key_image& image) {
    (void)keys, (void)out_key, (void)receive_derivation, (void)real_output_index, (void)received_index,
        (void)ephemeral, (void)image;
    return false;
  }
  virtual void notify_hook_a() {}
  virtual void notify_hook_b() {}
  virtual void notify_hook_c() {}

 protected:
  std::uint32_t mode = NONE;
};

// Devices by name, each owned by the registry.
class device_registry {
 public:
  device_registry() = default;
  device_registry(const device_registry&) = delete;
  device_registry& operator=(const device_registry&) = delete;

  // False, with the registry and the device untouched, when the name is taken;
  // otherwise takes ownership of the device (moving from hw_device) and returns true.
  bool register_device(const std::string& name, std::unique_ptr<device>&& hw_device);

  // The device stored under the text before the first ':' of the descriptor (the
  // whole descriptor when it has none). Unknown keys are logged with the known names
  // and throw std::runtime_error "device not found: " + descriptor.
  device& get_device(const std::string& descriptor);

 private:
  std::map<std::string, std::unique_ptr<device>> m_registry;
};

// The process-wide registry, created on first use (safe under concurrent first calls)
// with the built-in devices registered; an exit handler deletes it. With clear set it
// is deleted now (with its devices) and forgotten, and null is returned.
device_registry* get_device_registry(bool clear = false);
void clear_device_registry();

device& get_device(const std::string& descriptor);
bool register_device(const std::string& name, std::unique_ptr<device>&& hw_device);

}  // namespace hw
