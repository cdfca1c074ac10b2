// A port free on a loopback address a moment ago, for a listener (a hidden
// service behind the SOCKS stand-in) whose port the route must name up front.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace p2p_test {

inline std::uint16_t free_port(const std::string& ip) {
  boost::asio::io_context loop;
  boost::asio::ip::tcp::acceptor probe(loop, {boost::asio::ip::make_address(ip), 0});
  return probe.local_endpoint().port();
}

}  // namespace p2p_test
