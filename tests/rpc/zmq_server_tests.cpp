#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/zmq_utils.h"
#include "answer_memory.h"
#include "rpc/zmq_server.h"
#include "support/answer_trims.h"
#include "support/descriptor_room.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"
#include "support/thrown_text.h"
#include "support/patience.h"

namespace {

using nodara::rpc::RpcHandler;
using nodara::rpc::ZmqServer;
using test_support::thrown_text;

const std::string INTERNAL_ERROR =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"error_str":"Failed",)"
    R"("message":"Internal error while handling the request"}})";
const std::string TOO_LARGE =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":1,"error_str":"Request too large",)"
    R"("message":"Request exceeds maximum message size."}})";

// Answers by the request's first word: "throw-int" throws something that is no
// std::exception, "throw-std" a std::runtime_error, "hold" waits until the
// test releases it, "bytes:<n>" is answered with n bytes; anything else is
// echoed with its size.
class scripted_handler final : public RpcHandler {
 public:
  lattis::byte_slice handle(std::string&& request) override {
    if (request.rfind("bytes:", 0) == 0) return lattis::byte_slice{std::string(std::stoul(request.substr(6)), 'b')};
    if (request == "throw-int") throw 42;
    if (request == "throw-std") throw std::runtime_error("boom");
    if (request == "hold") {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_held = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_released; });
    }
    return lattis::byte_slice{"echo:" + request.substr(0, 16) + " size " + std::to_string(request.size())};
  }

  bool wait_held(std::chrono::seconds deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [this] { return m_held; });
  }
  void release() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;  // guards m_held and m_released
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_released = false;
};

std::vector<std::string> ask(const std::string& endpoint, const std::vector<std::string>& steps) {
  test_support::python_args args{endpoint};
  args.insert(args.end(), steps.begin(), steps.end());
  return test_support::run_python_script("zmq_rpc_client.py", args);
}

struct running_server {
  explicit running_server(bool restricted = false) : server(handler, restricted) {
    EXPECT_NE(server.init_rpc("127.0.0.1", ""), nullptr);
    server.run();
  }
  scripted_handler handler;
  ZmqServer server;
};

TEST(ZmqServer, EveryRequestIsAnsweredWhateverTheOneBeforeDid) {
  test_support::log_capture log;
  running_server node;
  const std::string exact(net::zmq::max_message_size / 2, '[');
  struct step {
    std::string sent;
    std::string reply;  // empty when the client leaves before it
  };
  const std::vector<step> steps{
      {"send:hello", "echo:hello size 5"},
      {"send:throw-int", INTERNAL_ERROR},
      {"send:after-int", "echo:after-int size 9"},
      {"send:throw-std", INTERNAL_ERROR},
      {"vanish:gone", ""},
      {"send:after-vanish", "echo:after-vanish size 12"},
      // Two parts of 5 MiB: exactly the limit, handled.
      {"parts:2:" + std::to_string(exact.size()), "echo:" + exact.substr(0, 16) + " size 10485760"},
      // Three parts, each within the limit, more than 10 MiB together.
      {"parts:3:4000000", TOO_LARGE},
      {"send:last", "echo:last size 4"},
  };
  std::vector<std::string> sent;
  std::vector<std::string> expected;
  for (const step& s : steps) {
    sent.push_back(s.sent);
    if (!s.reply.empty()) expected.push_back("REPLY " + s.reply);
  }
  EXPECT_EQ(ask(node.server.rpc_endpoint(), sent), expected);
  EXPECT_TRUE(log.contains("Unknown error in ZMQ RPC server"));
  EXPECT_TRUE(log.contains("ZMQ RPC Server Error: boom"));
  EXPECT_TRUE(log.contains("ZMQ-RPC request exceeds maximum message size"));
}

TEST(ZmqServer, RestrictedModeKeepsRequestsOutOfTheLogAndLogLinesAreEscaped) {
  struct row {
    bool restricted;
    std::string request_line;
  };
  for (const row& r : {row{false, "Received RPC request: \"line\\x0aforged\""}, row{true, "Received RPC request\n"}}) {
    SCOPED_TRACE(r.restricted);
    test_support::log_capture log;
    running_server node(r.restricted);
    // The client prints the reply as it came, so its line break splits it.
    EXPECT_EQ(ask(node.server.rpc_endpoint(), {"send:line\nforged"}),
              (std::vector<std::string>{"REPLY echo:line", "forged size 11"}));
    node.server.stop();
    EXPECT_TRUE(log.contains(r.request_line)) << log.text();
    EXPECT_TRUE(log.contains("Sending RPC reply: \"echo:line\\x0aforged size 11\"")) << log.text();
    EXPECT_FALSE(log.contains("\nforged")) << "a request forged a log line";
  }
}

TEST(ZmqServer, BindingAndLifecycle) {
  test_support::log_capture log;
  scripted_handler handler;
  ZmqServer first(handler, false);
  ASSERT_NE(first.init_rpc("127.0.0.1", ""), nullptr);
  EXPECT_EQ(first.rpc_endpoint().rfind("tcp://127.0.0.1:", 0), 0u) << first.rpc_endpoint();
  EXPECT_TRUE(log.contains("ZMQ now listening at tcp://127.0.0.1:*"));

  // The same endpoint twice: the second bind fails and says why.
  ZmqServer second(handler, false);
  const std::string port = first.rpc_endpoint().substr(first.rpc_endpoint().rfind(':') + 1);
  EXPECT_EQ(second.init_rpc("127.0.0.1", port), nullptr);
  EXPECT_TRUE(log.contains("ZMQ bind failed: Address already in use"));

  // Never run: stop leaves the context, so the server can still be bound.
  second.stop();
  EXPECT_NE(second.init_rpc("127.0.0.1", ""), nullptr);

  // Run without a socket: no thread starts, and the start fails.
  ZmqServer unbound(handler, false);
  EXPECT_EQ(thrown_text([&] { unbound.run(); }), "ZMQ RPC server socket is null");
  unbound.stop();
  EXPECT_NE(unbound.init_rpc("127.0.0.1", ""), nullptr);

  // Stopped after a run: the context is gone.
  first.run();
  first.stop();
  EXPECT_EQ(first.init_rpc("127.0.0.1", ""), nullptr);
  EXPECT_TRUE(log.contains("ZMQ RPC Server already shutdown"));
}

// Bound, then out of descriptors (in a child, whose limit can be lowered):
// the thread's own socket cannot be made, and run says so instead of leaving
// the port bound with nothing to answer it.
int run_without_free_descriptors() {
  scripted_handler handler;
  ZmqServer server(handler, false);
  if (server.init_rpc("127.0.0.1", "") == nullptr) return 10;
  if (!test_support::leave_descriptors(0)) return 11;
  const std::string text = thrown_text([&] { server.run(); });
  if (text != "ZMQ RPC server cannot start: Too many open files") return 12;
  return 0;
}

TEST(ZmqServer, AServerThatCannotMakeItsOwnSocketFailsToRun) {
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  // Leaves at once, without the exit handlers the test program owns.
  if (child == 0) ::_exit(run_without_free_descriptors());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A REQ socket of a context of its own, connected to `endpoint`; both closed
// when it goes.
struct request_client {
  explicit request_client(const std::string& endpoint) {
    const int linger = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
    connected = zmq_connect(socket, endpoint.c_str()) == 0;
  }
  ~request_client() {
    zmq_close(socket);
    zmq_ctx_term(context);
  }
  request_client(const request_client&) = delete;
  request_client& operator=(const request_client&) = delete;

  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_REQ);
  bool connected = false;
};

TEST(ZmqServer, StopWhileARequestIsHandledEndsOnceTheHandlerReturns) {
  test_support::log_capture log;
  running_server node;
  request_client client(node.server.rpc_endpoint());
  ASSERT_TRUE(client.connected);
  ASSERT_EQ(zmq_send(client.socket, "hold", 4, 0), 4);
  ASSERT_TRUE(node.handler.wait_held(std::chrono::seconds(20)));

  std::future<void> stopped = std::async(std::launch::async, [&] { node.server.stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  node.handler.release();
  EXPECT_EQ(stopped.wait_for(test_support::PATIENCE), std::future_status::ready);
  EXPECT_FALSE(log.contains("ZMQ RPC Server Error"));
}

// A reply (a list of blocks, say) is built on the server's own thread: a
// large one starts the giving back of its memory, a small one does not.
TEST(ZmqServer, ALargeReplyStartsTheGivingBackOfItsMemory) {
  struct row {
    std::size_t reply_bytes;
    bool given_back;
  };
  for (const row& r : {row{lattis::LARGE_ANSWER_BYTES, true}, row{1000, false}}) {
    SCOPED_TRACE(r.reply_bytes);
    test_support::answer_trims trims;  // first: the server's thread reads its clock
    running_server node;
    request_client client(node.server.rpc_endpoint());
    ASSERT_TRUE(client.connected);
    ASSERT_FALSE(net::zmq::send(lattis::strspan("bytes:" + std::to_string(r.reply_bytes)), client.socket));
    const expect<std::string> reply = net::zmq::receive(client.socket);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), r.reply_bytes);
    EXPECT_EQ(trims.given_back_after_quiet(), r.given_back);
  }
}

}  // namespace
