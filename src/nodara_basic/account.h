// The records that name an account's keys: its public address, the index of one of
// its subaddresses, a key pair, and the account's whole key set. They only hold keys;
// what is computed from them goes through the account's key device (device/device.h),
// which these records refer to but never own.
//
// Every secret key here is a crypto::secret_key: locked in memory from its
// construction and wiped and unlocked when destroyed or replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "crypto/chacha_key.h"
#include "crypto/crypto.h"
#include "wipeable_string.h"

namespace hw {
class device;
}

namespace nodara {

// The two public keys an address text carries, spend key first.
struct account_public_address {
  crypto::public_key spend_public_key{};
  crypto::public_key view_public_key{};
};

inline bool operator==(const account_public_address& a, const account_public_address& b) {
  return a.spend_public_key == b.spend_public_key && a.view_public_key == b.view_public_key;
}
inline bool operator!=(const account_public_address& a, const account_public_address& b) { return !(a == b); }

// {major: the account number, minor: the address within the account}; {0, 0} is the
// main address, every other index a subaddress.
struct subaddress_index {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;

  bool is_zero() const { return major == 0 && minor == 0; }
};

inline bool operator==(const subaddress_index& a, const subaddress_index& b) {
  return a.major == b.major && a.minor == b.minor;
}
inline bool operator!=(const subaddress_index& a, const subaddress_index& b) { return !(a == b); }

// A secret scalar and its multiple of the base point.
struct keypair {
  crypto::public_key public_key{};
  crypto::secret_key secret_key;
};

// An account's key set. The device is referred to, never owned: the registry owns
// devices for the life of the process.
struct account_keys {
  account_public_address account_address;
  crypto::secret_key spend_secret_key;
  crypto::secret_key view_secret_key;
  std::vector<crypto::secret_key> multisig_keys;  // empty for an ordinary account
  hw::device* device = nullptr;
  std::uint8_t encryption_iv[8] = {};  // IV of the in-memory key encryption

  // The device every operation on these secrets goes through. Throws std::logic_error
  // when none was set: computing without one would bypass the device.
  hw::device& get_device() const {
    if (!device) throw std::logic_error("account keys have no key device");
    return *device;
  }
  void set_device(hw::device& hwdev) { device = &hwdev; }

  // A view-only account holds an all-zero spend secret key.
  bool is_view_only() const { return spend_secret_key == crypto::zero_secret_key; }

  // In-memory encryption of the secrets (account.cpp): each secret is XORed with its
  // bytes of one key stream drawn from the caller's ChaCha key and encryption_iv, so
  // the same call decrypts. Only the secret keys change; the caller knows which form
  // it holds.
  // The first `bytes` bytes of that stream, for whoever needs it whole; the account
  // operations below keep their own copy in locked pages instead.
  static lattis::wipeable_string make_key_stream(const crypto::chacha_key& key, const std::uint8_t (&iv)[8],
                                                 std::size_t bytes);
  // Spend key, view key, then each multisig key, with the stored IV.
  void apply_key_stream(const crypto::chacha_key& key);
  // Draws a new IV, then applies the stream.
  void encrypt(const crypto::chacha_key& key);
  void decrypt(const crypto::chacha_key& key);
  // The view key alone, with the bytes that cover it in the whole-account stream;
  // the IV is not renewed. The two are one and the same operation.
  void encrypt_view_key(const crypto::chacha_key& key);
  void decrypt_view_key(const crypto::chacha_key& key);
};

}  // namespace nodara

template <>
struct std::hash<nodara::subaddress_index> {
  std::size_t operator()(const nodara::subaddress_index& index) const noexcept {
    return (static_cast<std::size_t>(index.major) << 32) ^ index.minor;
  }
};
