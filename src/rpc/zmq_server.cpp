#include "rpc/zmq_server.h"

#include <pthread.h>
#include <zmq.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "net/zmq_utils.h"
#include "rpc/zmq_message.h"
#include "rpc/zmq_pub.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "net.zmq"

namespace nodara {
namespace rpc {

namespace detail {
void zmq_socket_closer::operator()(void* socket) const noexcept { zmq_close(socket); }
}  // namespace detail

namespace {

// The largest request a client may send, all its parts together (10 MiB).
constexpr std::int64_t MAX_MESSAGE_SIZE = static_cast<std::int64_t>(net::zmq::max_message_size);
// How long a closing socket keeps trying to deliver what it still holds.
constexpr int LINGER_MS = 2000;
// Between two attempts to bind a reopened socket whose endpoint is taken.
constexpr auto REBIND_PAUSE = std::chrono::milliseconds(100);

bool is_zmq_error(const std::error_code& error, int number) noexcept {
  return error.category() == net::zmq::error_category() && error.value() == number;
}

std::error_code last_zmq_error() noexcept {
  return std::error_code{zmq_errno(), net::zmq::error_category()};
}

std::string_view reply_text(const lattis::byte_slice& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The socket, or the error that prevented it (logged). An empty endpoint
// leaves it unbound.
zmq_socket open_socket(void* context, int type, const std::string& endpoint, std::error_code& error) {
  if (context == nullptr) throw std::logic_error("NULL context provided");
  zmq_socket socket{::zmq_socket(context, type)};
  if (!socket) {
    error = last_zmq_error();
    MERROR("Failed to create ZMQ socket: " << error.message());
    return {};
  }
  if (zmq_setsockopt(socket.get(), ZMQ_MAXMSGSIZE, &MAX_MESSAGE_SIZE, sizeof(MAX_MESSAGE_SIZE)) != 0) {
    error = last_zmq_error();
    MERROR("Failed to set maximum incoming message size: " << error.message());
    return {};
  }
  if (zmq_setsockopt(socket.get(), ZMQ_LINGER, &LINGER_MS, sizeof(LINGER_MS)) != 0) {
    error = last_zmq_error();
    MERROR("Failed to set linger timeout: " << error.message());
    return {};
  }
  if (endpoint.empty()) return socket;  // bound by the caller
  if (zmq_bind(socket.get(), endpoint.c_str()) != 0) {
    error = last_zmq_error();
    MERROR("ZMQ bind failed: " << error.message());
    return {};
  }
  MINFO("ZMQ now listening at " << endpoint);
  return socket;
}

// The reply owed to a request whose handling failed without a reply of its
// own; the client's REQ socket waits for one, and the REP socket cannot take
// the next request before it is sent.
lattis::byte_slice internal_error_reply() {
  Message failed;
  failed.status = Message::status_failed;
  failed.error_text = "Internal error while handling the request";
  return make_response(failed, rapidjson::Value{});
}

// The endpoint the socket was last bound to, with the port ZeroMQ chose for
// a wildcard; empty when it is bound nowhere.
std::string last_endpoint(void* socket) {
  char bound[256] = {};
  std::size_t size = sizeof(bound);
  if (zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, bound, &size) != 0) return {};
  return bound;
}

}  // namespace

zmq_socket init_zmq_socket(void* context, int type, const std::string& endpoint) {
  std::error_code error;
  return open_socket(context, type, endpoint, error);
}

ZmqServer::ZmqServer(RpcHandler& handler, bool restricted)
    : m_handler(handler), m_restricted(restricted), m_context(zmq_init(1)) {
  if (m_context == nullptr) throw std::system_error(last_zmq_error(), "Unable to create ZMQ context");
}

ZmqServer::~ZmqServer() {
  stop();
  m_publisher.reset();
  m_relay_socket.reset();
  m_pub_socket.reset();
  m_rpc_socket.reset();
  if (m_context != nullptr) net::zmq::terminate_context(m_context);
}

void* ZmqServer::init_rpc(const std::string& address, const std::string& port) {
  if (m_context == nullptr) {
    MERROR("ZMQ RPC Server already shutdown");
    return nullptr;
  }
  const std::string endpoint = "tcp://" + (address.empty() ? "*" : address) + ":" + (port.empty() ? "*" : port);
  m_rpc_socket = init_zmq_socket(m_context, ZMQ_REP, endpoint);
  if (!m_rpc_socket) return nullptr;

  // Kept with the port ZeroMQ chose, so that a reopened socket binds where
  // the clients already connect.
  m_rpc_endpoint = last_endpoint(m_rpc_socket.get());
  if (m_rpc_endpoint.empty()) m_rpc_endpoint = endpoint;
  return m_context;
}

std::shared_ptr<listener::zmq_pub> ZmqServer::init_pub(lattis::span<const std::string> endpoints) {
  try {
    m_publisher = std::make_shared<listener::zmq_pub>(m_context);
    m_pub_socket = init_zmq_socket(m_context, ZMQ_XPUB, "");
    if (!m_pub_socket) throw std::runtime_error("Unable to initialize ZMQ_XPUB socket");
    for (const std::string& endpoint : endpoints) {
      if (zmq_bind(m_pub_socket.get(), endpoint.c_str()) != 0) {
        MERROR("ZMQ bind failed: " << last_zmq_error().message());
        throw std::runtime_error("Unable to initialize ZMQ_XPUB socket");
      }
      MINFO("ZMQ now listening at " << endpoint);
    }
    m_pub_endpoint = last_endpoint(m_pub_socket.get());
    m_relay_socket = init_zmq_socket(m_context, ZMQ_PAIR, listener::zmq_pub::relay_endpoint);
    if (!m_relay_socket) throw std::runtime_error("Unable to initialize ZMQ_PAIR relay");
    return m_publisher;
  } catch (const std::runtime_error& e) {
    m_publisher.reset();
    m_pub_socket.reset();
    m_relay_socket.reset();
    MERROR("Failed to create ZMQ/Pub listener: " << e.what());
    return {};
  }
}

void ZmqServer::run() {
  if (m_server_thread.joinable()) throw std::logic_error("ZMQ RPC server already running");
  // Everything the thread needs is made here, so that a server that cannot
  // serve fails its start instead of leaving its port bound and unanswered.
  const bool with_publisher = m_publisher != nullptr;
  if (!m_rpc_socket || with_publisher != (m_pub_socket != nullptr) ||
      with_publisher != (m_relay_socket != nullptr))
    throw std::runtime_error("ZMQ RPC server socket is null");
  // A socket that stays open while the thread runs: the context cannot be
  // released while the RPC socket is being reopened, so the thread never
  // touches a released context, whatever the moment `stop` comes. Made on
  // this thread and handed over, as the others are (thread creation is the
  // full barrier that moving a ZeroMQ socket between threads asks for).
  zmq_socket keeper{::zmq_socket(m_context, ZMQ_PAIR)};
  if (!keeper) throw std::runtime_error("ZMQ RPC server cannot start: " + last_zmq_error().message());
  thread_sockets sockets{std::move(keeper), std::move(m_rpc_socket), std::move(m_pub_socket),
                         std::move(m_relay_socket), std::move(m_publisher)};
  m_server_thread = std::thread([this, context = m_context, sockets = std::move(sockets)]() mutable {
    pthread_setname_np(pthread_self(), "zmq-rpc");
    serve(context, std::move(sockets));
  });
}

void ZmqServer::stop() {
  if (!m_server_thread.joinable()) return;
  // Terminating the context makes the thread's blocked receive or send fail
  // with ETERM; the thread then closes its socket, which lets the
  // termination finish.
  void* const context = std::exchange(m_context, nullptr);
  net::zmq::terminate_context(context);
  m_server_thread.join();
}

void ZmqServer::serve(void* context, thread_sockets sockets) {
  MINFO("ZMQ Server started");
  if (sockets.publisher) {
    while (serve_with_publisher(context, sockets)) {
    }
  } else {
    while (serve_one(context, sockets.rpc, 0)) {
    }
  }
}

bool ZmqServer::serve_with_publisher(void* context, thread_sockets& sockets) {
  zmq_pollitem_t items[3] = {{sockets.relay.get(), 0, ZMQ_POLLIN, 0},
                             {sockets.pub.get(), 0, ZMQ_POLLIN, 0},
                             {sockets.rpc.get(), 0, ZMQ_POLLIN, 0}};
  int ready = 0;
  while ((ready = zmq_poll(items, 3, -1)) < 0 && zmq_errno() == EINTR) {
  }
  if (ready < 0) {
    const std::error_code error = last_zmq_error();
    if (is_zmq_error(error, ETERM)) return false;
    // Nothing a client sends makes polling fail; pause so that a failure
    // that lasts does not fill the log.
    MERROR("ZMQ RPC Server Error: poll failed: " << error.message());
    std::this_thread::sleep_for(REBIND_PAUSE);
    return true;
  }
  if (items[0].revents & ZMQ_POLLIN) sockets.publisher->relay_to_pub(sockets.relay.get(), sockets.pub.get());
  if (items[1].revents & ZMQ_POLLIN) {
    const expect<std::string> subscription = net::zmq::receive(sockets.pub.get(), ZMQ_DONTWAIT);
    if (subscription) {
      sockets.publisher->sub_request(*subscription);
    } else if (is_zmq_error(subscription.error(), ETERM)) {
      return false;
    } else if (!is_zmq_error(subscription.error(), EAGAIN)) {
      MERROR("Read failure on ZMQ-PUB: " << subscription.error().message());
    }
  }
  if (!(items[2].revents & ZMQ_POLLIN)) return true;
  return serve_one(context, sockets.rpc, ZMQ_DONTWAIT);
}

bool ZmqServer::serve_one(void* context, zmq_socket& socket, int flags) {
  expect<std::string> request = net::zmq::receive(socket.get(), flags);
  lattis::byte_slice reply;
  if (!request) {
    const std::error_code error = request.error();
    if (is_zmq_error(error, ETERM)) return false;
    if (is_zmq_error(error, EAGAIN)) return true;
    if (!is_zmq_error(error, EMSGSIZE)) {
      // The socket may be left unable to receive (a reply owed that it can
      // no longer send); a fresh one at the same endpoint always can.
      MERROR("Read failure on ZMQ-RPC: " << error.message());
      return reopen(context, socket);
    }
    MERROR("ZMQ-RPC request exceeds maximum message size");
    reply = too_large_reply();
  } else {
    if (m_restricted)
      MDEBUG("Received RPC request");
    else
      MDEBUG("Received RPC request: \"" << lattis::escape_for_log(*request) << "\"");
    try {
      reply = m_handler.handle(std::move(*request));
    } catch (const std::exception& e) {
      MERROR("ZMQ RPC Server Error: " << lattis::escape_for_log(e.what()));
    } catch (...) {
      MERROR("Unknown error in ZMQ RPC server");
    }
    if (reply.empty()) {
      try {
        reply = internal_error_reply();
      } catch (...) {
        MERROR("Unable to build the error reply of the ZMQ RPC server");
        return reopen(context, socket);
      }
    }
    MDEBUG("Sending RPC reply: \"" << lattis::escape_for_log(reply_text(reply)) << "\"");
  }

  const std::error_code sent = net::zmq::send(std::move(reply), socket.get());
  if (!sent) return true;
  if (is_zmq_error(sent, ETERM)) return false;
  MERROR("Send failure on ZMQ-RPC: " << sent.message());
  return reopen(context, socket);
}

bool ZmqServer::reopen(void* context, zmq_socket& socket) {
  socket.reset();
  for (;;) {
    std::error_code error;
    socket = open_socket(context, ZMQ_REP, m_rpc_endpoint, error);
    if (socket) return true;
    if (is_zmq_error(error, ETERM)) return false;
    std::this_thread::sleep_for(REBIND_PAUSE);
  }
}

}  // namespace rpc
}  // namespace nodara
