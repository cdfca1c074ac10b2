// A peer connection that real bytes reach, for the tests of what the
// handler decides from a peer's traffic. It is the network layer's TCP
// connection over a loopback socket, carrying the protocol's context: bytes
// sent from the socket's other end pass the connection's receive step,
// which notes them in the context's traffic (counts, last receive, current
// and highest receive speed, on the node's clock) as it does for a live
// peer. Nothing is answered; the handler only counts what arrives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "lattis/tcp_test_support.h"
#include "nodara_basic/connection_context.h"
#include "net/tcp_connection.h"
#include "support/wait_for.h"

namespace protocol_test {

class traffic_link {
 public:
  // The peer's end is bound to 127.0.0.`last_octet`, the host the context
  // names; the connection counts as one this node opened.
  explicit traffic_link(std::uint8_t last_octet) {
    boost::asio::ip::tcp::acceptor acceptor(m_io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    const std::string source = "127.0.0." + std::to_string(last_octet);
    m_peer = std::make_unique<tcp_test::client_socket>(acceptor.local_endpoint().port(), source.c_str());
    boost::asio::ip::tcp::socket accepted(m_io);
    acceptor.accept(accepted);
    m_connection = std::make_shared<connection_t>(m_io, std::move(accepted), m_state,
                                                  lattis::net_utils::connection_type::NET,
                                                  lattis::net_utils::ssl_support_t::disabled);
    if (!m_connection->start(/*is_income=*/false, /*is_multithreaded=*/false))
      throw std::runtime_error("the traffic link did not start");
    m_work.emplace(boost::asio::make_work_guard(m_io));
    m_runner = std::thread([this] { m_io.run(); });
  }
  ~traffic_link() {
    m_connection->close(false);
    m_work.reset();
    m_io.stop();
    m_runner.join();
    // What the close left queued, so that the connection is freed.
    m_io.restart();
    m_io.poll();
  }
  traffic_link(const traffic_link&) = delete;
  traffic_link& operator=(const traffic_link&) = delete;

  // The context the connection notes its traffic in; its sync fields are
  // the test's to set.
  nodara::nodara_connection_context& context() { return *m_state->context; }

  // Sends `bytes` from the peer's end; true once the connection took them
  // all in, false when they did not all arrive in time.
  bool receive(std::size_t bytes) {
    const std::size_t expected = m_state->received + bytes;
    return m_peer->send_all(std::string(bytes, 'b')) &&
           test_support::wait_for([&] { return m_state->received == expected; });
  }

 private:
  struct counts {
    std::atomic<std::size_t> received{0};  // bytes handed to the handler
    std::atomic<nodara::nodara_connection_context*> context{nullptr};
  };
  class counting_handler {
   public:
    using connection_context = nodara::nodara_connection_context;
    using config_type = counts;
    counting_handler(lattis::net_utils::i_service_endpoint*, counts& config, connection_context& context)
        : m_config(config) {
      m_config.context = &context;
    }
    void on_start() {}
    // The receive step noted the bytes before it handed them over.
    bool handle_recv(const void*, std::size_t size) {
      m_config.received += size;
      return true;
    }
    void handle_qued_callback() {}
    void on_release() {}
    bool holds_requests() const { return false; }
    bool resume_requests() { return true; }

   private:
    counts& m_config;
  };
  using connection_t = lattis::net_utils::connection<counting_handler>;

  boost::asio::io_context m_io;
  std::shared_ptr<connection_t::shared_state> m_state = std::make_shared<connection_t::shared_state>();
  std::unique_ptr<tcp_test::client_socket> m_peer;
  std::shared_ptr<connection_t> m_connection;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> m_work;
  std::thread m_runner;
};

}  // namespace protocol_test
