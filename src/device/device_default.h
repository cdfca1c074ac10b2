// The software key device: every device operation computed in process with the curve,
// scalar and hash primitives and the RingCT key arithmetic. It keeps no keys: every
// secret arrives as an argument, and every secret temporary it makes lives in locked
// memory and is wiped on release, on failure paths too. Operations that build on other
// operations call them through the interface, so a derived device that replaces one
// changes the composite results as well.
//
// One instance serves the whole process; only the mode is state, read and written
// under the device's recursive lock, which lock/unlock/try_lock expose to callers.
#pragma once

#include "checked_mutex.h"
#include "device/device.h"

namespace hw {
namespace core {

class device_default : public hw::device {
 public:
  device_default() = default;
  ~device_default() override = default;

  bool as_bool() const override { return false; }
  bool set_name(const std::string& name) override;
  std::string get_name() const override;
  bool init() override { return true; }
  bool release() override { return true; }
  bool connect() override { return true; }
  bool disconnect() override { return true; }
  bool set_mode(std::uint32_t mode) override;
  std::uint32_t get_mode() const override;
  device_type get_type() const override { return device_type::software; }
  void lock() override;
  void unlock() override;
  bool try_lock() override;

  bool get_public_address(nodara::account_public_address& address) override;
  bool get_secret_keys(crypto::secret_key& view_secret_key, crypto::secret_key& spend_secret_key) override;
  bool generate_chacha_key(const nodara::account_keys& keys, crypto::chacha_key& key,
                           std::uint64_t iterations) override;

  bool derive_subaddress_public_key(const crypto::public_key& out_key, const crypto::key_derivation& derivation,
                                    std::size_t output_index, crypto::public_key& derived) override;
  crypto::public_key get_subaddress_spend_public_key(const nodara::account_keys& keys,
                                                     const nodara::subaddress_index& index) override;
  std::vector<crypto::public_key> get_subaddress_spend_public_keys(const nodara::account_keys& keys,
                                                                   std::uint32_t account, std::uint32_t begin,
                                                                   std::uint32_t end) override;
  nodara::account_public_address get_subaddress(const nodara::account_keys& keys,
                                                const nodara::subaddress_index& index) override;
  crypto::secret_key get_subaddress_secret_key(const crypto::secret_key& secret,
                                               const nodara::subaddress_index& index) override;

  bool verify_keys(const crypto::secret_key& secret, const crypto::public_key& pub) override;
  bool scalarmultKey(rct::key& aP, const rct::key& P, const rct::key& a) override;
  bool scalarmultBase(rct::key& aG, const rct::key& a) override;
  bool sc_secret_add(crypto::secret_key& r, const crypto::secret_key& a, const crypto::secret_key& b) override;
  crypto::secret_key generate_keys(crypto::public_key& pub, crypto::secret_key& sec,
                                   const crypto::secret_key& recovery_key = crypto::secret_key(),
                                   bool recover = false) override;
  bool generate_key_derivation(const crypto::public_key& pub, const crypto::secret_key& sec,
                               crypto::key_derivation& derivation) override;
  bool derivation_hook() override { return true; }
  bool derivation_to_scalar(const crypto::key_derivation& derivation, std::size_t output_index,
                            crypto::ec_scalar& res) override;
  bool derive_secret_key(const crypto::key_derivation& derivation, std::size_t output_index,
                         const crypto::secret_key& base, crypto::secret_key& derived) override;
  bool derive_public_key(const crypto::key_derivation& derivation, std::size_t output_index,
                         const crypto::public_key& base, crypto::public_key& derived) override;
  bool secret_key_to_public_key(const crypto::secret_key& sec, crypto::public_key& pub) override;
  bool generate_key_image(const crypto::public_key& pub, const crypto::secret_key& sec,
                          crypto::key_image& image) override;
  bool derive_view_tag(const crypto::key_derivation& derivation, std::size_t output_index,
                       crypto::view_tag& tag) override;
  void generate_tx_proof(const crypto::hash& prefix_hash, const crypto::public_key& R, const crypto::public_key& A,
                         const std::optional<crypto::public_key>& B, const crypto::public_key& D,
                         const crypto::secret_key& r, crypto::signature& sig) override;

  bool begin_tx(crypto::secret_key& tx_key) override;
  void get_transaction_prefix_hash(const nodara::transaction_prefix& tx, crypto::hash& h) override;
  bool encrypt_payment_id(crypto::hash8& payment_id, const crypto::public_key& pub,
                          const crypto::secret_key& sec) override;
  rct::key genCommitmentMask(const rct::key& amount_key) override;
  bool ecdhEncode(rct::ecdhTuple& unmasked, const rct::key& shared_sec, bool compact) override;
  bool ecdhDecode(rct::ecdhTuple& masked, const rct::key& shared_sec, bool compact) override;
  bool generate_output_ephemeral_keys(std::size_t tx_version, const nodara::account_keys& sender_account_keys,
                                      const crypto::public_key& tx_public_key, const crypto::secret_key& tx_secret_key,
                                      const nodara::tx_destination_entry& destination,
                                      const std::optional<nodara::account_public_address>& change_address,
                                      std::size_t output_index, const bool& need_additional_keys,
                                      const std::vector<crypto::secret_key>& additional_secret_keys,
                                      std::vector<crypto::public_key>& additional_public_keys,
                                      std::vector<rct::key>& amount_keys, crypto::public_key& one_time_key,
                                      bool use_view_tags, crypto::view_tag& view_tag) override;

  bool mlsag_prehash(const std::string& blob, std::size_t inputs_size, std::size_t outputs_size,
                     const rct::keyV& hashes, const rct::ctkeyV& out_commitments, rct::key& prehash) override;
  bool mlsag_prepare(const rct::key& H, const rct::key& xx, rct::key& a, rct::key& aG, rct::key& aH,
                     rct::key& image) override;
  bool mlsag_prepare_nonce(rct::key& a, rct::key& aG) override;
  bool mlsag_hash(const rct::keyV& message, rct::key& c) override;
  bool mlsag_sign(const rct::key& c, const rct::keyV& xx, const rct::keyV& alpha, std::size_t rows,
                  std::size_t dsRows, rct::keyV& ss) override;
  bool clsag_prepare(const rct::key& p, const rct::key& z, rct::key& I, rct::key& D, const rct::key& H, rct::key& a,
                     rct::key& aG, rct::key& aH) override;
  bool clsag_hash(const rct::keyV& data, rct::key& hash) override;
  bool clsag_sign(const rct::key& c, const rct::key& a, const rct::key& p, const rct::key& z, const rct::key& mu_P,
                  const rct::key& mu_C, rct::key& s) override;
  bool end_tx() override { return true; }

 private:
  // Guards `mode`, a member of the base, where no annotation can name this
  // lock; callers may also hold it across several operations.
  mutable lattis::checked_recursive_mutex m_device_lock;
};

// Adds a new software device, named "default_core_device", to the registry under the
// key "default". The process-wide registry calls this once when it is made.
void register_software_device(device_registry& registry);

}  // namespace core
}  // namespace hw
