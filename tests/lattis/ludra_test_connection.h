// A scripted stand-in for the TCP connection that owns a ludra protocol
// handler: it records what is sent, closed and requested, counts pins like
// the real connection (refused once teardown began), and on destruction
// releases the pending invokes and waits for the last pin, as the real
// connection's end does, before its handler goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/uuid/uuid_generators.hpp>

#include "net/connection_context_base.h"
#include "net/ludra_commands_handler.h"
#include "net/ludra_handler_config.h"
#include "net/ludra_protocol_handler.h"
#include "net/ludra_service_endpoint.h"

namespace ludra_test {

// Like the node's context as the receive path sees it: a body limit for some
// commands and a handshake state.
struct test_context : lattis::net_utils::connection_context_base {
  enum state { state_before_handshake = 0, state_normal = 4 };
  static std::size_t get_max_bytes(std::int32_t command) noexcept {
    if (command == 1001 || command == 1002) return 65536;
    if (command == 1003 || command == 1007) return 4096;
    return static_cast<std::size_t>(-1);
  }
  state m_state = state_before_handshake;
};
using config_type = lattis::ludra::async_protocol_handler_config<test_context>;
using handler_type = lattis::ludra::async_protocol_handler<test_context>;

class test_connection final : public lattis::net_utils::i_service_endpoint {
 public:
  test_connection(config_type& config, boost::asio::io_context& io, bool incoming = false) : m_io(io) {
    context.m_connection_id = boost::uuids::random_generator()();
    context.m_is_income = incoming;
    handler = std::make_unique<handler_type>(this, config, context);
  }
  ~test_connection() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_dying = true;
    }
    handler->release_invokes();
    while (pins() != 0) std::this_thread::yield();
    handler.reset();
  }
  test_connection(const test_connection&) = delete;
  test_connection& operator=(const test_connection&) = delete;

  bool do_send(lattis::byte_slice message) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (refuse_sends) return false;
    m_sent.push_back(std::move(message));
    return true;
  }
  bool close(bool wait_for_shutdown) override {
    ++closes;
    if (wait_for_shutdown) ++waited_closes;
    return true;
  }
  bool request_callback() override {
    ++callbacks_requested;
    return true;
  }
  boost::asio::io_context& get_io_context() override { return m_io; }
  bool add_ref() override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_dying) return false;
    ++m_pins;
    return true;
  }
  bool release() override {
    std::lock_guard<std::mutex> lock(m_lock);
    --m_pins;
    return true;
  }

  // Pins are refused from now on, as while the real connection is torn down.
  void begin_teardown() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dying = true;
  }
  int pins() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pins;
  }
  std::size_t sent_count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sent.size();
  }
  std::vector<lattis::byte_slice> take_sent() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::move(m_sent);
  }
  const boost::uuids::uuid& id() const { return context.m_connection_id; }

  test_context context;
  std::unique_ptr<handler_type> handler;
  bool refuse_sends = false;  // set before the connection is shared
  std::atomic<int> closes{0};
  std::atomic<int> waited_closes{0};
  std::atomic<int> callbacks_requested{0};

 private:
  boost::asio::io_context& m_io;
  std::mutex m_lock;
  bool m_dying = false;
  int m_pins = 0;
  std::vector<lattis::byte_slice> m_sent;
};

// Counts the connection events it receives.
class recording_commands_handler : public lattis::ludra::ludra_commands_handler<test_context> {
 public:
  std::int32_t handle_invoke(int, lattis::span<const std::uint8_t>, lattis::byte_stream&, test_context&) override {
    return 0;
  }
  std::int32_t handle_notify(int, lattis::span<const std::uint8_t>, test_context&) override { return 0; }
  void callback(test_context&) override {}
  void on_connection_new(test_context&) override { ++opened; }
  void on_connection_close(test_context&) override { ++closed; }

  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

}  // namespace ludra_test
