// A peer on the I2P network: a "<52 base32 characters>.b32.i2p" host name,
// handed to the SOCKS proxy unresolved. I2P destinations have no port of
// their own: wherever one is asked for it is 1.
//
// Names are kept in lower case; the placeholder "<unknown i2p host>" stands
// for a host that could not be loaded and is never blockable.
#pragma once

#include <cstdint>
#include <string>

#include <boost/utility/string_ref.hpp>

#include "common/expect.h"
#include "net/network_address.h"
#include "storages/portable_storage.h"

namespace net {

class i2p_address {
 public:
  // The only host length: 52 name characters and ".b32.i2p".
  static constexpr std::size_t max_host_size = 60;

  // The placeholder.
  i2p_address() noexcept;

  // The host, optionally followed by ":" and anything (ignored). Upper-case
  // names are folded. Errors: expected_top_level_domain, invalid_i2p_address.
  static expect<i2p_address> make(boost::string_ref address);
  static i2p_address unknown() noexcept { return i2p_address{}; }
  static const char* unknown_str() noexcept;

  bool is_unknown() const noexcept { return host_[0] == '<'; }
  bool equal(const i2p_address& other) const noexcept;
  bool less(const i2p_address& other) const noexcept;
  bool same_host_as(const i2p_address& other) const noexcept { return equal(other); }
  std::string str() const { return host_; }
  std::string host_str() const { return host_; }
  std::uint16_t port() const noexcept { return 1; }
  bool is_loopback() const noexcept { return false; }
  bool is_local() const noexcept { return false; }
  bool is_blockable() const noexcept { return !is_unknown(); }
  static constexpr std::uint8_t get_type_id() noexcept { return 3; }
  static constexpr lattis::net_utils::zone get_zone() noexcept { return lattis::net_utils::zone::i2p; }

  // Key-value entries "host" (string) and "port" (always 1).
  bool store(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section) const;
  // As tor_address::load; the stored port is read and discarded.
  bool load(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section);

 private:
  void set_host(const std::string& host) noexcept;

  char host_[max_host_size + 1];
};

// Errors: expected_top_level_domain (no ".b32.i2p", or shorter than it),
// invalid_i2p_address (not 52 base32 characters before it). Expects a host
// already folded to lower case.
std::error_code check_i2p_host(boost::string_ref host) noexcept;

}  // namespace net
