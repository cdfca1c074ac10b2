// What the tests of real ludra servers on loopback share: a commands handler
// that answers every request with its own body and counts connections, and
// the wire bytes of a request a plain client socket sends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "byte_slice.h"
#include "net/connection_context_base.h"
#include "net/ludra_commands_handler.h"
#include "net/ludra_message_writer.h"
#include "span.h"

namespace tcp_test {

using lattis::net_utils::connection_context_base;

// Answers every request with its own body.
class echo_commands : public lattis::ludra::ludra_commands_handler<connection_context_base> {
 public:
  std::int32_t handle_invoke(int, lattis::span<const std::uint8_t> body, lattis::byte_stream& response,
                             connection_context_base&) override {
    response.write(body);
    ++invokes;
    return 1;
  }
  std::int32_t handle_notify(int, lattis::span<const std::uint8_t>, connection_context_base&) override { return 1; }
  void callback(connection_context_base&) override {}
  void on_connection_new(connection_context_base&) override { ++opened; }
  void on_connection_close(connection_context_base&) override { ++closed; }
  std::atomic<int> invokes{0};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

inline std::string request_packet(int command, const std::string& body) {
  lattis::ludra::message_writer writer;
  writer.buffer.write(body.data(), body.size());
  const lattis::byte_slice packet = writer.finalize_invoke(command);
  return std::string(reinterpret_cast<const char*>(packet.data()), packet.size());
}

}  // namespace tcp_test
