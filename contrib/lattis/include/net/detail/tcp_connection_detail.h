// Helpers of the connection template's definitions (tcp_connection_impl.inl).
#pragma once

#include <boost/asio/ip/address.hpp>

namespace lattis {
namespace net_utils {

namespace connection_detail {

using ip_tos_option = boost::asio::detail::socket_option::integer<IPPROTO_IP, IP_TOS>;

// The host name given to server-side TLS streams: none. It must outlive every
// handshake, which refers to it.
inline const std::string& no_host() {
  static const std::string empty;
  return empty;
}

// "address:port" of a socket's end, or "<not connected>" for both parts
// when it could not be read.
inline std::string endpoint_text(const boost::asio::ip::tcp::endpoint& endpoint,
                                 const boost::system::error_code& error) {
  if (error) return "<not connected>:<not connected>";
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

template <typename F>
void log_handler_exceptions(const char* where, F&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    MCERROR("net", "Exception at [" << where << "], what=" << e.what());
    throw;
  } catch (...) {
    MCERROR("net", "Exception at [" << where << "], generic exception \"...\"");
    throw;
  }
}

}  // namespace connection_detail

}  // namespace net_utils
}  // namespace lattis
