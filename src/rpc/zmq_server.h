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

#include "rpc/rpc_handler.h"
#include "span.h"

namespace nodara {
namespace listener {
class zmq_pub;
}  // namespace listener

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
  // Likewise the last endpoint of the XPUB socket, after `init_pub`.
  const std::string& pub_endpoint() const noexcept { return m_pub_endpoint; }

  // Makes the publisher with its XPUB socket bound to `endpoints` and the
  // server's end of the relay; empty on failure (logged).
  std::shared_ptr<listener::zmq_pub> init_pub(lattis::span<const std::string> endpoints);

  // Starts the server thread. Throws std::runtime_error, and starts none,
  // when the server could not serve: its RPC socket missing (no successful
  // `init_rpc`), or a socket of its own that cannot be made (the process out
  // of descriptors, say).
  void run();
  // Terminates the context and joins the server thread; nothing when it never ran.
  void stop();

 private:
  struct thread_sockets {
    zmq_socket keeper;  // keeps the context alive until the others are closed
    zmq_socket rpc;
    zmq_socket pub;
    zmq_socket relay;
    std::shared_ptr<listener::zmq_pub> publisher;
  };
  // The server thread's body; it alone uses the sockets from here on.
  void serve(void* context, thread_sockets sockets);
  // Waits for the next request, subscription or relayed message and handles
  // it; false once the context is terminated.
  bool serve_with_publisher(void* context, thread_sockets& sockets);
  // One request read, answered and sent; false once the context is
  // terminated. With ZMQ_DONTWAIT in `flags` no request is not an error.
  bool serve_one(void* context, zmq_socket& socket, int flags);
  // Replaces `socket` by a fresh one bound to the same endpoint; false once
  // the context is terminated.
  bool reopen(void* context, zmq_socket& socket);

  RpcHandler& m_handler;
  const bool m_restricted;
  void* m_context;  // null once stopped
  std::string m_rpc_endpoint;  // set before the thread starts, read-only after
  std::string m_pub_endpoint;
  // Handed to the server thread by `run`; the publisher's three are all set
  // or all empty.
  zmq_socket m_rpc_socket;
  zmq_socket m_pub_socket;
  zmq_socket m_relay_socket;
  std::shared_ptr<listener::zmq_pub> m_publisher;
  std::thread m_server_thread;
};

}  // namespace rpc
}  // namespace nodara
