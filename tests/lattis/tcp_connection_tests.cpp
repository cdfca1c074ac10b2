// The TCP connection: start and its refusals, the send queue, the read path
// with delivery to the handler, the shutdown state machine and its timeouts.
// Peers are plain POSIX sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "clock_seam.h"
#include "support/log_capture.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::byte_slice;
using lattis::net_utils::connection_timeouts;
using lattis::net_utils::connection_timeouts_scope;
using lattis::net_utils::network_address;

class refusing_filter : public lattis::net_utils::i_connection_filter {
 public:
  bool is_remote_host_allowed(const network_address&, std::time_t*) override { return false; }
};

class limiting_limit : public lattis::net_utils::i_connection_limit {
 public:
  bool is_host_limit(const network_address&) override { return true; }
};

class TcpConnection : public ::testing::Test {
 protected:
  void SetUp() override { lift_rate_limits(); }
};

TEST_F(TcpConnection, EchoesOverAServerAndReleasesItsHandlerOnceWhenThePeerLeaves) {
  running_server running;
  ASSERT_TRUE(running.ok);
  {
    client_socket client(running.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send_all("hello, peer"));
    EXPECT_EQ(client.receive(11), "hello, peer");
  }
  ASSERT_TRUE(wait_for([&] { return running.config().destroyed == 1; }));
  EXPECT_EQ(running.config().started, 1);
  EXPECT_EQ(running.config().released, 1);
  EXPECT_EQ(running.config().received_text(), "hello, peer");
}

// Each refused start leaves the connection not_started, calls no hook and
// takes no host count.
TEST_F(TcpConnection, StartRefusalsLeaveTheConnectionUnstarted) {
  struct refusal {
    const char* name;
    std::function<bool(direct_connection&)> start;
  };
  refusing_filter filter;
  limiting_limit limit;
  const std::vector<refusal> refusals = {
      {"second start", [](direct_connection& d) { return d.connection->start(true, false) && d.connection->start(true, false); }},
      {"filtered host", [&](direct_connection& d) {
         d.state->connection_filter = &filter;
         return d.connection->start(false, false);
       }},
      {"incoming host over its limit", [&](direct_connection& d) {
         d.state->connection_limit = &limit;
         return d.connection->start(true, false);
       }},
      {"unreadable remote endpoint", [](direct_connection& d) {
         d.connection->tcp_socket().close();
         return d.connection->start(true, false);
       }},
      {"failing socket option", [](direct_connection& d) {
         d.connection->tcp_socket().close();
         return d.connection->start(true, false, lattis::net_utils::ipv4_network_address{0x0100007f, 1});
       }},
  };
  for (const auto& row : refusals) {
    SCOPED_TRACE(row.name);
    direct_connection d(connection_type::NET);
    const std::uint32_t hosts_before = d.connection->host_count(0);
    EXPECT_FALSE(row.start(d));
    if (std::string(row.name) == "second start") {
      EXPECT_EQ(d.connection->status(), connection_status::running);
      EXPECT_EQ(d.config().started, 1);
      continue;
    }
    EXPECT_EQ(d.connection->status(), connection_status::not_started);
    EXPECT_EQ(d.config().started, 0);
    EXPECT_EQ(d.connection->host_count(0), hosts_before);
  }
}

TEST_F(TcpConnection, TheLimitIsNotAskedForOutgoingConnections) {
  limiting_limit limit;
  direct_connection d(connection_type::P2P);
  d.state->connection_limit = &limit;
  EXPECT_TRUE(d.connection->start(false, false));
  EXPECT_EQ(d.connection->status(), connection_status::running);
}

// The queue is looked at before the event loop runs, so nothing is written yet.
TEST_F(TcpConnection, LargeP2PMessagesAreQueuedInSlicesAndRPCMessagesWhole) {
  struct row {
    connection_type type;
    std::size_t size;
    std::size_t slices;
  };
  for (const row& r : {row{connection_type::P2P, 262144, 1}, row{connection_type::P2P, 262145, 3},
                       row{connection_type::NET, 600000, 5}, row{connection_type::RPC, 1000000, 1}}) {
    SCOPED_TRACE(r.size);
    direct_connection d(r.type);
    ASSERT_TRUE(d.connection->start(true, false));
    EXPECT_TRUE(d.connection->send(byte_slice{std::string(r.size, 'x')}));
    EXPECT_EQ(d.connection->queued_slices(), r.slices);
    EXPECT_EQ(d.connection->queued_bytes(), r.size);
  }
}

TEST_F(TcpConnection, AFullP2PQueueTerminatesTheConnectionWithAWarning) {
  test_support::log_capture log;
  direct_connection d(connection_type::P2P);
  ASSERT_TRUE(d.connection->start(true, false));
  for (int i = 0; i < 1001; ++i) ASSERT_TRUE(d.connection->send(byte_slice{std::string(1, 'x')})) << i;
  EXPECT_FALSE(d.connection->send(byte_slice{std::string(1, 'x')}));
  lattis::net_utils::connection_context_base context;
  d.connection->get_context(context);
  EXPECT_TRUE(log.contains("Connection " + boost::uuids::to_string(context.m_connection_id) +
                           " tripped write limit, terminating"));
  d.run();
  EXPECT_TRUE(wait_for([&] { return d.connection->status() == connection_status::closed; }));
  EXPECT_FALSE(d.connection->send(byte_slice{std::string(1, 'x')}));
}

// The space test counts what is queued before the new message: one message
// above the limit passes, the next send finds the queue over it.
TEST_F(TcpConnection, TheSoftLimitAdmitsOneLargeMessageAndRefusesTheNext) {
  direct_connection d(connection_type::P2P);
  d.state->response_soft_limit = 1000;
  ASSERT_TRUE(d.connection->start(true, false));
  EXPECT_TRUE(d.connection->send(byte_slice{std::string(5000, 'x')}));
  EXPECT_FALSE(d.connection->send(byte_slice{std::string(1, 'x')}));
}

// An RPC sender never waits: a full queue says it has no room, and the
// handler holds its next request back instead (the HTTP server's tests show
// the hold and the end after the queue wait).
TEST_F(TcpConnection, AnRPCSenderQueuesPastTheLimitWithoutWaiting) {
  connection_timeouts timeouts;
  timeouts.queue_wait_min = 60000ms;
  timeouts.queue_wait_max = 60000ms;
  connection_timeouts_scope scope(timeouts);
  direct_connection d(connection_type::RPC);
  d.state->response_soft_limit = 1000;
  ASSERT_TRUE(d.connection->start(true, false));
  EXPECT_TRUE(d.connection->has_send_room());
  EXPECT_TRUE(d.connection->send(byte_slice{std::string(5000, 'x')}));
  EXPECT_FALSE(d.connection->has_send_room());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(d.connection->send(byte_slice{std::string(1, 'x')}));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30000ms);
  EXPECT_EQ(d.connection->queued_slices(), 2u);
  EXPECT_EQ(d.connection->status(), connection_status::running);
}

TEST_F(TcpConnection, SendIsRefusedWhenNotRunning) {
  direct_connection d(connection_type::NET);
  EXPECT_FALSE(d.connection->send(byte_slice{std::string("early")}));
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  EXPECT_TRUE(d.connection->close(true));
  EXPECT_EQ(d.connection->status(), connection_status::closed);
  EXPECT_FALSE(d.connection->send(byte_slice{std::string("late")}));
}

// The handler refuses more input while its answer is still being written: no
// more reads, and the connection closes right after the last queued slice.
TEST_F(TcpConnection, ARefusingHandlerStillHasItsAnswerWrittenThenTheConnectionCloses) {
  running_server running;
  ASSERT_TRUE(running.ok);
  running.config().answer_bytes = 4 * 1024 * 1024;
  running.config().refuse = true;
  client_socket client(running.port());
  ASSERT_TRUE(client.send_all("request"));
  const std::string answer = client.receive(4 * 1024 * 1024 + 1);
  EXPECT_EQ(answer.size(), 4u * 1024 * 1024);
  EXPECT_TRUE(client.peer_closed());
}

TEST_F(TcpConnection, AHandlerExceptionIsLoggedAndClosesTheConnection) {
  test_support::log_capture log;
  running_server running;
  ASSERT_TRUE(running.ok);
  running.config().throw_on_recv = true;
  client_socket client(running.port());
  ASSERT_TRUE(client.send_all("boom"));
  EXPECT_TRUE(client.peer_closed());
  EXPECT_TRUE(log.contains("Exception at [m_handler.handle_recv], what=handler failure"));
}

TEST_F(TcpConnection, EndOfStreamTerminates) {
  direct_connection d(connection_type::NET);
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  d.client->close();
  EXPECT_TRUE(wait_for([&] { return d.connection->status() == connection_status::closed; }));
  EXPECT_EQ(d.config().released, 1);
}

TEST_F(TcpConnection, CloseByStatus) {
  direct_connection d(connection_type::NET);
  EXPECT_TRUE(d.connection->close(false));  // not started: nothing to do
  EXPECT_TRUE(d.connection->close(true));
  ASSERT_TRUE(d.connection->start(true, false));
  EXPECT_TRUE(d.connection->close(false));
  // The termination is posted: the status changes only when it runs.
  EXPECT_EQ(d.connection->status(), connection_status::running);
  d.run();
  EXPECT_TRUE(wait_for([&] { return d.connection->status() == connection_status::closed; }));
  EXPECT_TRUE(d.connection->close(false));
  EXPECT_TRUE(d.connection->close(true));
  EXPECT_EQ(d.config().released, 1);
}

// close(true) with nobody running the event loop gives up after the wait.
TEST_F(TcpConnection, CloseWaitingGivesUpWhenTheShutdownCannotRun) {
  connection_timeouts timeouts;
  timeouts.shutdown_wait = 100ms;
  connection_timeouts_scope scope(timeouts);
  test_support::log_capture log;
  direct_connection d(connection_type::NET);
  ASSERT_TRUE(d.connection->start(true, false));
  lattis::net_utils::connection_context_base context;
  d.connection->get_context(context);
  EXPECT_FALSE(d.connection->close(true));
  EXPECT_TRUE(log.contains("Connection " + boost::uuids::to_string(context.m_connection_id) + " did not shut down"));
}

TEST_F(TcpConnection, RequestCallbackRunsTheHandlerOnlyWhileRunning) {
  direct_connection d(connection_type::NET);
  EXPECT_FALSE(d.connection->request_callback());
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  EXPECT_TRUE(d.connection->request_callback());
  EXPECT_TRUE(wait_for([&] { return d.config().callbacks == 1; }));
}

// A caller waiting on a connection can run its event loop one handler at a
// time: started for a multithreaded server the call never blocks (it polls
// and says true, ran or not); otherwise it blocks for the next handler and
// says false once the loop has stopped.
TEST_F(TcpConnection, CallRunOnceServiceIoRunsOneHandlerAtATime) {
  for (const bool multithreaded : {false, true}) {
    SCOPED_TRACE(multithreaded ? "multithreaded" : "single thread");
    direct_connection d(connection_type::NET);
    ASSERT_TRUE(d.connection->start(true, multithreaded));
    d.io.poll();  // what the start made ready
    int ran = 0;
    for (int i = 0; i < 2; ++i) boost::asio::post(d.io, [&ran] { ++ran; });
    EXPECT_TRUE(d.connection->call_run_once_service_io());
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(d.connection->call_run_once_service_io());
    EXPECT_EQ(ran, 2);
    if (multithreaded) {
      EXPECT_TRUE(d.connection->call_run_once_service_io());  // nothing ready: no wait
    }
    d.io.stop();
    EXPECT_EQ(d.connection->call_run_once_service_io(), multithreaded);
    EXPECT_EQ(ran, 2);
  }
}

TEST_F(TcpConnection, PinsKeepTheConnectionAliveUntilTheLastRelease) {
  direct_connection d(connection_type::NET);
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  echo_connection* raw = d.connection.get();
  ASSERT_TRUE(raw->add_ref());
  ASSERT_TRUE(raw->add_ref());
  raw->close(true);
  d.connection.reset();
  EXPECT_EQ(d.config().destroyed, 0);
  raw->release();
  EXPECT_EQ(d.config().destroyed, 0);
  raw->release();
  EXPECT_TRUE(wait_for([&] { return d.config().destroyed == 1; }));
}

TEST_F(TcpConnection, HostCountsFollowTheConnectionsAndRefuseToGoNegative) {
  test_support::log_capture log;
  direct_connection unstarted(connection_type::NET);
  unstarted.connection->start(true, false, lattis::net_utils::ipv4_network_address{0x0500007f, 1});  // 127.0.0.5
  EXPECT_EQ(unstarted.connection->host(), "127.0.0.5");
  EXPECT_EQ(unstarted.connection->host_count(0), 1u);
  EXPECT_EQ(unstarted.connection->host_count(-1), 0u);
  EXPECT_THROW(unstarted.connection->host_count(-1), std::runtime_error);
  EXPECT_TRUE(log.contains("Count would go negative"));
  EXPECT_EQ(unstarted.connection->host_count(1), 1u);  // given back for the destructor

  running_server running;
  ASSERT_TRUE(running.ok);
  direct_connection probe(connection_type::NET);
  probe.connection->start(true, false);
  const std::uint32_t base = probe.connection->host_count(0);  // 127.0.0.1, this probe included
  auto first = std::make_unique<direct_connection>(connection_type::NET);
  ASSERT_TRUE(first->connection->start(true, false));
  EXPECT_EQ(probe.connection->host_count(0), base + 1);
  first->run();
  first->connection->close(true);
  first.reset();
  EXPECT_EQ(probe.connection->host_count(0), base);
}

TEST_F(TcpConnection, TheDebugLineSaysWhichEndpointsCannotBeRead) {
  boost::asio::io_context io;
  auto state = std::make_shared<echo_connection::shared_state>();
  auto unconnected = std::make_shared<echo_connection>(io, state, connection_type::NET, ssl_support_t::disabled);
  auto& socket = unconnected->tcp_socket();
  socket.open(boost::asio::ip::tcp::v4());
  socket.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  ASSERT_TRUE(unconnected->start(false, false, lattis::net_utils::ipv4_network_address{0x0100007f, 9}));
  test_support::log_capture log;
  unconnected->save_dbg_log();
  EXPECT_TRUE(log.contains(" connection type 0 127.0.0.1:"));
  EXPECT_TRUE(log.contains(" <--> 127.0.0.1:9 (via <not connected>:<not connected>)"));
  unconnected->close(false);
  io.poll();

  // A connection already closed (its client left at once) has neither end:
  // the line says so, and nothing is thrown at the accept step that writes it.
  direct_connection closed(connection_type::NET);
  ASSERT_TRUE(closed.connection->start(true, false));
  closed.connection->close(false);
  closed.run();
  ASSERT_TRUE(wait_for([&] { return closed.connection->status() == connection_status::closed; }));
  log.clear();
  EXPECT_NO_THROW(closed.connection->save_dbg_log());
  EXPECT_TRUE(log.contains(" connection type 0 <not connected>:<not connected> <--> 127.0.0.1:")) << log.text();
  EXPECT_TRUE(log.contains("(via <not connected>:<not connected>)")) << log.text();
}

TEST_F(TcpConnection, ASilentPeerIsClosedWhenTheFirstTimeoutPasses) {
  connection_timeouts timeouts;
  timeouts.start_local = 300ms;
  connection_timeouts_scope scope(timeouts);
  direct_connection d(connection_type::NET);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  EXPECT_TRUE(d.client->peer_closed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(wait_for([&] { return d.connection->status() == connection_status::closed; }));
}

// Each byte received moves the deadline out; the first write puts it at the
// idle timeout from that write.
TEST_F(TcpConnection, ReadsExtendTheDeadlineAndWritesResetItToTheIdleTimeout) {
  {
    connection_timeouts timeouts;
    timeouts.start_local = 200ms;
    timeouts.per_byte_read = 1ms;
    connection_timeouts_scope scope(timeouts);
    direct_connection d(connection_type::NET);
    d.config().echo = false;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.connection->start(true, false));
    d.run();
    ASSERT_TRUE(d.client->send_all(std::string(600, 'r')));
    EXPECT_TRUE(d.client->peer_closed());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 790ms);
  }
  {
    connection_timeouts timeouts;
    // A first deadline that outlasts the wait: a connection still on it
    // would show as one not closed.
    timeouts.start_local = 2 * PATIENCE;
    timeouts.idle_local = 300ms;
    connection_timeouts_scope scope(timeouts);
    direct_connection d(connection_type::NET);
    ASSERT_TRUE(d.connection->start(true, false));
    d.run();
    const auto written = std::chrono::steady_clock::now();
    ASSERT_TRUE(d.client->send_all("w"));
    EXPECT_EQ(d.client->receive(1), "w");
    EXPECT_TRUE(d.client->peer_closed());
    // The echo went out after the client sent: the idle timeout runs from
    // then, and a loaded machine adds its slack.
    const auto waited = std::chrono::steady_clock::now() - written;
    EXPECT_GE(waited, timeouts.idle_local);
    EXPECT_LT(waited, timeouts.idle_local + LOADED_SLACK);
  }
}

const lattis::net_utils::ipv4_network_address elsewhere{0x08080808, 4242};  // 8.8.8.8

// The deadlines as shipped, driven through the node's clock: a loopback peer
// has 1200 s before the first answer and 1800 s after each; a peer elsewhere
// (here the real remote address a proxy in front passes on) 10 s plus 0.2 ms
// per byte received, and 300 s after each answer. Bytes that leave the
// handler without an answer (a partial request) move no deadline further.
TEST_F(TcpConnection, TheShippedDeadlinesOnTheNodesClock) {
  struct Case {
    const char* name;
    connection_type type;
    bool elsewhere;
    std::size_t sent;
    bool answered;
    std::chrono::milliseconds deadline;  // from the start, on the node's clock
  };
  const Case cases[] = {
      {"loopback, silent", connection_type::NET, false, 0, false, 1200s},
      {"loopback, answered", connection_type::NET, false, 1, true, 1800s},
      {"elsewhere, silent", connection_type::NET, true, 0, false, 10s},
      {"elsewhere, 5000 bytes read", connection_type::NET, true, 5000, false, 11s},
      {"elsewhere, answered", connection_type::NET, true, 1, true, 300s},
      {"RPC, elsewhere, silent", connection_type::RPC, true, 0, false, 10s},
      {"RPC, elsewhere, 5000 bytes of a request", connection_type::RPC, true, 5000, false, 11s},
      {"RPC, elsewhere, answered", connection_type::RPC, true, 1, true, 300s},
      {"P2P, elsewhere, silent", connection_type::P2P, true, 0, false, 10s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lattis::scoped_test_clock clock;
    direct_connection d(c.type);
    d.config().echo = c.answered;
    ASSERT_TRUE(c.elsewhere ? d.connection->start(true, false, elsewhere) : d.connection->start(true, false));
    d.run();
    if (c.sent > 0) {
      ASSERT_TRUE(d.client->send_all(std::string(c.sent, 'b')));
      // The deadline moves before the bytes reach the handler, and before
      // a written answer leaves the queue: once these are seen, it has moved.
      ASSERT_TRUE(wait_for([&] { return d.config().received_text().size() == c.sent; }));
      if (c.answered) {
        ASSERT_EQ(d.client->receive(c.sent).size(), c.sent);
        ASSERT_TRUE(wait_for([&] { return d.connection->queued_slices() == 0; }));
      }
    }
    clock.advance(c.deadline - 100ms);
    EXPECT_FALSE(d.client->peer_hung_up_unread(300ms));
    clock.advance(200ms);
    EXPECT_TRUE(d.client->peer_hung_up_unread());
  }
}

// What the receive step notes of the speed, on the node's clock: the bytes
// of the last nine whole seconds per second, and the highest that reached,
// which a slower transfer later leaves as it was.
TEST_F(TcpConnection, TheReceiveStepKeepsTheHighestReceiveSpeed) {
  struct Step {
    const char* name;
    std::chrono::seconds after;  // since the step before
    std::size_t bytes;
    double current;  // bytes per second
    double highest;
  };
  const Step steps[] = {
      {"900 bytes at once", 0s, 900, 100, 100},
      {"9 bytes once those left the window", 10s, 9, 1, 100},
      {"1800 bytes a second later", 1s, 1800, 201, 201},
  };
  lattis::scoped_test_clock clock;
  direct_connection d(connection_type::NET);
  d.config().echo = false;
  ASSERT_TRUE(d.connection->start(true, false));
  d.run();
  const lattis::net_utils::connection_context_base* context = d.config().last_context;
  std::size_t sent = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    clock.advance(step.after);
    ASSERT_TRUE(d.client->send_all(std::string(step.bytes, 'r')));
    sent += step.bytes;
    // The step notes the bytes before it hands them to the handler.
    ASSERT_TRUE(wait_for([&] { return d.config().received_text().size() == sent; }));
    const lattis::net_utils::connection_traffic traffic = context->traffic();
    EXPECT_EQ(traffic.current_speed_down, step.current);
    EXPECT_EQ(traffic.max_speed_down, step.highest);
  }
}

// A handler that works on what it was given past a deadline: on an RPC
// connection the time is the server's, so its answer goes out however long
// it took, and the idle timeout runs from that answer; a handler done
// without an answer leaves the deadline that passed to end the connection.
// Other connections keep their deadlines while their handler works: the
// connection ends, and what the handler sends after is refused.
TEST_F(TcpConnection, AnRPCHandlerAtWorkIsNotCutByTheClientsDeadlines) {
  struct Case {
    const char* name;
    connection_type type;
    bool elsewhere;
    std::chrono::milliseconds work;  // the handler's, on the node's clock
    bool answers;
    bool answer_arrives;
    std::chrono::milliseconds idle;  // after the handler is done, until the end
  };
  const Case cases[] = {
      {"RPC, elsewhere, past the first deadline", connection_type::RPC, true, 30s, true, true, 300s},
      {"RPC, elsewhere, past the idle timeout", connection_type::RPC, true, 400s, true, true, 300s},
      {"RPC, loopback, past the first deadline", connection_type::RPC, false, 1300s, true, true, 1800s},
      {"RPC, elsewhere, done without an answer", connection_type::RPC, true, 30s, false, false, 0s},
      {"P2P, elsewhere, past the first deadline", connection_type::P2P, true, 30s, true, false, 0s},
      {"NET, elsewhere, past the first deadline", connection_type::NET, true, 30s, true, false, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lattis::scoped_test_clock clock;
    direct_connection d(c.type);
    d.config().echo = c.answers;
    d.config().gate.shut();
    ASSERT_TRUE(c.elsewhere ? d.connection->start(true, true, elsewhere) : d.connection->start(true, true));
    d.run(2);
    ASSERT_TRUE(d.client->send_all("q"));
    ASSERT_TRUE(wait_for([&] { return d.config().gate.handler_waits(); }));
    clock.advance(c.work);
    // Time for the deadline to pass; the socket stays while the handler works.
    EXPECT_FALSE(d.client->peer_hung_up_unread(300ms));
    d.config().gate.open();
    if (!c.answer_arrives) {
      EXPECT_TRUE(d.client->peer_hung_up_unread());
      EXPECT_EQ(d.client->receive(1, 300ms), "");
      continue;
    }
    EXPECT_EQ(d.client->receive(1), "q");
    ASSERT_TRUE(wait_for([&] { return d.connection->queued_slices() == 0; }));
    clock.advance(c.idle - 100ms);
    EXPECT_FALSE(d.client->peer_hung_up_unread(300ms));
    clock.advance(200ms);
    EXPECT_TRUE(d.client->peer_hung_up_unread());
  }
}

// Above 120 connections on the server, a host with 3 of them gets a quarter
// of the idle timeout.
TEST_F(TcpConnection, ACrowdedServerShortensTheIdleTimeoutOfBusyHosts) {
  connection_timeouts timeouts;
  // Long enough that the shortened timeout and a loaded machine's slack
  // stay below it.
  constexpr auto IDLE = 8000ms;
  timeouts.start_local = 2 * PATIENCE;
  timeouts.idle_local = IDLE;
  connection_timeouts_scope scope(timeouts);
  direct_connection one(connection_type::NET);
  direct_connection two(connection_type::NET);
  direct_connection three(connection_type::NET);
  three.state->live_sockets += 121;
  for (auto* d : {&one, &two, &three}) ASSERT_TRUE(d->connection->start(true, false));
  // Other connections of this process from 127.0.0.1 count too.
  const std::uint32_t count = three.connection->host_count(0);
  ASSERT_GE(count, 3u);
  const auto expected = std::chrono::milliseconds(IDLE.count() >> std::min<std::uint32_t>(count - 1, 8));
  three.run();
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(three.client->send_all("w"));
  EXPECT_EQ(three.client->receive(1), "w");
  EXPECT_TRUE(three.client->peer_closed());
  const auto waited = std::chrono::steady_clock::now() - written;
  EXPECT_GE(waited, expected);
  EXPECT_LT(waited, IDLE / 4 + LOADED_SLACK);  // a quarter at the most
  three.state->live_sockets -= 121;
}

}  // namespace
