/*
 * Drives typed invokes through a test connection that keeps the packets it was asked to send, and
 * checks what the callback, the log and the connection's pins show afterwards. A request goes in
 * through async_invoke_remote_command2, its packet is read back with take_sent(), and the test
 * plays the peer by passing response bytes to handle_response(), which runs the callback. In the
 * fixture tests a timeout needs two things: the test clock must reach the deadline, and the
 * io_context must then run to deliver it. The last test leaves the fixture behind and uses real
 * threads, with callbacks running on the receiving one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clock_seam.h"
#include "serialization/keyvalue_serialization.h"
#include "net/ludra_invoke.h"
#include "net/ludra_message_writer.h"
#include "ludra_test_connection.h"
#include "storages/portable_storage.h"
#include "support/log_capture.h"

namespace {

using namespace ludra_test;
using namespace lattis::ludra;
using lattis::serialization::kv_serializable;
using lattis::serialization::portable_storage;
using namespace std::chrono_literals;

// Waits on the real clock for `done`, at most ten seconds; whether it came.
template <typename Step, typename Done>
bool wait_until(Step step, Done done) {
  // Real time on purpose: the test clock stands still unless a test moves it, so a deadline taken
  // from it might not arrive and the loop would hang.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The condition is tested before the deadline, so one that holds from the start needs no step,
  // and one fulfilled by the last step counts even if time ran out meanwhile.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    step();
  }
  return true;
}

// The same key map serves both directions: an invoke stores the request through it, and the
// concurrency test loads the sent bytes back through it to learn seq.
struct ping_request : kv_serializable<ping_request> {
  std::uint64_t seq = 0;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("seq", self.seq, std::uint64_t{0});
  }
};

// Loading can fail on the kind of a value: a document with a number under "status" is refused,
// which the wrong-kind case below relies on.
struct ping_response : kv_serializable<ping_response> {
  std::string status;
  std::uint64_t peer_id = 0;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("status", self.status);
    walk.field("peer_id", self.peer_id);
  }
};

// Takes a fill function rather than a struct, so that a test can also build documents that
// ping_response itself would not produce.
std::string document_bytes(const std::function<void(portable_storage&)>& fill) {
  portable_storage document;
  fill(document);
  lattis::byte_slice bytes;
  // EXPECT, not ASSERT: a fatal assertion returns without a value and does not compile in a
  // function that returns a string.
  EXPECT_TRUE(document.store_to_binary(bytes));
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string response_bytes(const std::string& status, std::uint64_t peer_id) {
  return document_bytes([&](portable_storage& d) {
    ping_response r;
    r.status = status;
    r.peer_id = peer_id;
    r.store(d);
  });
}

// The span does not own its bytes. Passing a temporary string is fine within one call, since the
// temporary lives to the end of the full expression; storing the span would leave it dangling.
lattis::span<const std::uint8_t> view(const std::string& bytes) { return lattis::strspan(bytes); }

// What one typed callback received.
struct outcome {
  // Differs from the codes the tests expect, so a callback that did not run cannot pass for a
  // result.
  int code = 1234;
  ping_response response;
  int calls = 0;
};

// Members are destroyed in reverse order of declaration, which matters here: the connections go
// first, while the config, handler, io_context and clock they work with still exist. Keep
// connections last when adding members.
struct LudraInvoke : ::testing::Test {
  LudraInvoke() {
    // Opens the net category down to debug and the traffic category to info, because the tests
    // find log lines by their text. The fixture's capture already exists when this body runs.
    mlog_set_log("net:DEBUG,net.p2p.traffic:INFO");
    config.install_commands_handler(&events);
  }
  test_connection& open() {
    // Held by pointer so that a reference returned earlier stays valid when the vector grows;
    // several tests keep two connections at once.
    connections.push_back(std::make_unique<test_connection>(config, io));
    connections.back()->handler->register_connection();
    return *connections.back();
  }
  // The callback writes to `out` by reference, so the invoke has to be answered, timed out or
  // released before `out` leaves scope. False means the invoke did not start, yet the callback may
  // have run by then, as with a refused send. The default timeout of 60000 ms comes due only if a
  // test moves the clock a full minute.
  bool invoke(test_connection& c, int command, outcome& out, std::size_t timeout = 60000) {
    ping_request request;
    return lattis::net_utils::async_invoke_remote_command2<ping_response>(
        c.context, command, request, config,
        [&out](int code, const ping_response& response, test_context&) {
          out.code = code;
          out.response = response;
          ++out.calls;
        },
        timeout);
  }

  // Runs the event loop until `done` holds; false after ten seconds.
  template <typename Done>
  bool run_until(Done done) {
    return wait_until(
        [this] {
          io.restart();  // a drained event loop stops and must be restarted
          // Bounded to 10 ms so that the condition and the real deadline are looked at again even
          // when no handler is ready.
          io.run_one_for(10ms);
        },
        done);
  }
  // Runs the event loop a little while on the real clock: long enough for a
  // timer that were wrongly due to fire.
  void run_a_while() {
    io.restart();
    io.run_for(20ms);
  }

  // The invokes' timers run on the node's clock, which only the tests move.
  lattis::scoped_test_clock clock;
  test_support::log_capture log;
  boost::asio::io_context io;
  recording_commands_handler events;
  config_type config;
  std::vector<std::unique_ptr<test_connection>> connections;
};

// Two ways to fail before anything is registered: an id the configuration does not know (-2) and a
// connection already in teardown (-3). In both the return value and the log are the sole report,
// since the callback stays silent.
TEST_F(LudraInvoke, UnknownConnectionNeverCallsBack) {
  test_connection& c = open();
  test_context stranger;
  stranger.m_connection_id = boost::uuids::random_generator()();
  outcome out;
  ping_request request;
  EXPECT_FALSE(lattis::net_utils::async_invoke_remote_command2<ping_response>(
      stranger, 1003, request, config, [&out](int, const ping_response&, test_context&) { ++out.calls; }));
  EXPECT_EQ(out.calls, 0);
  EXPECT_TRUE(log.contains("Failed to invoke command 1003 return code -2")) << log.text();
  // The registered connection must not be used in place of the unknown one.
  EXPECT_EQ(c.sent_count(), 0u);

  c.begin_teardown();
  EXPECT_FALSE(invoke(c, 1003, out));
  EXPECT_EQ(out.calls, 0);
  EXPECT_TRUE(log.contains("Failed to invoke command 1003 return code -3")) << log.text();
}

// A request whose document cannot be written (a key the binary form cannot
// hold) is the node's own fault: said at the default log rules, and nothing
// is sent or awaited.
struct unwritable_request : kv_serializable<unwritable_request> {
  std::uint64_t value = 1;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field(std::string(256, 'k').c_str(), self.value, std::uint64_t{0});  // names hold at most 255 bytes
  }
};

TEST_F(LudraInvoke, ARequestThatCannotBeWrittenIsSaidAndNotSent) {
  test_connection& c = open();
  outcome out;
  // The fixture's wider rules would also show messages that the default rules hide, so the line is
  // looked for in a second capture under the defaults.
  test_support::log_capture at_default(test_support::DEFAULT_LOG_RULES);
  EXPECT_FALSE(lattis::net_utils::async_invoke_remote_command2<ping_response>(
      c.context, 1003, unwritable_request{}, config, [&out](int, const ping_response&, test_context&) { ++out.calls; }));
  EXPECT_TRUE(at_default.contains("Failed to store_to_binary in command 1003")) << at_default.text();
  EXPECT_EQ(out.calls, 0);
  EXPECT_EQ(c.sent_count(), 0u);
  EXPECT_EQ(c.pins(), 0);
}

TEST_F(LudraInvoke, RefusedSendReportsOnceAndRegistersNothing) {
  test_connection& c = open();
  c.refuse_sends = true;
  outcome out;
  EXPECT_FALSE(invoke(c, 1003, out));
  EXPECT_EQ(out.calls, 1);
  // The callback's code and the logged one differ here: the callback gets LUDRA_ERROR_CONNECTION
  // (-1), while the log line below says 0.
  EXPECT_EQ(out.code, LUDRA_ERROR_CONNECTION);
  EXPECT_TRUE(log.contains("Failed to do_send"));
  EXPECT_TRUE(log.contains("Failed to invoke command 1003 return code 0"));
  EXPECT_EQ(c.pins(), 0);
  // False means no invoke was there to take the response. After a timeout the same call returns
  // true and drops the response, so the two situations can be told apart.
  EXPECT_FALSE(c.handler->handle_response(1, view(response_bytes("OK", 1)))) << "no invoke waits";
  EXPECT_TRUE(log.contains("no active invoke when response came, wtf?"));
  EXPECT_EQ(out.calls, 1);
}

// The return code is judged before the body. The rows with 0 and -6 carry a well-formed document,
// yet the callback gets an empty response; with code 1 the body is decoded, and a failure there
// turns the code into LUDRA_ERROR_FORMAT.
TEST_F(LudraInvoke, WhatTheCallbackReceivesForAResponse) {
  struct response_case {
    const char* what;
    std::int32_t return_code;
    std::string body;
    int expected_code;
    std::string expected_status;
    const char* log_line;
  };
  // Eight different bytes in the id, so a truncated or byte-swapped value would not compare equal.
  const std::string good = response_bytes("OK", 0x1122334455667788ull);
  const std::string wrong_kind = document_bytes([](portable_storage& d) { d.set_value("status", std::uint64_t{5}, nullptr); });
  const std::vector<response_case> cases = {
      {"decoded", 1, good, 1, "OK", "bytes received for category command-1003 initiated by us"},
      {"return code 0 is a failure", 0, good, 0, "", "Failed to invoke command 1003 return code 0"},
      {"negative code, body counted as corrupt", -6, good, -6, "",
       "bytes received/corrupt for category command-1003 initiated by us"},
      {"not a document", 1, "junk that is no document", LUDRA_ERROR_FORMAT, "",
       "Failed to load_from_binary on command 1003"},
      {"fields of the wrong kind", 1, wrong_kind, LUDRA_ERROR_FORMAT, "", "Failed to load result struct on command 1003"},
  };
  for (const response_case& rc : cases) {
    SCOPED_TRACE(rc.what);
    // Without this, a line logged for an earlier row could satisfy the check of a later one.
    log.clear();
    test_connection& c = open();
    outcome out;
    ASSERT_TRUE(invoke(c, 1003, out));
    EXPECT_EQ(out.calls, 0);
    EXPECT_EQ(c.pins(), 1) << "a pending invoke pins its connection";

    const std::vector<lattis::byte_slice> sent = c.take_sent();
    ASSERT_EQ(sent.size(), 1u);
    packet_header request;
    ASSERT_TRUE(load_packet_header(sent[0].view(), request));
    EXPECT_EQ(request.command, 1003);
    EXPECT_EQ(request.flags, LUDRA_FLAG_REQUEST);
    EXPECT_EQ(request.expect_response, 1);

    // True says that a waiting invoke took the response, not that the response was good: it holds
    // for the undecodable bodies too.
    EXPECT_TRUE(c.handler->handle_response(rc.return_code, view(rc.body)));
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, rc.expected_code);
    EXPECT_EQ(out.response.status, rc.expected_status);
    if (rc.expected_code == 1) {
      EXPECT_EQ(out.response.peer_id, 0x1122334455667788ull);
    }
    EXPECT_TRUE(log.contains(rc.log_line)) << log.text();
    EXPECT_EQ(c.pins(), 0);
    EXPECT_EQ(c.closes, 0) << "a bad response does not close the connection";
  }
}

// handle_response() is given neither a command nor an id, so order alone decides: the first answer
// goes to 1002 and the second to 1007. An answer that is skipped would shift the later ones onto
// the wrong callbacks.
TEST_F(LudraInvoke, ResponsesGoToTheOldestInvokeWhateverTheirCommand) {
  test_connection& c = open();
  outcome timed_sync, flags;
  ASSERT_TRUE(invoke(c, 1002, timed_sync));
  ASSERT_TRUE(invoke(c, 1007, flags));
  EXPECT_TRUE(c.handler->handle_response(1, view(response_bytes("first", 1))));
  EXPECT_EQ(timed_sync.calls, 1);
  EXPECT_EQ(timed_sync.response.status, "first");
  EXPECT_EQ(flags.calls, 0);
  EXPECT_TRUE(c.handler->handle_response(1, view(response_bytes("second", 2))));
  EXPECT_EQ(flags.response.status, "second");
  EXPECT_EQ(c.pins(), 0);
}

TEST_F(LudraInvoke, TimeoutEndsTheInvokeAndClosesTheConnection) {
  test_connection& c = open();
  outcome out;
  ASSERT_TRUE(invoke(c, 1003, out, 0));  // 0: the configuration's timeout, still 0 here
  // A timeout of 0 is due at once, so the loop is enough and the clock need not move.
  ASSERT_TRUE(run_until([&] { return out.calls != 0; }));
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.code, LUDRA_ERROR_CONNECTION_TIMEDOUT);
  EXPECT_TRUE(log.contains("Timeout on invoke operation happened, command: 1003 timeout: 0")) << log.text();
  // Unlike a bad response, a timeout closes the connection: a late answer could otherwise be taken
  // for that of the next invoke.
  EXPECT_EQ(c.closes, 1);
  EXPECT_EQ(c.handler->close_requests(), 1u);
  EXPECT_EQ(c.pins(), 0);

  // A response after the timeout is dropped; the callback ran once.
  EXPECT_TRUE(c.handler->handle_response(1, view(response_bytes("late", 3))));
  EXPECT_EQ(out.calls, 1);

  test_connection& other = open();
  outcome timed;
  ASSERT_TRUE(invoke(other, 1002, timed, 20));
  // Due at 20 ms: at 19 ms nothing may fire, and the single millisecond that follows must be
  // enough.
  clock.advance(19ms);
  run_a_while();
  EXPECT_EQ(timed.calls, 0) << "due only when the clock reaches it";
  clock.advance(1ms);
  ASSERT_TRUE(run_until([&] { return timed.calls != 0; }));
  EXPECT_EQ(timed.calls, 1);
  EXPECT_EQ(timed.code, LUDRA_ERROR_CONNECTION_TIMEDOUT);
  EXPECT_EQ(other.pins(), 0);
}

TEST_F(LudraInvoke, ReleasingTheProtocolAbandonsPendingInvokesOldestFirst) {
  test_connection& c = open();
  std::vector<std::pair<int, int>> order;  // (which invoke, code)
  ping_request request;
  for (int which = 0; which < 2; ++which)
    ASSERT_TRUE(lattis::net_utils::async_invoke_remote_command2<ping_response>(
        c.context, 1002, request, config,
        [&order, which](int code, const ping_response&, test_context&) { order.emplace_back(which, code); }, 60000));
  EXPECT_EQ(c.handler->wait_count(), 2u);
  // The callbacks run inside this call, oldest first, which is why the order can be checked
  // without running the event loop.
  EXPECT_TRUE(c.handler->release_invokes());
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, LUDRA_ERROR_CONNECTION_DESTROYED},
                                                      {1, LUDRA_ERROR_CONNECTION_DESTROYED}}));
  EXPECT_EQ(c.handler->wait_count(), 0u);
  EXPECT_EQ(c.pins(), 0);
  // Reaches the original 60000 ms deadline, so a timer that had survived the release would now add
  // a third entry.
  clock.advance(60000ms);
  run_a_while();  // the cancelled waits complete without effect
  EXPECT_EQ(order.size(), 2u);

  outcome late;
  // Once released, the handler refuses new invokes but still tells the callback, at once and with
  // the same code as the abandoned ones. An invoke during begin_teardown(), by contrast, gets no
  // callback.
  EXPECT_FALSE(invoke(c, 1003, late));
  EXPECT_EQ(late.calls, 1);
  EXPECT_EQ(late.code, LUDRA_ERROR_CONNECTION_DESTROYED);
  EXPECT_TRUE(log.contains("Adding response handler to a released object"));
  EXPECT_EQ(c.pins(), 0);
}

// After the event loops end nothing answers or times out a pending invoke:
// the configuration ends them on every connection not yet destroyed, one
// whose id close() already forgot included, and their pins go with them.
TEST_F(LudraInvoke, AbandoningEndsTheInvokesOfEveryLiveConnection) {
  test_connection& open_one = open();
  test_connection& closed_one = open();
  outcome on_open, on_closed;
  ASSERT_TRUE(invoke(open_one, 1002, on_open));
  ASSERT_TRUE(invoke(closed_one, 1002, on_closed));
  // Takes the id out of the configuration, so the count falls from 2 to 1, while the test still
  // owns the connection object and its handler.
  ASSERT_TRUE(config.close(closed_one.context.m_connection_id));
  ASSERT_EQ(config.get_connections_count(), 1u);

  config.abandon_pending_invokes();
  for (const outcome* ended : {&on_open, &on_closed}) {
    EXPECT_EQ(ended->calls, 1);
    EXPECT_EQ(ended->code, LUDRA_ERROR_CONNECTION_DESTROYED);
  }
  for (test_connection* c : {&open_one, &closed_one}) {
    EXPECT_EQ(c->handler->wait_count(), 0u);
    EXPECT_EQ(c->pins(), 0);
  }
  config.abandon_pending_invokes();  // nothing left to end
  EXPECT_EQ(on_open.calls, 1);
}

TEST_F(LudraInvoke, HandshakeRaisesTheReceiveLimitEvenWhenItsSendFails) {
  test_connection& c = open();
  c.refuse_sends = true;
  EXPECT_EQ(c.handler->max_packet_size(), 262144u);
  outcome out;
  EXPECT_FALSE(invoke(c, 1003, out));
  EXPECT_EQ(c.handler->max_packet_size(), 262144u) << "only the handshake raises it";
  // 1001 is the handshake. The limit goes from 262144 to 100000000 although the send is refused,
  // so the raise does not depend on the send's result.
  EXPECT_FALSE(invoke(c, 1001, out));
  EXPECT_EQ(c.handler->max_packet_size(), 100000000u);
}

// A response still arriving restarts the oldest invoke's full timeout, except
// for a handshake: with a 1000 ms timeout reset at 700 ms, an invoke expires
// at 1700 ms and a handshake at 1000 ms, each not a millisecond earlier.
TEST_F(LudraInvoke, ArrivingResponsesPostponeTheTimeoutButNotTheHandshakes) {
  struct postpone_case {
    int command;
    std::chrono::milliseconds expiry;
  };
  for (const postpone_case pc : {postpone_case{1003, 1700ms}, postpone_case{1001, 1000ms}}) {
    SCOPED_TRACE(pc.command);
    test_connection& c = open();
    outcome out;
    const auto start = lattis::steady_now();
    ASSERT_TRUE(invoke(c, pc.command, out, 1000));
    clock.advance(700ms);
    run_a_while();
    ASSERT_EQ(out.calls, 0);
    c.handler->reset_oldest_invoke_timer();
    // Stops one millisecond short of the expiry, counting from the start. For 1003 that is 1700 -
    // 1 - 700 = 999 ms more, for 1001 it is 1000 - 1 - 700 = 299 ms. Both times come from the test
    // clock, so real time spent in run_a_while() does not count.
    clock.advance(pc.expiry - 1ms - (lattis::steady_now() - start));
    run_a_while();
    EXPECT_EQ(out.calls, 0);
    clock.advance(1ms);
    ASSERT_TRUE(run_until([&] { return out.calls != 0; }));
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.code, LUDRA_ERROR_CONNECTION_TIMEDOUT);
    EXPECT_EQ(c.pins(), 0);
  }
}

// An answer that arrives after its deadline was postponed still reaches the
// invoke: the reset started a live wait.
TEST_F(LudraInvoke, APostponedInvokeStillTakesItsResponse) {
  test_connection& c = open();
  outcome out;
  ASSERT_TRUE(invoke(c, 1003, out, 1000));
  clock.advance(700ms);
  c.handler->reset_oldest_invoke_timer();
  // Now at 1400 ms: past the original deadline of 1000 ms, but before the postponed one of 1700
  // ms.
  clock.advance(700ms);
  run_a_while();
  ASSERT_EQ(out.calls, 0);
  EXPECT_TRUE(c.handler->handle_response(1, view(response_bytes("OK", 1))));
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(c.pins(), 0);
}

// Several threads invoke on one connection while a receive thread answers
// each request in the order it reached the send path, echoing its sequence
// number, and a network thread runs the timers: every callback must run
// exactly once and receive the answer to its own request.
TEST(LudraInvokeConcurrency, ResponsesMatchRequestsInWireOrder) {
  boost::asio::io_context io;
  // Without the guard, run() would return as soon as the loop had no work, possibly before the
  // first invoke sets its timer.
  auto work = boost::asio::make_work_guard(io);
  std::thread network([&io] { io.run(); });
  config_type config;
  recording_commands_handler events;
  config.install_commands_handler(&events);
  {
    // The inner scope destroys the connection while the network thread still runs the loop and the
    // config still exists.
    test_connection c(config, io);
    c.handler->register_connection();

    constexpr int threads = 4;
    constexpr int per_thread = 200;
    std::atomic<int> answered{0};
    std::atomic<int> mismatched{0};
    std::atomic<bool> done{false};

    std::thread receiver([&] {
      while (!done) {
        for (const lattis::byte_slice& packet : c.take_sent()) {
          portable_storage document;
          const lattis::span<const std::uint8_t> body{packet.data() + LUDRA_HEADER_SIZE,
                                                      packet.size() - LUDRA_HEADER_SIZE};
          ping_request request;
          if (!document.load_from_binary(body) || !request.load(document)) ++mismatched;
          // Answers even when the request could not be read: responses are matched by order, so
          // leaving one out would give each later answer to the wrong invoke.
          c.handler->handle_response(1, view(response_bytes("OK", request.seq)));
        }
        std::this_thread::yield();
      }
    });
    std::vector<std::thread> invokers;
    for (int t = 0; t < threads; ++t) {
      invokers.emplace_back([&, t] {
        for (int i = 0; i < per_thread; ++i) {
          ping_request request;
          // Unique across threads and never 0, the value of an unread request: thread 0 uses 1 to
          // 200, thread 3 uses 601 to 800.
          request.seq = static_cast<std::uint64_t>(t * per_thread + i + 1);
          // The callback copies seq, since the request is gone after this iteration while the
          // answer may still be under way.
          const bool started = lattis::net_utils::async_invoke_remote_command2<ping_response>(
              c.context, 1003, request, config,
              [&, seq = request.seq](int code, const ping_response& response, test_context&) {
                if (code != 1 || response.peer_id != seq) ++mismatched;
                ++answered;
              },
              60000);
          if (!started) ++mismatched;
        }
      });
    }
    for (auto& t : invokers) t.join();
    // The result can be ignored: if the wait gives up, the count checked below falls short of 800
    // and the test fails there.
    wait_until([] { std::this_thread::yield(); }, [&] { return answered >= threads * per_thread; });
    // Set only after the wait, because the receiver stops at this flag and would leave later
    // requests unanswered.
    done = true;
    // The last callback counts itself before handle_response() has returned; joining here makes
    // sure that call is finished before the pins are read.
    receiver.join();
    EXPECT_EQ(mismatched, 0);
    EXPECT_EQ(answered, threads * per_thread);
    EXPECT_EQ(c.pins(), 0);
  }
  // With the guard gone, run() can return when the remaining handlers are done; joining first
  // would block.
  work.reset();
  network.join();
}

}  // namespace
