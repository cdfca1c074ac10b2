// The bytes a SOCKS client sends and the checks of the bytes it gets back,
// kept apart from any socket so each layout can be checked byte for byte.
//
// A prepared request lives in one fixed buffer as up to three parts placed
// one behind the other: the head (the whole SOCKS 4/4a request, or the
// SOCKS 5 greeting), the SOCKS 5 user name and password request, and the
// SOCKS 5 connect request. Preparing allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include <boost/system/error_code.hpp>
#include <boost/utility/string_ref.hpp>

#include "net/i2p_address.h"
#include "net/parse.h"
#include "net/tor_address.h"
#include "net/network_address.h"

namespace net {
namespace socks {

// User name and password for a SOCKS 5 proxy; both empty means none.
struct credentials {
  boost::string_ref username;
  boost::string_ref password;
};

struct request_buffer {
  static constexpr std::size_t capacity = 1024;

  // Lengths of the three parts; after a reply, head_size holds its length.
  std::uint16_t head_size = 0;
  std::uint16_t auth_size = 0;
  std::uint16_t connect_size = 0;
  std::array<std::uint8_t, capacity> bytes{};

  std::size_t prepared_size() const noexcept { return std::size_t{head_size} + auth_size + connect_size; }
  void clear_sizes() noexcept { head_size = auth_size = connect_size = 0; }
};

// Each returns true when a request was prepared, rewriting the buffer from
// its start. A target the version cannot express, or credentials given to a
// SOCKS 4 variant, refuse and leave the buffer as it was; a name or
// credential that is too long refuses and leaves nothing prepared.
bool prepare_connect(request_buffer& out, version ver, const lattis::net_utils::ipv4_network_address& target,
                     const credentials* auth);
bool prepare_connect(request_buffer& out, version ver, const lattis::net_utils::ipv6_network_address& target,
                     const credentials* auth);
bool prepare_connect(request_buffer& out, version ver, boost::string_ref host, std::uint16_t port,
                     const credentials* auth);
// Placeholders are refused. An I2P target always goes out with port 1.
bool prepare_connect(request_buffer& out, version ver, const tor_address& target, const credentials* auth);
bool prepare_connect(request_buffer& out, version ver, const i2p_address& target, const credentials* auth);
// Tor's name-resolution request; only for version::socks4a_tor.
bool prepare_resolve(request_buffer& out, version ver, boost::string_ref host);

// Reply sizes and checks. Each check reads exactly the bytes its size names.
constexpr std::size_t v4_reply_size = 8;
constexpr std::size_t v5_method_reply_size = 2;
constexpr std::size_t v5_auth_reply_size = 2;
constexpr std::size_t v5_connect_head_size = 4;

boost::system::error_code check_v4_reply(const std::uint8_t* reply) noexcept;
// On success `use_auth` tells whether the proxy chose user name and password,
// which it may only do when `auth_prepared`.
boost::system::error_code check_v5_method(const std::uint8_t* reply, bool auth_prepared, bool& use_auth) noexcept;
boost::system::error_code check_v5_auth_status(const std::uint8_t* reply) noexcept;
// On success `tail_size` is the length of the bound address and port that
// follow (6 for IPv4, 18 for IPv6).
boost::system::error_code check_v5_connect_head(const std::uint8_t* reply, std::size_t& tail_size) noexcept;

}  // namespace socks
}  // namespace net
