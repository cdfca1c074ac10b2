// Outcomes of a SOCKS negotiation that the proxy or the client itself
// reports. They travel in boost::system::error_code (the socket layer's own
// family), so a caller sees I/O failures and proxy refusals the same way.
// 1 to 8 are SOCKS 5 reply codes as received; 92 to 94 are SOCKS 4 reply
// codes plus one (so that a reply of 0 never reads as success); 257 and up
// belong to the client.
#pragma once

#include <boost/system/error_code.hpp>

namespace net {
namespace socks {

enum class error : int {
  server_failure = 1,
  not_allowed_by_ruleset,
  network_unreachable,
  host_unreachable,
  connection_refused,
  ttl_expired,
  command_not_supported,
  address_type_not_supported,
  request_rejected = 92,
  identd_unreachable,
  identd_user_mismatch,
  authentication_failed = 257,
  short_read,
  short_write,
  bad_reply_version,
};

// The one instance ("net::socks::error_category"), made on first use.
const boost::system::error_category& error_category() noexcept;

inline boost::system::error_code make_error_code(error value) noexcept {
  return boost::system::error_code{static_cast<int>(value), error_category()};
}

}  // namespace socks
}  // namespace net

namespace boost {
namespace system {
template <>
struct is_error_code_enum<::net::socks::error> : std::true_type {};
}  // namespace system
}  // namespace boost
