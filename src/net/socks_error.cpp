#include "net/socks_error.h"

#include <string>

namespace net {
namespace socks {
namespace {

class socks_category final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "net::socks::error_category"; }

  // Callers compare with generic conditions only for unreachable and refused
  // targets and for broken I/O; every other proxy refusal is a protocol error.
  boost::system::error_condition default_error_condition(int value) const noexcept override {
    namespace errc = boost::system::errc;
    switch (value) {
      case static_cast<int>(error::network_unreachable):
        return errc::make_error_condition(errc::host_unreachable);
      case static_cast<int>(error::connection_refused):
        return errc::make_error_condition(errc::connection_refused);
      case static_cast<int>(error::short_read):
      case static_cast<int>(error::short_write):
        return errc::make_error_condition(errc::io_error);
      case static_cast<int>(error::bad_reply_version):
        return errc::make_error_condition(errc::protocol_error);
      default:
        break;
    }
    if (1 <= value && value <= 256) return errc::make_error_condition(errc::protocol_error);
    return boost::system::error_condition{value, *this};
  }

  std::string message(int value) const override {
    switch (static_cast<error>(value)) {
      case error::server_failure:
        return "Socks general server failure";
      case error::not_allowed_by_ruleset:
        return "Socks connection not allowed by ruleset";
      case error::network_unreachable:
        return "Socks network unreachable";
      case error::host_unreachable:
        return "Socks host unreachable";
      case error::connection_refused:
        return "Socks connection refused";
      case error::ttl_expired:
        return "Socks TTL expired";
      case error::command_not_supported:
        return "Socks command not supported";
      case error::address_type_not_supported:
        return "Socks address type not supported";
      case error::request_rejected:
        return "Socks request rejected or failed";
      case error::identd_unreachable:
        return "Socks request rejected because server cannot connect to identd on the client";
      case error::identd_user_mismatch:
        return "Socks request rejected because the client program and identd report different user-ids";
      case error::authentication_failed:
        return "Socks authentication failure";
      case error::short_read:
        return "Socks boost::async_read read fewer bytes than expected";
      case error::short_write:
        return "Socks boost::async_write wrote fewer bytes than expected";
      case error::bad_reply_version:
        return "Socks server returned unexpected version in reply";
    }
    return "Unknown net::socks::error";
  }
};

}  // namespace

const boost::system::error_category& error_category() noexcept {
  static const socks_category instance;
  return instance;
}

}  // namespace socks
}  // namespace net
