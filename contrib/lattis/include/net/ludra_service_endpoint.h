// What the protocol handlers need of the connection that owns them: a
// send queue and whether it has room, closing, a deferred callback, the
// event loop its timers run on, and pins that keep the connection alive
// while another thread uses it. The TCP connection implements it; tests
// implement it with a scripted double.
#pragma once

#include "byte_slice.h"
#include "net/asio_declared.h"

namespace lattis {
namespace net_utils {

class i_service_endpoint {
 public:
  // Queues `message` for writing; false when the connection refuses it.
  virtual bool do_send(byte_slice message) = 0;
  // Whether the send queue is within its limits, so that one more answer
  // may be queued. A handler that answers requests takes the next one only
  // then, so that a client's pipelined requests cannot fill the queue.
  virtual bool has_send_room() { return true; }
  // Closes the connection; with `wait_for_shutdown` until it has shut down.
  virtual bool close(bool wait_for_shutdown) = 0;
  // Posts one later call of the handler's queued-callback step on the
  // connection's event loop.
  virtual bool request_callback() = 0;
  // The event loop of the connection, on which invoke timers are created.
  virtual boost::asio::io_context& get_io_context() = 0;
  // Pins the connection alive; false when it is already being destroyed.
  virtual bool add_ref() = 0;
  // Drops one pin.
  virtual bool release() = 0;

 protected:
  ~i_service_endpoint() = default;
};

}  // namespace net_utils
}  // namespace lattis
