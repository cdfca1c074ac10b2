// The receiver of what arrives on ludra connections: requests (answered into
// a response stream), notifications, callbacks requested on a connection and
// the opening and closing of connections. The peer-to-peer node implements it.
#pragma once

#include <cstdint>

#include "byte_stream.h"
#include "span.h"

namespace lattis {
namespace ludra {

template <typename t_connection_context>
class ludra_commands_handler {
 public:
  // The return code travels back in the response header.
  virtual std::int32_t handle_invoke(int command, span<const std::uint8_t> body, byte_stream& response,
                                     t_connection_context& context) = 0;
  // A negative result closes the connection.
  virtual std::int32_t handle_notify(int command, span<const std::uint8_t> body, t_connection_context& context) = 0;
  virtual void callback(t_connection_context& context) = 0;
  virtual void on_connection_new(t_connection_context& context) = 0;
  virtual void on_connection_close(t_connection_context& context) = 0;
  virtual ~ludra_commands_handler() = default;
};

}  // namespace ludra
}  // namespace lattis
