#include "net/error.h"

#include <string>

namespace net {
namespace {

class net_category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "net::error_category"; }

  std::string message(int value) const override {
    switch (static_cast<error>(value)) {
      case error::invalid_dnssec_signature:
        return "Invalid response signature from DNSSEC enabled domain";
      case error::dns_record_missing:
        return "Failed to retrieve desired DNS record";
      case error::expected_top_level_domain:
        return "Expected top-level domain";
      case error::invalid_encoding:
        return "Invalid encoding";
      case error::invalid_host:
        return "Host value is not valid";
      case error::invalid_i2p_address:
        return "Invalid I2P address";
      case error::invalid_netmask:
        return "CIDR netmask outside of 0-32 range";
      case error::invalid_port:
        return "Invalid port value (expected 0-65535)";
      case error::invalid_scheme:
        return "Invalid/unsupported scheme was provided";
      case error::invalid_tor_address:
        return "Invalid Tor address";
      case error::unexpected_credentials:
        return "User or pass was provided unexpectedly";
      case error::unsupported_address:
        return "Network address not supported";
    }
    return "Unknown net::error";
  }

  // A netmask or port outside its range is the generic out-of-range condition,
  // so callers can test for it without knowing this category.
  std::error_condition default_error_condition(int value) const noexcept override {
    switch (static_cast<error>(value)) {
      case error::invalid_netmask:
      case error::invalid_port:
        return std::errc::result_out_of_range;
      default:
        return std::error_condition{value, *this};
    }
  }
};

}  // namespace

const std::error_category& error_category() noexcept {
  static const net_category instance{};
  return instance;
}

}  // namespace net
