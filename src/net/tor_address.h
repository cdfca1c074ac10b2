// A peer on the Tor network: an onion host name, which the node never
// resolves itself but hands to its SOCKS proxy, and a port (0 for none).
//
// Names are kept in lower case. A host that could not be loaded is kept as the
// placeholder "<unknown tor host>" (no real name begins with "<"), which is
// never blockable and which callers that need a real host refuse.
#pragma once

#include <cstdint>
#include <string>

#include <boost/utility/string_ref.hpp>

#include "common/expect.h"
#include "net/network_address.h"
#include "storages/portable_storage.h"

namespace net {

class tor_address {
 public:
  // The longest host: 56 name characters and ".onion".
  static constexpr std::size_t max_host_size = 62;

  // The placeholder.
  tor_address() noexcept;

  // "<name>.onion" with an optional ":port" (the default port when there is
  // none or nothing follows the colon). Upper-case names are folded.
  // Errors: expected_top_level_domain, invalid_tor_address, invalid_port.
  static expect<tor_address> make(boost::string_ref address, std::uint16_t default_port = 0);
  static tor_address unknown() noexcept { return tor_address{}; }
  static const char* unknown_str() noexcept;

  bool is_unknown() const noexcept { return host_[0] == '<'; }
  bool equal(const tor_address& other) const noexcept;
  // Host bytes (as strcmp), then the port.
  bool less(const tor_address& other) const noexcept;
  bool same_host_as(const tor_address& other) const noexcept;
  // The host, and ":" with the port when it is not 0.
  std::string str() const;
  std::string host_str() const { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  bool is_loopback() const noexcept { return false; }
  bool is_local() const noexcept { return false; }
  bool is_blockable() const noexcept { return !is_unknown(); }
  static constexpr std::uint8_t get_type_id() noexcept { return 4; }
  static constexpr lattis::net_utils::zone get_zone() noexcept { return lattis::net_utils::zone::tor; }

  // Key-value entries "host" (string) and "port" (unsigned 16-bit).
  bool store(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section) const;
  // False, leaving the placeholder, when "host" is missing, too long or not a
  // Tor name; the placeholder text itself loads as it reads. An entry of the
  // wrong kind throws the document's conversion error.
  bool load(lattis::serialization::portable_storage& storage, lattis::serialization::hsection section);

 private:
  void set_host(const std::string& host) noexcept;

  std::uint16_t port_;
  char host_[max_host_size + 1];
};

// Errors: expected_top_level_domain (no ".onion", or shorter than it),
// invalid_tor_address (not 16 or 56 base32 characters before it). Expects a
// host already folded to lower case.
std::error_code check_tor_host(boost::string_ref host) noexcept;

}  // namespace net
