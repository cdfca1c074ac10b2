// Error codes of the network layer's text parsers (addresses, subnets, proxy
// settings). They travel as std::error_code values of net::error_category();
// the numbers and messages are fixed because callers print them.
#pragma once

#include <system_error>

namespace net {

enum class error : int {
  // 1 and 2 keep their numbers and messages for the DNS checks.
  invalid_dnssec_signature = 1,
  dns_record_missing,
  expected_top_level_domain,
  invalid_encoding,
  invalid_host,
  invalid_i2p_address,
  invalid_netmask,
  invalid_port,
  invalid_scheme,
  invalid_tor_address,
  unexpected_credentials,
  unsupported_address,
};

// The one instance ("net::error_category"), made on first use.
const std::error_category& error_category() noexcept;

inline std::error_code make_error_code(error value) noexcept {
  return std::error_code{static_cast<int>(value), error_category()};
}

}  // namespace net

namespace std {
template <>
struct is_error_code_enum<::net::error> : true_type {};
}  // namespace std
