// The request/reply side of the node's ZeroMQ interface: one REP socket whose
// requests a handler answers, one at a time, on the server's own thread.
//
// Any local process can write to the socket, so nothing a request does may end
// the thread: an exception escaping the handler (of any type) is logged and
// answered with an error reply, a failed receive or send is logged, and a
// socket left in a state where it can no longer receive is closed and bound
// again at the same endpoint. Only the termination of the context (`stop`)
// ends the loop.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "rpc/zmq_rpc_handler.h"

namespace nodara {
namespace rpc {

namespace detail {
struct zmq_socket_closer {
  void operator()(void* socket) const noexcept;
};
}  // namespace detail

// Owns one ZeroMQ socket; closes it when reset or destroyed.
using zmq_socket = std::unique_ptr<void, detail::zmq_socket_closer>;

// Creates a socket of `type` in `context` with the interface's options (10 MiB
// largest message, 2 s linger) and binds it to `endpoint`; empty on failure
// (logged). Throws std::logic_error for a null context.
zmq_socket init_zmq_socket(void* context, int type, const std::string& endpoint);

class ZmqServer {
 public:
  // Throws std::system_error "Unable to create ZMQ context".
  ZmqServer(RpcHandler& handler, bool restricted);
  // Stops the server thread if it runs, then releases the sockets and context.
  ~ZmqServer();
  ZmqServer(const ZmqServer&) = delete;
  ZmqServer& operator=(const ZmqServer&) = delete;

  // Binds the RPC socket to tcp://address:port (an empty part becomes "*").
  // Returns the context, or null on failure.
  void* init_rpc(const std::string& address, const std::string& port);

  // The endpoint the RPC socket is bound to, with the port ZeroMQ chose for a
  // wildcard; empty before a successful `init_rpc`.
  const std::string& rpc_endpoint() const noexcept { return m_rpc_endpoint; }

  // Starts the server thread.
  void run();
  // Terminates the context and joins the server thread; nothing when it never ran.
  void stop();

 private:
  // The server thread's body; it alone uses `socket` and `context` from here on.
  void serve(void* context, zmq_socket socket);
  // One request read, answered and sent; false once the context is terminated.
  bool serve_one(void* context, zmq_socket& socket);
  // Replaces `socket` by a fresh one bound to the same endpoint; false once
  // the context is terminated.
  bool reopen(void* context, zmq_socket& socket);

  RpcHandler& m_handler;
  const bool m_restricted;
  void* m_context;  // null once stopped
  std::string m_rpc_endpoint;  // set before the thread starts, read-only after
  zmq_socket m_rpc_socket;  // handed to the server thread by `run`
  std::thread m_server_thread;
};

}  // namespace rpc
}  // namespace nodara
