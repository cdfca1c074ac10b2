// A real SOCKS 5 proxy (Debian's microsocks) on a loopback address and a
// free port, stopped with the object.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/patience.h"

// Construction picks a port, spawns the proxy and returns once a TCP connect to it succeeds, so
// endpoint() can be used at once; destruction sends SIGTERM and waits for the child, leaving no
// zombie.
extern char** environ;

namespace test_support {

class microsocks {
 public:
  explicit microsocks(const std::string& ip, const std::string& user = {}, const std::string& password = {})
      : m_ip(ip) {
    {
      // Port 0 lets the system choose; the block closes the acceptor before the spawn, since the
      // child must bind the same port.
      boost::asio::io_context loop;
      boost::asio::ip::tcp::acceptor probe(loop, {boost::asio::ip::make_address(ip), 0});
      m_port = probe.local_endpoint().port();
    }
    std::vector<std::string> args = {"/usr/bin/microsocks", "-i", ip, "-p", std::to_string(m_port)};
    // A password without a user is ignored.
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until the spawn has read them.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    if (::posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("cannot start microsocks");
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    boost::asio::io_context loop;
    // A spawned child may not listen yet, so a fresh socket tries every 5 ms until PATIENCE runs
    // out.
    for (;;) {
      boost::asio::ip::tcp::socket probe(loop);
      boost::system::error_code error;
      probe.connect(endpoint(), error);
      if (!error) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("microsocks does not listen");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~microsocks() {
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
  }
  microsocks(const microsocks&) = delete;
  microsocks& operator=(const microsocks&) = delete;

  boost::asio::ip::tcp::endpoint endpoint() const { return {boost::asio::ip::make_address(m_ip), m_port}; }

 private:
  std::string m_ip;
  pid_t m_pid = 0;
  std::uint16_t m_port = 0;
};

}  // namespace test_support
