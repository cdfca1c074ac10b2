// An account: the key set behind an address, with the time it was created and the
// ways to make it (a new random one, one restored from a recovery key, one from known
// keys or from a key device), to print its address and to drop its secrets.
//
// It lives with the key devices rather than with the key records because a new
// account starts out on the software device, which it takes from the device registry.
// Every operation on the secrets goes through the account's device.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "common/network_type.h"
#include "crypto/crypto.h"
#include "crypto/hash8.h"
#include "device/device.h"
#include "nodara_basic/account.h"

namespace nodara {

class account_base {
 public:
  // Zero keys on the software device, a zero IV, no creation time.
  account_base();

  // Back to the state of a new account.
  void reset();

  // A spend key pair, random or (recover) the recovery key reduced to a scalar, and a
  // view key pair whose secret is the Keccak-256 of the spend secret reduced to a
  // scalar, or random with two_random. A recovered account dates from 2014-06-08
  // (local time), a new one from now. Returns the recovery key as given, or the new
  // random spend secret: what a user writes down to restore the account.
  crypto::secret_key generate(const crypto::secret_key& recovery_key = crypto::secret_key(), bool recover = false,
                              bool two_random = false);

  // Accounts from known keys date from 2014-04-15 (local time). An all-zero spend
  // secret makes a view-only account.
  void create_from_keys(const account_public_address& address, const crypto::secret_key& spend_secret_key,
                        const crypto::secret_key& view_secret_key);
  void create_from_view_key(const account_public_address& address, const crypto::secret_key& view_secret_key);

  // Takes the address and secrets from the device. Throws std::runtime_error when the
  // device cannot be initialised or connected, or does not hand out its address or
  // secrets; a device that was connected is disconnected first. The keys read before
  // a failure stay in the account.
  void create_from_device(hw::device& hwdev);
  // The device registered under that name, renamed to it.
  void create_from_device_name(const std::string& device_name);

  // Stores the keys and a copy of the multisig keys and computes the view public key;
  // false when the view secret is not a scalar.
  bool set_multisig_keys(const crypto::secret_key& view_secret_key, const crypto::secret_key& spend_secret_key,
                         const crypto::public_key& spend_public_key,
                         const std::vector<crypto::secret_key>& multisig_keys);

  // Makes the account view-only: the spend secret and the multisig keys are wiped.
  void discard_spend_key();
  // Puts the spend secret back. Throws std::runtime_error "Unexpected derived public
  // spend key", with the account unchanged, when it is not the secret of the
  // account's spend public key.
  void set_spend_key(const crypto::secret_key& spend_secret_key);

  // Disconnects the device; a failure to do so is logged, not thrown.
  void deinit();

  const account_keys& get_keys() const { return m_keys; }
  account_keys& get_keys() { return m_keys; }
  // Seconds since the Unix epoch; 0 when unknown.
  std::uint64_t get_creation_timestamp() const { return m_creation_timestamp; }

  // The account's main address, and the same with a short payment id, as texts of
  // the network; both throw for an unknown network type.
  std::string get_address_text(network_type nettype) const;
  std::string get_integrated_address_text(const crypto::hash8& payment_id, network_type nettype) const;

 private:
  void attach_device(hw::device& hwdev);

  account_keys m_keys;
  std::uint64_t m_creation_timestamp = 0;
};

}  // namespace nodara
