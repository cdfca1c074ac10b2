/*
 * Fills and clears one key set, m_keys, together with its creation time. Key generation,
 * public-key derivation and the checks go through the device attached to m_keys, so a device is
 * attached before any of them runs: reset() attaches the software one, create_from_device the one
 * it is given. The makers overwrite the account in place and set the timestamp last, and the
 * discard and restore of the spend secret leave the address and the timestamp alone.
 */
#include "device/account_base.h"

#include <exception>
#include <stdexcept>
#include <typeinfo>

#include "clock_seam.h"
#include "crypto/keccak.h"
#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "mlocker.h"
#include "nodara_basic/nodara_basic_impl.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "account"

namespace nodara {

namespace {

// A clock before 1970 gives 0, the value for an unknown time; cast directly, -1 would become
// 18446744073709551615.
std::uint64_t now() {
  const std::time_t t = lattis::wall_time_t();
  return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// Midnight of the date in local time without daylight saving; 0 when mktime cannot
// represent it.
std::uint64_t local_midnight(int year, int month, int day) {
  // std::tm counts years from 1900 and months from 0: the date 2014, 6, 8 is stored as 114, 5, 8.
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = month - 1;
  date.tm_mday = day;
  date.tm_isdst = 0;
  const std::time_t t = std::mktime(&date);
  return t == static_cast<std::time_t>(-1) || t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

// The earliest date a restored account can hold funds from: scanning starts there.
std::uint64_t recovered_account_date() { return local_midnight(2014, 6, 8); }
// The date given to accounts made from keys, whose own creation time is unknown.
std::uint64_t keys_account_date() { return local_midnight(2014, 4, 15); }

using keccak_state = lattis::mlocked<lattis::scrubbed<keccak_context>>;

// Keccak-256 of a secret key into a secret key; the sponge state stays in locked
// pages and is wiped.
void hash_secret(const crypto::secret_key& secret, crypto::secret_key& digest) {
  keccak_state state;
  keccak_init(&state);
  keccak_update(&state, secret.data, sizeof secret.data);
  keccak_finish(&state, digest.data);
}

[[noreturn]] void fail(const std::string& message) {
  MCERROR("account", message);
  throw std::runtime_error(message);
}

// Names the class of the actual device, not hw::device, because typeid looks through a reference
// to a polymorphic type. The text depends on the compiler, so it serves the log only.
const char* type_name(const hw::device& hwdev) { return typeid(hwdev).name(); }

}  // namespace

account_base::account_base() { reset(); }

void account_base::reset() {
  m_keys = account_keys();
  // Comes after the assignment, which replaces the whole key set.
  attach_device(hw::get_device("default"));
  m_creation_timestamp = 0;
}

void account_base::attach_device(hw::device& hwdev) {
  m_keys.set_device(hwdev);
  MCDEBUG("device", "account_keys::set_device device type: " << type_name(hwdev));
}

crypto::secret_key account_base::generate(const crypto::secret_key& recovery_key, bool recover, bool two_random) {
  hw::device& hwdev = m_keys.get_device();
  crypto::secret_key first = hwdev.generate_keys(m_keys.account_address.spend_public_key, m_keys.spend_secret_key,
                                                 recovery_key, recover);
  {
    crypto::secret_key seed;
    hash_secret(m_keys.spend_secret_key, seed);
    // The seed goes in as a recovery key, with recover set to !two_random. By default the same
    // spend secret therefore gives the same view pair, and the one returned key restores both.
    // With two_random the view secret is independent of it and has to be kept separately.
    hwdev.generate_keys(m_keys.account_address.view_public_key, m_keys.view_secret_key, seed, !two_random);
  }
  m_creation_timestamp = recover ? recovered_account_date() : now();
  return first;
}

// Stores the three values as given, without comparing the secrets with the address: the caller
// must pass keys that belong together. The attached device stays the same.
void account_base::create_from_keys(const account_public_address& address, const crypto::secret_key& spend_secret_key,
                                    const crypto::secret_key& view_secret_key) {
  m_keys.account_address = address;
  m_keys.spend_secret_key = spend_secret_key;
  m_keys.view_secret_key = view_secret_key;
  m_creation_timestamp = keys_account_date();
}

void account_base::create_from_view_key(const account_public_address& address,
                                        const crypto::secret_key& view_secret_key) {
  // The zero spend secret is the same mark that discard_spend_key leaves.
  create_from_keys(address, crypto::zero_secret_key, view_secret_key);
}

void account_base::create_from_device(hw::device& hwdev) {
  attach_device(hwdev);
  MCDEBUG("device", "device type: " << type_name(hwdev));
  // A failure in these two steps leaves through fail() without a disconnect, but the account
  // already refers to this device.
  if (!hwdev.init()) fail("Device init failed");
  if (!hwdev.connect()) fail("Device connect failed");
  // From here on the device is connected: whatever goes wrong disconnects it before
  // the error travels on.
  try {
    if (!hwdev.get_public_address(m_keys.account_address)) fail("Cannot get a device address");
    // The view secret comes first here. Both arguments have the same type, so a swap would compile
    // and exchange the keys silently.
    if (!hwdev.get_secret_keys(m_keys.view_secret_key, m_keys.spend_secret_key)) fail("Cannot get device secret");
  } catch (...) {
    // An exception from disconnect() ends in this inner block, so the rethrow below still carries
    // the original error.
    try {
      hwdev.disconnect();
    } catch (const std::exception& e) {
      MCERROR("account", "Device disconnect exception: " << e.what());
    } catch (...) {
      MCERROR("account", "Device disconnect exception");
    }
    throw;
  }
  m_creation_timestamp = keys_account_date();
}

void account_base::create_from_device_name(const std::string& device_name) {
  hw::device& hwdev = hw::get_device(device_name);
  // The lookup uses only the part before a ':', while the device receives the whole text as its
  // name. The device is the registry's own, so every other user of it sees the new name.
  hwdev.set_name(device_name);
  create_from_device(hwdev);
}

bool account_base::set_multisig_keys(const crypto::secret_key& view_secret_key,
                                     const crypto::secret_key& spend_secret_key,
                                     const crypto::public_key& spend_public_key,
                                     const std::vector<crypto::secret_key>& multisig_keys) {
  // The keys are stored before the derivation can fail, so a false return does not bring the
  // former ones back.
  m_keys.account_address.spend_public_key = spend_public_key;
  m_keys.view_secret_key = view_secret_key;
  m_keys.spend_secret_key = spend_secret_key;
  m_keys.multisig_keys = multisig_keys;
  return m_keys.get_device().secret_key_to_public_key(view_secret_key, m_keys.account_address.view_public_key);
}

void account_base::discard_spend_key() {
  m_keys.spend_secret_key = crypto::zero_secret_key;
  // Wiped before clear(), which ends the elements' life but does not promise to erase their bytes.
  for (crypto::secret_key& key : m_keys.multisig_keys) memwipe(key.data, sizeof key.data);
  m_keys.multisig_keys.clear();
}

// Restores the spend secret only; multisig keys dropped by discard_spend_key have to be set again
// through set_multisig_keys.
void account_base::set_spend_key(const crypto::secret_key& spend_secret_key) {
  crypto::public_key derived{};
  // A secret that is not a scalar has no public key: that is a mismatch too, whatever
  // the stored key is.
  if (!m_keys.get_device().secret_key_to_public_key(spend_secret_key, derived) ||
      derived != m_keys.account_address.spend_public_key)
    fail("Unexpected derived public spend key");
  m_keys.spend_secret_key = spend_secret_key;
}

void account_base::deinit() {
  try {
    m_keys.get_device().disconnect();
  } catch (const std::exception& e) {
    MCERROR("account", "Device disconnect exception: " << e.what());
  }
}

std::string account_base::get_address_text(network_type nettype) const {
  return get_account_address_as_str(nettype, false, m_keys.account_address);
}

std::string account_base::get_integrated_address_text(const crypto::hash8& payment_id, network_type nettype) const {
  return get_account_integrated_address_as_str(nettype, m_keys.account_address, payment_id);
}


}  // namespace nodara
