// A SOCKS proxy played from a script on a loopback port, for the client's
// tests: it checks nothing itself, it records what the client sent.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "support/hex_text.h"

namespace test_support {

// One exchange of the proxy: read `expect_size` bytes, then send `reply`.
struct exchange {
  std::size_t expect_size;
  std::string reply_hex;
};

// A proxy that accepts one connection, plays its exchanges, then waits for
// the client to close (or, with `hang_up`, closes at once). What it read is
// kept for the test to compare.
class scripted_proxy {
 public:
  explicit scripted_proxy(std::vector<exchange> script, bool hang_up = false)
      : acceptor_(context_, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)),
        endpoint_(acceptor_.local_endpoint()),
        hang_up_(hang_up),
        thread_([this, script = std::move(script)] { serve(script); }) {}
  ~scripted_proxy() {
    // A test that never connected: wake the accept with a connection of our own.
    // It closes at once, so the script ends at its first read.
    if (!accepted_) {
      boost::asio::io_context waker_context;
      boost::asio::ip::tcp::socket waker(waker_context);
      boost::system::error_code ignored;
      waker.connect(endpoint_, ignored);
    }
    thread_.join();
  }

  boost::asio::ip::tcp::endpoint endpoint() const { return endpoint_; }
  // Call after the client has finished with the proxy (the proxy then sees EOF).
  std::string received_hex() {
    thread_.join();
    thread_ = std::thread([] {});
    return test_support::hex(received_);
  }

 private:
  void serve(const std::vector<exchange>& script) {
    boost::system::error_code error;
    boost::asio::ip::tcp::socket peer(context_);
    acceptor_.accept(peer, error);
    accepted_ = true;
    acceptor_.close();
    if (error) return;
    for (const exchange& step : script) {
      std::string got(step.expect_size, '\0');
      const std::size_t n = boost::asio::read(peer, boost::asio::buffer(&got[0], got.size()), error);
      received_.append(got, 0, n);
      if (error) return;
      const std::string reply = test_support::string_from_hex(step.reply_hex);
      boost::asio::write(peer, boost::asio::buffer(reply), error);
      if (error) return;
    }
    if (hang_up_) return;
    // Hold the connection until the client lets go.
    char byte;
    while (!error) {
      const std::size_t n = peer.read_some(boost::asio::buffer(&byte, 1), error);
      received_.append(&byte, n);
    }
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  const boost::asio::ip::tcp::endpoint endpoint_;
  const bool hang_up_;
  std::atomic<bool> accepted_{false};
  std::string received_;
  std::thread thread_;
};

}  // namespace test_support
