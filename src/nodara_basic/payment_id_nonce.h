// Payment ids carried in the nonce field of a transaction's extra: a marker
// byte, then the id. A plain id is 32 bytes (33 with the marker), an
// encrypted id 8 bytes (9 with the marker). A nonce of any other length or
// marker holds no payment id of that kind.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "crypto/hash.h"
#include "crypto/hash8.h"
#include "nodara_basic/blobdatatype.h"

namespace nodara {

constexpr std::uint8_t TX_EXTRA_NONCE_PAYMENT_ID = 0x00;
constexpr std::uint8_t TX_EXTRA_NONCE_ENCRYPTED_PAYMENT_ID = 0x01;

namespace detail {
template <typename Id>
void set_marked_id(blobdata& extra_nonce, std::uint8_t marker, const Id& id) {
  static_assert(std::is_trivially_copyable<Id>::value, "payment ids are plain bytes");
  extra_nonce.clear();
  extra_nonce.push_back(static_cast<char>(marker));
  extra_nonce.append(reinterpret_cast<const char*>(&id), sizeof(Id));
}

template <typename Id>
bool get_marked_id(const blobdata& extra_nonce, std::uint8_t marker, Id& id) {
  static_assert(std::is_trivially_copyable<Id>::value, "payment ids are plain bytes");
  if (extra_nonce.size() != 1 + sizeof(Id)) return false;
  if (static_cast<std::uint8_t>(extra_nonce[0]) != marker) return false;
  std::memcpy(&id, extra_nonce.data() + 1, sizeof(Id));
  return true;
}
}  // namespace detail

inline void set_payment_id_nonce(blobdata& extra_nonce, const crypto::hash& payment_id) {
  detail::set_marked_id(extra_nonce, TX_EXTRA_NONCE_PAYMENT_ID, payment_id);
}

inline bool get_payment_id_from_nonce(const blobdata& extra_nonce, crypto::hash& payment_id) {
  return detail::get_marked_id(extra_nonce, TX_EXTRA_NONCE_PAYMENT_ID, payment_id);
}

inline void set_encrypted_payment_id_nonce(blobdata& extra_nonce, const crypto::hash8& payment_id) {
  detail::set_marked_id(extra_nonce, TX_EXTRA_NONCE_ENCRYPTED_PAYMENT_ID, payment_id);
}

inline bool get_encrypted_payment_id_from_nonce(const blobdata& extra_nonce, crypto::hash8& payment_id) {
  return detail::get_marked_id(extra_nonce, TX_EXTRA_NONCE_ENCRYPTED_PAYMENT_ID, payment_id);
}

}  // namespace nodara
