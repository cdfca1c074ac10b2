/*
 * Runs the ZeroMQ helpers on real sockets: messages are queued on one end and received on the
 * other, and the tests check the joined text, the error code and the fate of the sent storage.
 * Most tests use a connected in-process pair whose destructor closes the sockets before the
 * context. The slice tests hold a second reference to the storage and count references after the
 * send, which shows whether ZeroMQ let go of it. The last test talks over TCP to a Python script,
 * so both ends do not share the same helpers.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <zmq.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "byte_slice.h"
#include "net/zmq_utils.h"
#include "support/python_oracle.h"

namespace {

// A context with a connected PAIR of sockets over inproc, closed in order.
struct socket_pair {
  // Members are initialised in the order declared, so the context must stay above the sockets made
  // from it.
  void* context = zmq_ctx_new();
  void* sender = zmq_socket(context, ZMQ_PAIR);
  void* receiver = zmq_socket(context, ZMQ_PAIR);

  // The object's address makes the endpoint name distinct among live pairs. EXPECT is used because
  // ASSERT returns from its function, which a constructor does not allow.
  socket_pair() {
    const std::string name = "inproc://pair-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    EXPECT_EQ(zmq_bind(receiver, name.c_str()), 0);
    EXPECT_EQ(zmq_connect(sender, name.c_str()), 0);
  }
  // Terminating a context waits for its sockets to close and for unsent messages to go out. Linger
  // 0 drops those messages and both sockets are closed first, so a failed test cannot hang here.
  ~socket_pair() {
    const int linger = 0;
    zmq_setsockopt(sender, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_setsockopt(receiver, ZMQ_LINGER, &linger, sizeof(linger));
    zmq_close(sender);
    zmq_close(receiver);
    net::zmq::terminate_context(context);
  }
  // A copy would close the same sockets and context a second time.
  socket_pair(const socket_pair&) = delete;
  socket_pair& operator=(const socket_pair&) = delete;

  // One message made of parts of the given sizes, each filled with its index.
  void send_parts(const std::vector<std::size_t>& sizes) {
    // Part i is filled with the letter 'a' + i % 26, so sizes {5, 0, 5} send aaaaa, an empty part
    // and ccccc. Every part but the last carries ZMQ_SNDMORE, which makes them one message.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::string part(sizes[i], static_cast<char>('a' + i % 26));
      const int more = i + 1 < sizes.size() ? ZMQ_SNDMORE : 0;
      ASSERT_EQ(zmq_send(sender, part.data(), part.size(), more), static_cast<int>(part.size()));
    }
  }
};

// The storage's reference count, read through a second slice over it.
std::uint64_t references(const lattis::byte_slice& slice) {
  // The clone adds a reference and take_buffer moves it into `storage`, so the count read includes
  // this probe and one is taken off. With a slice and one clone alive it reads 3 and returns 2.
  lattis::byte_slice probe = slice.clone();
  const lattis::byte_slice_buffer storage = probe.take_buffer();
  return storage->ref_count.load() - 1;
}

TEST(ZmqUtils, ErrorCategory) {
  const std::error_category& category = net::zmq::error_category();
  EXPECT_EQ(&category, &net::zmq::error_category());
  EXPECT_STREQ(category.name(), "error::error_category()");

  // ETERM and EFSM are ZeroMQ's own states with no generic counterpart, so they keep this
  // category; the others are ordinary errno values and map to the generic one, which lets callers
  // compare them with std::errc.
  struct {
    int value;
    bool own_condition;
  } const cases[] = {{ETERM, true}, {EFSM, true}, {EAGAIN, false}, {EMSGSIZE, false}, {ENOTSOCK, false}};
  for (const auto& c : cases) {
    const std::error_code code{c.value, category};
    EXPECT_EQ(code.message(), zmq_strerror(c.value)) << c.value;
    const std::error_condition condition = code.default_error_condition();
    EXPECT_EQ(condition.value(), c.value);
    EXPECT_EQ(&condition.category(), c.own_condition ? &category : &std::generic_category()) << c.value;
  }
  EXPECT_EQ(std::error_code(EAGAIN, category), std::errc::resource_unavailable_try_again);
  EXPECT_NE(std::error_code(ETERM, category), std::errc::resource_unavailable_try_again);
}

TEST(ZmqUtils, ReceiveJoinsThePartsOfOneMessage) {
  socket_pair pair;
  pair.send_parts({100, 100, 100});
  // A message of one empty part is still a message: it must arrive as an empty string, not as an
  // error.
  pair.send_parts({0});
  pair.send_parts({5, 0, 5});

  const auto joined = net::zmq::receive(pair.receiver);
  ASSERT_TRUE(joined.has_value()) << joined.error().message();
  EXPECT_EQ(*joined, std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c'));
  const auto empty = net::zmq::receive(pair.receiver);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, "");
  const auto with_empty_part = net::zmq::receive(pair.receiver);
  ASSERT_TRUE(with_empty_part.has_value());
  EXPECT_EQ(*with_empty_part, "aaaaaccccc");

  // The queue is empty now, so without ZMQ_DONTWAIT this call would block.
  const auto nothing = net::zmq::receive(pair.receiver, ZMQ_DONTWAIT);
  EXPECT_EQ(nothing.error(), std::error_code(EAGAIN, net::zmq::error_category()));
}

TEST(ZmqUtils, MessageSizeLimitCountsAllParts) {
  // The limit applies to the sum of the parts: two halves of 5242880 bytes fit exactly, and one
  // byte more is refused although no single part is too large.
  constexpr std::size_t limit = 10485760;
  struct {
    std::vector<std::size_t> parts;
    bool accepted;
  } const cases[] = {
      {{limit}, true},
      {{limit - 1, 1}, true},
      {{limit + 1}, false},
      {{limit, 1}, false},
      {{1, limit, 5}, false},
      {{limit / 2, limit / 2, 1, 0}, false},
  };
  for (const auto& c : cases) {
    socket_pair pair;
    pair.send_parts(c.parts);
    // A marker behind the message under test. For {1, limit, 5} the sum passes the limit at the
    // second part; were the third left in the queue, the next receive would return ccccc instead
    // of aaa.
    pair.send_parts({3});
    const auto got = net::zmq::receive(pair.receiver);
    if (c.accepted) {
      ASSERT_TRUE(got.has_value()) << c.parts.size();
      std::size_t total = 0;
      for (const std::size_t size : c.parts) total += size;
      EXPECT_EQ(got->size(), total);
    } else {
      EXPECT_EQ(got.error(), std::error_code(EMSGSIZE, net::zmq::error_category())) << c.parts.size();
    }
    // The refused message was drained as a whole: the next one reads normally.
    const auto next = net::zmq::receive(pair.receiver, ZMQ_DONTWAIT);
    ASSERT_TRUE(next.has_value()) << next.error().message();
    EXPECT_EQ(*next, "aaa");
  }
}

// Has to be a real handler: ignoring the signal would not interrupt the receive, and the default
// action would end the process.
extern "C" void count_signal(int) {}

TEST(ZmqUtils, ReceiveResumesAfterASignal) {
  // A handler without SA_RESTART makes a blocked receive fail with EINTR.
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = count_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  socket_pair pair;
  std::promise<pthread_t> started;
  auto receiving = std::async(std::launch::async, [&] {
    started.set_value(pthread_self());
    return net::zmq::receive(pair.receiver);
  });
  const pthread_t thread = started.get_future().get();
  // Several signals with pauses, because the first may arrive before the other thread has entered
  // its blocking receive.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(thread, SIGUSR1);
  }
  EXPECT_EQ(receiving.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
      << "the receive gave up on a signal";
  // The other thread uses only the receiver and this one only the sender, since a ZeroMQ socket
  // must not be used by two threads at once.
  pair.send_parts({4, 4});
  const auto got = receiving.get();
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "aaaabbbb");
  sigaction(SIGUSR1, &previous, nullptr);
}

TEST(ZmqUtils, SendCopiesBytes) {
  socket_pair pair;
  const std::string text = "{\"jsonrpc\":\"2.0\"}";
  EXPECT_FALSE(net::zmq::send(lattis::to_byte_span(text.data(), text.size()), pair.sender));
  const auto got = net::zmq::receive(pair.receiver);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, text);
}

TEST(ZmqUtils, SliceIsSentWithoutCopyAndReleasedOnce) {
  socket_pair pair;
  lattis::byte_slice slice{std::string(5000, 'x')};
  const lattis::byte_slice kept = slice.clone();
  ASSERT_EQ(references(kept), 2u);

  EXPECT_FALSE(net::zmq::send(std::move(slice), pair.sender));
  // Reads a moved-from slice on purpose: the send must have taken the storage out of it.
  EXPECT_TRUE(slice.empty());
  const auto got = net::zmq::receive(pair.receiver);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, std::string(5000, 'x'));
  // Received and closed on the other side: ZeroMQ has dropped its reference.
  EXPECT_EQ(references(kept), 1u);
}

TEST(ZmqUtils, SliceIsReleasedWhenTheSendFails) {
  void* context = zmq_ctx_new();
  void* lonely = zmq_socket(context, ZMQ_PUSH);  // no peer: nothing can be queued
  lattis::byte_slice slice{std::string(64, 'y')};
  const lattis::byte_slice kept = slice.clone();

  // ZMQ_DONTWAIT turns the missing peer into EAGAIN; a plain send would wait for one. The slice is
  // consumed even so, and a count of 2 below would mean its reference had leaked.
  const std::error_code error = net::zmq::send(std::move(slice), lonely, ZMQ_DONTWAIT);
  EXPECT_EQ(error, std::error_code(EAGAIN, net::zmq::error_category()));
  EXPECT_TRUE(slice.empty());
  EXPECT_EQ(references(kept), 1u);

  const std::string bytes = "abc";
  EXPECT_EQ(net::zmq::send(lattis::to_byte_span(bytes.data(), bytes.size()), lonely, ZMQ_DONTWAIT),
            std::errc::resource_unavailable_try_again);

  zmq_close(lonely);
  net::zmq::terminate_context(context);
}

TEST(ZmqUtils, MessagesReachAnIndependentPeer) {
  // Python's ZeroMQ binding on the other end of a TCP socket: our parts
  // arrive as the one message it reads, and its three parts as our one text.
  void* context = zmq_ctx_new();
  void* socket = zmq_socket(context, ZMQ_PAIR);
  const int ten_seconds = 10000;  // a peer that never comes fails the test, not the run
  zmq_setsockopt(socket, ZMQ_SNDTIMEO, &ten_seconds, sizeof(ten_seconds));
  zmq_setsockopt(socket, ZMQ_RCVTIMEO, &ten_seconds, sizeof(ten_seconds));
  // The system picks a free port, so the real address is read back before the script is started
  // with it.
  ASSERT_EQ(zmq_bind(socket, "tcp://127.0.0.1:*"), 0);
  char endpoint[256];
  std::size_t endpoint_size = sizeof(endpoint);
  ASSERT_EQ(zmq_getsockopt(socket, ZMQ_LAST_ENDPOINT, endpoint, &endpoint_size), 0);

  // Runs beside this thread because the script only finishes after the exchange below.
  auto python = std::async(std::launch::async, [&] {
    return test_support::run_python_script_status("zmq_echo_parts.py", {endpoint});
  });
  lattis::byte_slice slice{std::string("slice-bytes")};
  EXPECT_FALSE(net::zmq::send(std::move(slice), socket));
  const auto got = net::zmq::receive(socket);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, std::string("slice-bytes") + "|one|two|three");

  const auto result = python.get();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.lines, std::vector<std::string>{"parts=1 slice-bytes"});
  const int linger = 0;
  zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof(linger));
  zmq_close(socket);
  net::zmq::terminate_context(context);
}

}  // namespace
