// Peer bytes fed to a ludra connection's receive path in chunks whose sizes
// the input chooses, with one invoke waiting for a response. Whatever the
// bytes, the path must answer true or false without crashing, and once it has
// said false the connection is closed and gets nothing more. The connection
// is the tests' scripted stand-in, which ends the way the real one does.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "../tests/lattis/ludra_test_connection.h"
#include "net/ludra_message_writer.h"

namespace {

using ludra_test::test_context;

// Answers requests with a few bytes; the handshake moves the state on, and a
// notification of command 6666 is rejected.
class answering_commands : public lattis::ludra::ludra_commands_handler<test_context> {
 public:
  std::int32_t handle_invoke(int command, lattis::span<const std::uint8_t> body, lattis::byte_stream& response,
                             test_context& context) override {
    if (command == 1001) context.m_state = test_context::state_normal;
    response.write(body.data(), std::min<std::size_t>(body.size(), 16));
    return command;
  }
  std::int32_t handle_notify(int command, lattis::span<const std::uint8_t>, test_context&) override {
    return command == 6666 ? -1 : 0;
  }
  void callback(test_context&) override {}
  void on_connection_new(test_context&) override {}
  void on_connection_close(test_context&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static answering_commands commands;
  boost::asio::io_context io;
  ludra_test::config_type config;
  config.install_commands_handler(&commands);
  ludra_test::test_connection connection(config, io);
  auto& handler = *connection.handler;
  if (handler.start_outer_call())
    handler.async_invoke(1003, lattis::ludra::message_writer(),
                         [](int, lattis::span<const std::uint8_t>, test_context&) {});
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t chunk = std::min<std::size_t>(size - pos - 1, 1u + data[pos] % 251u);
    ++pos;
    if (!handler.handle_recv(data + pos, chunk)) break;
    pos += chunk;
  }
  return 0;  // the connection's end releases the invoke and waits for its pin
}
