// The TCP server: binding, the accept loop, worker threads, stop and idle
// callbacks; then outgoing connections (blocking, asynchronous, adopted).
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "misc_utils.h"
#include "support/log_capture.h"
#include "resolver_scope.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::net_utils::connection_context_base;
using lattis::net_utils::ipv4_network_address;

// Fixture of the cases below. They use real sockets on loopback, so what a case awaits happens on
// another thread and is polled for with wait_for before its result is checked.
class TcpServer : public ::testing::Test {
 protected:
  void SetUp() override { lift_rate_limits(); }
};

// A listener that never accepts and whose backlog is already full: a connect
// to it gets no answer.
class unanswering_listener {
 public:
  // Fills the accept queue from the inside. With a backlog of 0 the system completes very few
  // handshakes, and four connects are more than that, so a later connect is left waiting instead
  // of being accepted or refused.
  unanswering_listener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port stays 0 and bind picks a free port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    ::listen(m_fd, 0);
    // getsockname overwrites the 0 in `local` with the port picked, which the fillers below then
    // connect to.
    socklen_t length = sizeof(local);
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length);
    port = ntohs(local.sin_port);
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, because a blocking connect would hang here as soon as the queue is full.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
      // Kept open until the destructor, so that the queue stays occupied for as long as the
      // listener exists.
      m_fillers.push_back(fd);
    }
  }
  ~unanswering_listener() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_fd);
  }
  std::uint16_t port = 0;

 private:
  int m_fd = -1;
  std::vector<int> m_fillers;
};

// A plain listener that accepts one connection on a thread and says hello.
class greeting_peer {
 public:
  // The acceptor is bound and listening before the thread starts, so `port` is valid and a client
  // may connect as soon as the constructor returns, even if the thread has not reached accept yet.
  // An IPv6 address such as "::1" works as well.
  explicit greeting_peer(const char* address = "127.0.0.1")
      : m_acceptor(m_io, {boost::asio::ip::make_address(address), 0}) {
    port = m_acceptor.local_endpoint().port();
    m_thread = std::thread([this] {
      boost::system::error_code error;
      m_acceptor.accept(m_peer, error);
      // Also the way out when the destructor shuts the acceptor down before anyone connected;
      // `accepted` then stays false.
      if (error) return;
      const auto remote = m_peer.remote_endpoint(error);
      peer_address = remote.address().to_string();
      peer_endpoint = peer_address + ":" + std::to_string(remote.port());
      boost::asio::write(m_peer, boost::asio::buffer(std::string("hello")), error);
      // Set last, after both address strings are written. A reader that has seen `accepted` as
      // true may read them without a lock; before that they belong to the thread.
      accepted = true;
    });
  }
  ~greeting_peer() {
    // Wakes a blocked accept, which closing the acceptor would not.
    ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);
    // The thread uses the acceptor and the peer socket, so it must have ended before the members
    // are destroyed.
    if (m_thread.joinable()) m_thread.join();
  }
  std::uint16_t port = 0;
  std::atomic<bool> accepted{false};
  std::string peer_address;
  std::string peer_endpoint;  // address:port

 private:
  // Declared before the acceptor and the socket, which are built on it and have to be destroyed
  // before it.
  boost::asio::io_context m_io;
  boost::asio::ip::tcp::acceptor m_acceptor;
  boost::asio::ip::tcp::socket m_peer{m_io};
  std::thread m_thread;
};

TEST_F(TcpServer, PortZeroYieldsTheBoundPort) {
  running_server running;
  ASSERT_TRUE(running.ok);
  // The server was asked for port 0, so a number other than 0 here must be the one the system
  // assigned.
  EXPECT_NE(running.server.get_bound_port(), 0u);
  client_socket client(running.port());
  EXPECT_TRUE(client.connected());
}

// The IPv6 acceptor takes the IPv4 port number when given none of its own.
TEST_F(TcpServer, TheIPv6AcceptorSharesTheRequestedPortAndServesIPv6Peers) {
  // Found by binding port 0 on ::1 and reading the number back. The probe is closed at the end of
  // its block, since the server could not bind the port while the probe held it.
  std::uint16_t free_port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("::1"), 0});
    free_port = probe.local_endpoint().port();
  }
  echo_server server(connection_type::NET);
  // The third argument, the IPv6 port text, is empty, which makes the IPv6 acceptor take free_port
  // too. The last argument makes the IPv4 bind a requirement.
  if (!server.init_server(std::to_string(free_port), "127.0.0.1", "", "::1", true, true))
    GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(server.get_bound_port(), free_port);
  EXPECT_EQ(server.get_bound_port_ipv6(), free_port);
  ASSERT_TRUE(server.run_server(1, false));
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket peer(io);
  peer.connect({boost::asio::ip::make_address("::1"), free_port});
  boost::asio::write(peer, boost::asio::buffer(std::string("six")));
  std::string answer(3, '\0');
  boost::asio::read(peer, boost::asio::buffer(answer));
  EXPECT_EQ(answer, "six");
  // A worker writes last_remote, hence the lock. The guard is the last local declared, so it is
  // released before the peer and the server are destroyed.
  std::lock_guard<std::mutex> guard(server.get_config().lock);
  // rfind with position 0 is a prefix test: the peer's own port is picked by the system and can't
  // be known here.
  EXPECT_EQ(server.get_config().last_remote.rfind("[::1]:", 0), 0u) << server.get_config().last_remote;
}

TEST_F(TcpServer, PortTextsThatDoNotConvertAreRefused) {
  // Signs, blanks on either side and trailing letters are refused, not skipped. 4294967296 is
  // 2^32, one more than an unsigned 32-bit number can hold.
  for (const char* text : {"abc", "-1", "+1", " 1", "1 ", "4294967296", "12x"}) {
    SCOPED_TRACE(text);
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    echo_server server(connection_type::NET);
    EXPECT_FALSE(server.init_server(text, "127.0.0.1", "", "", false, true));
    EXPECT_TRUE(log.contains(std::string("Failed to convert port no = ") + text));
    // Without this the message of the first refusal would satisfy the second check.
    log.clear();
    // The same text as IPv6 port: it is refused even though IPv6 is not in use, so both texts are
    // converted whatever the flags say.
    EXPECT_FALSE(server.init_server("0", "127.0.0.1", text, "", false, true));
    EXPECT_TRUE(log.contains(std::string("Failed to convert port no = ") + text));
  }
}

TEST_F(TcpServer, BindFailuresByWhatWasRequired) {
  // Keeps its port bound for the whole case, so that each IPv4 bind to `taken` fails.
  running_server holder;
  ASSERT_TRUE(holder.ok);
  const std::string taken = std::to_string(holder.port());
  {
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    echo_server server(connection_type::NET);
    // IPv4 is not required and IPv6 not asked for, so init_server reports success although nothing
    // listens. The owner learns of it from the log and from last_bind_failures.
    EXPECT_TRUE(server.init_server(taken, "127.0.0.1", "", "", false, false));
    EXPECT_TRUE(log.contains("Failed to bind IPv4: "));
    EXPECT_TRUE(log.contains("Server listens on no address"));
    // What the owner of the server names in its own refusal.
    EXPECT_EQ(server.last_bind_failures().ipv4.reason, "bind: Address already in use");
    EXPECT_EQ(server.last_bind_failures().ipv4.port, holder.port());
    // An empty reason means no failure, here because no IPv6 bind was tried.
    EXPECT_EQ(server.last_bind_failures().ipv6.reason, "");
  }
  {
    // An IPv6 address this host does not have: the IPv4 listener serves,
    // and the IPv6 failure is kept for the owner to judge.
    echo_server server(connection_type::NET);
    // 2001:db8:: addresses are reserved for documentation, so binding one is expected to fail.
    // IPv4 is required and binds, which is enough for success.
    EXPECT_TRUE(server.init_server("0", "127.0.0.1", "", "2001:db8::5", true, true));
    EXPECT_EQ(server.last_bind_failures().ipv4.reason, "");
    EXPECT_NE(server.last_bind_failures().ipv6.reason, "");
    // The IPv6 port text is empty and the IPv4 text is "0", so the port recorded for the failure
    // is 0.
    EXPECT_EQ(server.last_bind_failures().ipv6.port, 0u);
  }
  {
    test_support::log_capture log;
    echo_server server(connection_type::NET);
    // The same taken port as in the first block, but now with IPv4 required: the one changed flag
    // turns success into refusal.
    EXPECT_FALSE(server.init_server(taken, "127.0.0.1", "", "", false, true));
    EXPECT_TRUE(log.contains("Error starting server: Failed to bind IPv4 (set to required)"));
    EXPECT_FALSE(log.contains("start accept (IPv6)"));
  }
  {
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    echo_server server(connection_type::NET);
    // IPv4 is not required, yet the call fails: with IPv6 in use and both addresses failing, there
    // is nothing left to serve on. Names under "invalid" are reserved and do not resolve.
    EXPECT_FALSE(server.init_server(taken, "127.0.0.1", "", "no-such-address-text.invalid.", true, false));
    EXPECT_TRUE(log.contains("Failed to bind IPv6: "));
    EXPECT_TRUE(log.contains("Error starting server: Failed to bind IPv4 and IPv6"));
    EXPECT_NE(server.last_bind_failures().ipv4.reason, "");
    EXPECT_NE(server.last_bind_failures().ipv6.reason, "");
    // The failure names the port that would have been used, taken over from the IPv4 text because
    // the IPv6 one is empty.
    EXPECT_EQ(server.last_bind_failures().ipv6.port, holder.port());
  }
}

TEST_F(TcpServer, AnUnknownThreadPrefixThrowsAndStays) {
  echo_server server(connection_type::NET);
  try {
    server.set_threads_prefix("XYZ");
    // Reached if set_threads_prefix returns normally; without it a missing exception would pass
    // unnoticed.
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Unknown prefix/server type:XYZ");
  }
  // The failed call leaves the server able to take a known prefix afterwards.
  EXPECT_NO_THROW(server.set_threads_prefix("P2P"));
}

TEST_F(TcpServer, AcceptedConnectionsCarryTheFixedRemoteAddressWhenSet) {
  for (const bool fixed : {false, true}) {
    echo_server server(connection_type::NET);
    // The number is in network byte order: on a little-endian host its lowest byte, 7f, is the
    // first octet and 09 the last. It is set before init_server, so the first accepted connection
    // already carries it.
    if (fixed) server.set_fixed_remote_address(ipv4_network_address{0x0900007f, 4242});  // 127.0.0.9:4242
    ASSERT_TRUE(server.init_server("0", "127.0.0.1", "", "", false, true));
    ASSERT_TRUE(server.run_server(1, false));
    client_socket client(static_cast<std::uint16_t>(server.get_bound_port()));
    // The connection is accepted on a worker, so its handler has to have started before the
    // address is read.
    ASSERT_TRUE(wait_for([&] { return server.get_config().started == 1; }));
    // The lambda holds the lock just long enough to copy the string, so that the worker is not
    // kept waiting during the checks.
    const std::string remote = [&] {
      std::lock_guard<std::mutex> guard(server.get_config().lock);
      return server.get_config().last_remote;
    }();
    if (fixed)
      EXPECT_EQ(remote, "127.0.0.9:4242");
    else
      EXPECT_EQ(remote.rfind("127.0.0.1:", 0), 0u) << remote;
  }
}

TEST_F(TcpServer, RPCServersLogTheSSLModeOfEachAcceptedConnection) {
  // Set up before the server, so that nothing logged from its start onwards is missed.
  test_support::log_capture log;
  running_server rpc(connection_type::RPC);
  ASSERT_TRUE(rpc.ok);
  // Sends nothing: the line is expected from accepting the connection, not from any data.
  client_socket client(rpc.port());
  EXPECT_TRUE(wait_for([&] { return log.contains("New server for RPC connections, SSL disabled"); }));
}

// Clients that close at once, some with a reset: by the time the accept step
// notes a new connection, a worker may have closed its socket already. That
// is no error of the server, which goes on accepting.
TEST_F(TcpServer, ClientsThatLeaveAtOnceAreNoErrorAndAcceptingGoesOn) {
  test_support::log_capture log;
  running_server running(connection_type::RPC);
  ASSERT_TRUE(running.ok);
  for (int i = 0; i < 20; ++i) {
    client_socket quick(running.port());
    ASSERT_TRUE(quick.connected());
    if (i % 2 == 0) {
      // Linger switched on with a time of 0 makes the close send a reset instead of an orderly
      // end. Even values of i do this, so ten of the twenty clients leave with a reset.
      const linger reset{1, 0};
      ::setsockopt(quick.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    }
  }
  // Compared with `started` and not with 20, so the wait does not depend on how many of the quick
  // clients got as far as a handler.
  ASSERT_TRUE(wait_for([&] { return running.config().released.load() == running.config().started.load(); }));

  // The real proof that accepting goes on: a new client is accepted and gets its echo.
  client_socket served(running.port());
  ASSERT_TRUE(served.send_all("ping"));
  EXPECT_EQ(served.receive(4), "ping");
  const std::string text = log.text();
  EXPECT_EQ(text.find("\tE "), std::string::npos) << text;
}

// Worker threads carry the prefix and their index; idle callbacks run on them.
TEST_F(TcpServer, IdleCallbacksRunOnNamedWorkersUntilTheyReturnFalse) {
  echo_server server(connection_type::NET);
  // Has to come before run_server, which starts the threads that take their names from it.
  server.set_threads_prefix("P2P");
  std::atomic<int> calls{0};
  std::mutex names_lock;
  std::set<std::string> names;
  server.add_idle_callback(
      [&] {
        // Linux thread names take at most 16 bytes with the closing zero, so 32 is ample.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        {
          std::lock_guard<std::mutex> guard(names_lock);
          names.insert(name);
        }
        // Calls 1 and 2 return true and ask for another; call 3 returns false and ends the series.
        // The name is inserted before the count goes up, so whoever sees 3 knows that all three
        // names are in.
        return ++calls < 3;
      },
      5);
  std::atomic<int> throwing_calls{0};
  server.add_idle_callback(
      [&]() -> bool {
        // An exception does not count as false: the callback has to be called again after it. Call
        // 1 throws, call 2 returns true, call 3 returns false.
        if (++throwing_calls == 1) throw std::runtime_error("idle failure");
        return throwing_calls < 3;
      },
      5);
  ASSERT_TRUE(server.init_server("0", "127.0.0.1", "", "", false, true));
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  ASSERT_TRUE(server.run_server(2, false));
  ASSERT_TRUE(wait_for([&] { return calls == 3 && throwing_calls == 3; }));
  EXPECT_TRUE(log.contains("Exception in idle callback, what=idle failure"));
  server.send_stop_signal();
  server.timed_wait_server_stop(5000);
  // Checked again after the stop: a callback that went on after returning false would have pushed
  // its count past 3.
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(throwing_calls, 3);
  // Read without names_lock, as the last insert came before the third call was counted. Two
  // workers give the indexes 0 and 1; which of them ran a callback is left open.
  for (const auto& name : names) EXPECT_TRUE(name == "[P2P0]" || name == "[P2P1]") << name;
}

TEST_F(TcpServer, StopIsDoneOnceAndAStoppedServerStartsNothing) {
  test_support::log_capture log;
  echo_server server(connection_type::NET);
  ASSERT_TRUE(server.init_server("0", "127.0.0.1", "", "", false, true));
  // With no worker ever started there is nothing to wait for, and that counts as success.
  EXPECT_TRUE(server.timed_wait_server_stop(10));  // never ran
  // The first signal is accepted without the message even though the server never ran; it is the
  // second one that is reported as a repeat.
  server.send_stop_signal();
  EXPECT_FALSE(log.contains("Stop signal already sent"));
  server.send_stop_signal();
  EXPECT_TRUE(log.contains("Stop signal already sent"));
  EXPECT_TRUE(server.run_server(2, true));  // returns at once
  // The stop sent before the run holds for it: no worker thread was started.
  EXPECT_FALSE(log.contains("Run server thread name"));
}

// A worker still busy when the wait for the stop runs out is asked to
// interrupt, and the wait reports no failure; it ends once its work does.
TEST_F(TcpServer, AWorkerThatOutlastsTheStopWaitIsInterrupted) {
  // One worker, so the work posted below occupies the whole event loop.
  running_server running(connection_type::NET, 1);
  ASSERT_TRUE(running.ok);
  std::mutex lock;
  std::condition_variable changed;
  bool busy = false, released = false;
  boost::asio::post(running.server.get_io_context(), [&] {
    std::unique_lock<std::mutex> hold(lock);
    busy = true;
    changed.notify_all();
    // The wait gives up the mutex while it blocks, which lets the test thread take it to see
    // `busy` and later to set `released`.
    changed.wait(hold, [&] { return released; });
  });
  {
    std::unique_lock<std::mutex> hold(lock);
    // Makes sure the worker is inside its work before the stop is sent; otherwise the loop could
    // end without running it, and there would be nothing to interrupt.
    ASSERT_TRUE(changed.wait_for(hold, PATIENCE, [&] { return busy; }));
  }
  test_support::log_capture log;
  running.server.send_stop_signal();
  // The worker can't finish within these 50 ms, because `released` is still false. The result is
  // true nevertheless, so true does not prove that the workers have ended.
  EXPECT_TRUE(running.server.timed_wait_server_stop(50));
  EXPECT_TRUE(log.contains("Interrupting thread ")) << log.text();
  {
    // Changed under the mutex, so that the worker can't test the old value and then miss the
    // notification.
    std::lock_guard<std::mutex> hold(lock);
    released = true;
  }
  changed.notify_all();
  // The posted work refers to locals of this test, which are destroyed before `running`, so the
  // worker must be done with them before the test returns.
  EXPECT_TRUE(running.server.timed_wait_server_stop(5000));
}

TEST_F(TcpServer, ServerStopClosesWhatItOwnsAndStopsTheLoop) {
  running_server running;
  ASSERT_TRUE(running.ok);
  client_socket client(running.port());
  ASSERT_TRUE(client.send_all("x"));
  // The echo shows that the connection is up and served before the stop; the client keeps its end
  // open, so closing is left to the server.
  EXPECT_EQ(client.receive(1), "x");
  test_support::log_capture log;
  running.server.send_stop_signal();
  EXPECT_TRUE(running.server.timed_wait_server_stop(5000));
  EXPECT_TRUE(log.contains("Stopping io_context"));
  // send_stop_signal closes the connections before the loop is stopped, so none is left to report.
  // The next case skips that step and gets the line.
  EXPECT_FALSE(log.contains("server-owned connections still open"));
}

TEST_F(TcpServer, StoppingTheLoopWhileAConnectIsUnderWayNamesTheConnectionsStillOwned) {
  unanswering_listener silent;
  running_server client_side;
  ASSERT_TRUE(client_side.ok);
  // The blocking connect needs a thread of its own, as the test thread has to stop the loop while
  // it is under way.
  std::thread connecting([&] {
    connection_context_base context;
    client_side.server.connect("127.0.0.1", std::to_string(silent.port), 500, context, "0.0.0.0",
                               ssl_support_t::disabled);
  });
  // A connection counts as server-owned from the start of its connect, which is what makes the
  // moment to stop visible here.
  ASSERT_TRUE(wait_for([&] { return client_side.server.server_owned_connections() == 1; }));
  test_support::log_capture log;
  // Called directly instead of through send_stop_signal, so that the pending connection is still
  // owned when the loop stops.
  client_side.server.stop_io_context();
  // Once connect has returned, its connection has been given up and the count can be checked
  // without polling.
  connecting.join();
  EXPECT_TRUE(log.contains("Stopping io_context with 1 server-owned connections still open"));
  EXPECT_EQ(client_side.server.server_owned_connections(), 0u);
}

// ---- outgoing -----------------------------------------------------------

TEST_F(TcpServer, ConnectStartsAnOutgoingConnectionAndCopiesItsContext) {
  greeting_peer peer;
  running_server client_side;
  ASSERT_TRUE(client_side.ok);
  // Otherwise the greeting would be echoed back to the peer.
  client_side.config().echo = false;
  connection_context_base context;
  ASSERT_TRUE(client_side.server.connect("127.0.0.1", std::to_string(peer.port), 2000, context, "0.0.0.0",
                                         ssl_support_t::disabled));
  EXPECT_FALSE(context.m_is_income);
  EXPECT_EQ(context.m_remote_address.str(), "127.0.0.1:" + std::to_string(peer.port));
  // Once established, the connection is no longer counted as owned by the server, though it lives
  // on and receives the greeting below.
  EXPECT_EQ(client_side.server.server_owned_connections(), 0u);
  EXPECT_TRUE(wait_for([&] { return client_side.config().received_text() == "hello"; }));
  // This end, as the peer names it.
  ASSERT_TRUE(peer.accepted.load());
  EXPECT_EQ(context.m_local_address.str(), peer.peer_endpoint);
}

TEST_F(TcpServer, ConnectBindsOnlyForARealBindAddress) {
  for (const char* bind : {"", "0", "0.0.0.0", "127.0.0.2"}) {
    SCOPED_TRACE(bind);
    greeting_peer peer;
    running_server client_side;
    client_side.config().echo = false;
    connection_context_base context;
    ASSERT_TRUE(client_side.server.connect("127.0.0.1", std::to_string(peer.port), 2000, context, bind,
                                           ssl_support_t::disabled));
    // Besides waiting for the connection, this makes peer_address readable: it is written before
    // `accepted` is set.
    ASSERT_TRUE(wait_for([&] { return peer.accepted.load(); }));
    EXPECT_EQ(peer.peer_address, std::string(bind) == "127.0.0.2" ? "127.0.0.2" : "127.0.0.1");
  }
}

// The port of a bound outgoing socket is left to its connect, which needs it
// free for that destination only: ports held by closed connections waiting
// out their time would otherwise make every bind search the range.
TEST_F(TcpServer, ABoundOutgoingSocketTakesItsPortAtConnect) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor listener(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket socket(io);
  // A socket has no descriptor until it is opened, and there would be nothing to bind.
  socket.open(boost::asio::ip::tcp::v4());
  ASSERT_TRUE(lattis::net_utils::bind_outgoing_socket(socket, "127.0.0.2"));
  EXPECT_EQ(socket.local_endpoint().address().to_string(), "127.0.0.2");
  // An ordinary bind to port 0 would have assigned a port by now.
  EXPECT_EQ(socket.local_endpoint().port(), 0);
  // No accept is needed: the system completes the handshake through the listen queue.
  socket.connect(listener.local_endpoint());
  EXPECT_EQ(socket.local_endpoint().address().to_string(), "127.0.0.2");
  EXPECT_NE(socket.local_endpoint().port(), 0);
}

TEST_F(TcpServer, ConnectFailuresLeaveNoServerOwnedConnection) {
  running_server client_side;
  ASSERT_TRUE(client_side.ok);
  // Shared by the three failures and checked at the end: none of them may have put a connection id
  // into it.
  connection_context_base context;
  {
    SCOPED_TRACE("refused");
    std::uint16_t closed_port;
    {
      // A server that is bound and then destroyed yields a port number that was valid a moment ago
      // and has no listener now, so the connect is refused at once.
      running_server gone;
      closed_port = gone.port();
    }
    EXPECT_FALSE(client_side.server.connect("127.0.0.1", std::to_string(closed_port), 2000, context, "0.0.0.0",
                                            ssl_support_t::disabled));
  }
  {
    SCOPED_TRACE("bind error");
    test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
    greeting_peer peer;
    // The destination is IPv4 and the bind address IPv6. The peer does listen, so the bind is the
    // one step that can fail.
    EXPECT_FALSE(client_side.server.connect("127.0.0.1", std::to_string(peer.port), 2000, context, "::1",
                                            ssl_support_t::disabled));
    EXPECT_TRUE(log.contains("Error binding to ::1: "));
  }
  {
    SCOPED_TRACE("timeout");
    test_support::log_capture log;
    mlog_set_log("*:TRACE");
    unanswering_listener silent;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(client_side.server.connect("127.0.0.1", std::to_string(silent.port), 300, context, "0.0.0.0",
                                            ssl_support_t::disabled));
    // Shows that the connect used up its 300 ms and was not refused early.
    EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_TRUE(log.contains("Failed to connect to 127.0.0.1:" + std::to_string(silent.port) +
                             ", because of timeout (300)"));
  }
  EXPECT_EQ(client_side.server.server_owned_connections(), 0u);
  // No protocol handler was started for a connection that did not come about.
  EXPECT_EQ(client_side.config().started, 0);
  EXPECT_EQ(context.m_connection_id, boost::uuids::uuid{});
}

TEST_F(TcpServer, AStopDuringABlockingConnectEndsItWithoutATimeoutMessage) {
  test_support::log_capture log;
  // The check at the end looks for a missing line, so logging is turned up to trace; otherwise the
  // line could be missing because of its level.
  mlog_set_log("*:TRACE");
  unanswering_listener silent;
  echo_server client_side(connection_type::NET);
  ASSERT_TRUE(client_side.init_server("0", "127.0.0.1", "", "", false, true));
  ASSERT_TRUE(client_side.run_server(2, false));
  std::thread stopper([&] {
    // The stop comes well inside the 400 ms limit of the connect, so the connect ends because of
    // the stop before its own timeout is due.
    std::this_thread::sleep_for(50ms);
    client_side.send_stop_signal();
  });
  connection_context_base context;
  EXPECT_FALSE(client_side.connect("127.0.0.1", std::to_string(silent.port), 400, context, "0.0.0.0",
                                   ssl_support_t::disabled));
  stopper.join();
  EXPECT_FALSE(log.contains("because of timeout"));
}

TEST_F(TcpServer, ConnectWithAutodetectFallsBackToPlainAndEnabledFails) {
  running_server plain_peer;
  ASSERT_TRUE(plain_peer.ok);
  running_server client_side;
  client_side.config().echo = false;
  {
    test_support::log_capture log;
    connection_context_base context;
    // Takes two connections: the first fails its handshake with the plain peer, the second is made
    // without SSL and is the one the context describes.
    EXPECT_TRUE(client_side.server.connect("127.0.0.1", std::to_string(plain_peer.port()), 2000, context,
                                           "0.0.0.0", ssl_support_t::autodetect));
    EXPECT_TRUE(log.contains("SSL handshake failed on an autodetect connection, reconnecting without SSL"));
    EXPECT_FALSE(context.m_ssl);
  }
  {
    test_support::log_capture log;
    connection_context_base context;
    // With SSL demanded the same failed handshake is final, and no second connection is tried.
    EXPECT_FALSE(client_side.server.connect("127.0.0.1", std::to_string(plain_peer.port()), 2000, context,
                                            "0.0.0.0", ssl_support_t::enabled));
    EXPECT_TRUE(log.contains("SSL handshake failed"));
    EXPECT_FALSE(log.contains("reconnecting without SSL"));
  }
  EXPECT_EQ(client_side.server.server_owned_connections(), 0u);
}

// The callback runs exactly once with the outcome.
struct async_outcome {
  std::mutex lock;
  int calls = 0;
  boost::system::error_code error;
  connection_context_base context;
  auto callback() {
    return [this](const connection_context_base& c, const boost::system::error_code& e) {
      std::lock_guard<std::mutex> guard(lock);
      // The count, the error and the context change under one lock. Once count() has shown the
      // last expected call, the other two can be read without it.
      ++calls;
      error = e;
      context = c;
      return true;
    };
  }
  int count() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
};

TEST_F(TcpServer, ConnectAsyncCallsBackOnceWithTheOutcome) {
  running_server client_side;
  ASSERT_TRUE(client_side.ok);
  client_side.config().echo = false;
  {
    SCOPED_TRACE("connected");
    greeting_peer peer;
    async_outcome outcome;
    // A true result means that the connect is under way, not that it succeeded; the outcome comes
    // through the callback.
    ASSERT_TRUE(client_side.server.connect_async("127.0.0.1", std::to_string(peer.port), 2000, outcome.callback(),
                                                 "0.0.0.0", ssl_support_t::disabled));
    ASSERT_TRUE(wait_for([&] { return outcome.count() == 1; }));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.context.m_remote_address.str(), "127.0.0.1:" + std::to_string(peer.port));
  }
  {
    SCOPED_TRACE("refused");
    std::uint16_t closed_port;
    {
      running_server gone;
      closed_port = gone.port();
    }
    async_outcome outcome;
    ASSERT_TRUE(client_side.server.connect_async("127.0.0.1", std::to_string(closed_port), 2000, outcome.callback(),
                                                 "0.0.0.0", ssl_support_t::disabled));
    ASSERT_TRUE(wait_for([&] { return outcome.count() == 1; }));
    // The call itself returned true: a refusal happens after the start and so reaches the caller
    // through the callback alone.
    EXPECT_EQ(outcome.error, boost::asio::error::connection_refused);
    EXPECT_EQ(outcome.context.m_connection_id, boost::uuids::uuid{});
  }
  {
    SCOPED_TRACE("timeout");
    unanswering_listener silent;
    async_outcome outcome;
    ASSERT_TRUE(client_side.server.connect_async("127.0.0.1", std::to_string(silent.port), 200, outcome.callback(),
                                                 "0.0.0.0", ssl_support_t::disabled));
    ASSERT_TRUE(wait_for([&] { return outcome.count() == 1; }));
    EXPECT_TRUE(outcome.error);
  }
  {
    SCOPED_TRACE("bind error");
    greeting_peer peer;
    async_outcome outcome;
    // The bind is done before connect_async returns, so its failure is the return value and the
    // callback is not run. A caller gets one report or the other, not both.
    EXPECT_FALSE(client_side.server.connect_async("127.0.0.1", std::to_string(peer.port), 2000, outcome.callback(),
                                                  "::1", ssl_support_t::disabled));
    EXPECT_EQ(outcome.count(), 0);
  }
  EXPECT_EQ(client_side.server.server_owned_connections(), 0u);
}

// "::1" has no IPv4 form (and is looked up without any name service): the
// connecting side tries IPv6 only when the server uses IPv6, and then binds
// "0.0.0.0" as "::". Both connect and connect_async.
TEST_F(TcpServer, HostsWithoutAnIPv4FormAreReachedOnlyWhenIPv6IsUsed) {
  {
    test_support::log_capture log;
    running_server ipv4_only;
    connection_context_base context;
    // Port "1" needs no listener, as the call gives up at the look-up.
    EXPECT_FALSE(ipv4_only.server.connect("::1", "1", 500, context, "0.0.0.0", ssl_support_t::disabled));
    EXPECT_TRUE(log.contains("Failed to resolve ::1"));
    async_outcome outcome;
    EXPECT_FALSE(ipv4_only.server.connect_async("::1", "1", 500, outcome.callback(), "0.0.0.0",
                                                ssl_support_t::disabled));
    EXPECT_EQ(outcome.count(), 0);
    EXPECT_EQ(ipv4_only.server.server_owned_connections(), 0u);
  }
  echo_server dual(connection_type::NET);
  // IPv6 gets a port text of its own, "0", so the system picks the two ports independently.
  if (!dual.init_server("0", "127.0.0.1", "0", "::1", true, true)) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_TRUE(dual.run_server(2, false));
  dual.get_config().echo = false;
  {
    test_support::log_capture log;
    greeting_peer peer("::1");
    connection_context_base context;
    EXPECT_TRUE(dual.connect("::1", std::to_string(peer.port), 2000, context, "0.0.0.0", ssl_support_t::disabled));
    EXPECT_TRUE(log.contains("Resolving address as IPv4 failed, trying IPv6"));
    EXPECT_TRUE(log.contains("Trying to connect to ::1:" + std::to_string(peer.port) + ", bind_ip = ::"));
    // The address in the context puts an IPv6 host in brackets, unlike the log line above.
    EXPECT_EQ(context.m_remote_address.str(), "[::1]:" + std::to_string(peer.port));
  }
  {
    greeting_peer peer("::1");
    async_outcome outcome;
    ASSERT_TRUE(dual.connect_async("::1", std::to_string(peer.port), 2000, outcome.callback(), "0.0.0.0",
                                   ssl_support_t::disabled));
    ASSERT_TRUE(wait_for([&] { return outcome.count() == 1; }));
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.context.m_remote_address.str(), "[::1]:" + std::to_string(peer.port));
  }
  dual.send_stop_signal();
  dual.timed_wait_server_stop(5000);
}

// A host that does not resolve, whether the look-up fails or finds nothing:
// connect and connect_async both give up with the log line, call nothing
// back, and leave no connection owned; IPv6 is asked only when used.
TEST_F(TcpServer, UnresolvableHostsAreRefusedByBothConnects) {
  const struct {
    const char* name;
    bool use_ipv6;
    // The default value {} is success, which together with an empty address list stands for a
    // look-up that works but finds nothing.
    boost::system::error_code error;
  } cases[] = {
      {"not found, IPv4 only", false, boost::asio::error::host_not_found},
      {"no address, IPv4 only", false, {}},
      {"not found, IPv6 too", true, boost::asio::error::host_not_found},
      {"not yet found, IPv6 too", true, boost::asio::error::host_not_found_try_again},
      {"no address, IPv6 too", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resolver_scope resolver;
    resolver.set("nowhere.test", false, {{}, c.error});
    // Set for the IPv4-only cases too; that IPv6 is not asked there is proved by the list of
    // questions below.
    resolver.set("nowhere.test", true, {{}, c.error});
    echo_server server(connection_type::NET);
    // With use_ipv6 the host may lack ::1; that does not matter, because only IPv4 is required.
    ASSERT_TRUE(server.init_server("0", "127.0.0.1", "0", "::1", c.use_ipv6, true));
    ASSERT_TRUE(server.run_server(1, false));
    test_support::log_capture log;
    connection_context_base context;
    EXPECT_FALSE(server.connect("nowhere.test", "1", 500, context, "0.0.0.0", ssl_support_t::disabled));
    async_outcome outcome;
    EXPECT_FALSE(
        server.connect_async("nowhere.test", "1", 500, outcome.callback(), "0.0.0.0", ssl_support_t::disabled));

    // The look-ups one connect makes, in order. The expected list holds them twice, for connect
    // and then connect_async: with IPv6 that is v4, v6, v4, v6.
    const std::vector<std::string> one_try =
        c.use_ipv6 ? std::vector<std::string>{"v4 nowhere.test", "v6 nowhere.test"}
                   : std::vector<std::string>{"v4 nowhere.test"};
    std::vector<std::string> both = one_try;
    both.insert(both.end(), one_try.begin(), one_try.end());
    EXPECT_EQ(resolver.asked(), both);
    EXPECT_EQ(count_of(log.text(), "Failed to resolve nowhere.test"), 2u) << log.text();
    EXPECT_EQ(log.contains("Resolving address as IPv4 failed, trying IPv6"), c.use_ipv6);
    EXPECT_FALSE(log.contains("Trying to connect to nowhere.test"));
    EXPECT_EQ(outcome.count(), 0);
    EXPECT_EQ(server.server_owned_connections(), 0u);
    EXPECT_EQ(context.m_connection_id, boost::uuids::uuid{});
    server.send_stop_signal();
    server.timed_wait_server_stop(5000);
  }
}

TEST_F(TcpServer, AddConnectionAdoptsOnlySocketsOfItsOwnEventLoop) {
  running_server client_side;
  ASSERT_TRUE(client_side.ok);
  client_side.config().echo = false;
  {
    test_support::log_capture log;
    boost::asio::io_context other;
    // Neither opened nor connected: belonging to another io_context is enough for the refusal.
    boost::asio::ip::tcp::socket foreign(other);
    connection_context_base context;
    EXPECT_FALSE(client_side.server.add_connection(context, std::move(foreign),
                                                   ipv4_network_address{0x0100007f, 1}, ssl_support_t::disabled));
    EXPECT_TRUE(log.contains(" was not added, socket/io_context mismatch"));
  }
  greeting_peer peer;
  // Built on the server's own io_context, which is what makes it acceptable for adoption.
  boost::asio::ip::tcp::socket socket(client_side.server.get_io_context());
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), peer.port});
  connection_context_base context;
  // The address given here is deliberately not the one the socket is connected to, which shows
  // that the context takes the caller's word for it.
  EXPECT_TRUE(client_side.server.add_connection(context, std::move(socket), ipv4_network_address{0x0700007f, 18080},
                                                ssl_support_t::disabled));
  EXPECT_EQ(context.m_remote_address.str(), "127.0.0.7:18080");
  // The server begins reading from the adopted socket without any further call.
  EXPECT_TRUE(wait_for([&] { return client_side.config().received_text() == "hello"; }));
}

// How many of `clients` have not received their echo of "q" by `limit`;
// they are read together, so that the ones held cost the limit once
// between them.
std::size_t unanswered_by(std::vector<std::unique_ptr<client_socket>>& clients, std::chrono::milliseconds limit) {
  std::vector<pollfd> waiting;
  for (const auto& client : clients) waiting.push_back({client->fd(), POLLIN, 0});
  std::size_t wrong = 0;
  // One deadline for the whole group; each poll below gets what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!waiting.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Poll gives 0 when time runs out and a negative number on an error. Both end the loop, and
    // whoever is still in `waiting` counts as unanswered.
    if (left.count() <= 0 || ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) break;
    // remove_if applies the predicate exactly once to an element, so counting and receiving inside
    // it are not repeated.
    const auto done = std::remove_if(waiting.begin(), waiting.end(), [&wrong](const pollfd& p) {
      if (p.revents == 0) return false;
      char echo = 0;
      // A closed or reset connection also wakes poll, and recv then returns 0 or -1, which counts
      // as wrong.
      if (::recv(p.fd, &echo, 1, 0) != 1 || echo != 'q') ++wrong;
      return true;
    });
    waiting.erase(done, waiting.end());
  }
  // With 300 clients of which 298 got their echo, one was closed and one stayed silent, `wrong` is
  // 1 and one is left waiting: the result is 2.
  return waiting.size() + wrong;
}

// One connection's handler at long work holds no other connection's reads,
// deliveries or outgoing connects while a worker is free: each connection
// serialises its work on strands of its own. Hundreds of connections and
// connects are made while the handler works, in rounds of fresh ones, so
// that strands which shared a queue with the busy one would be met.
TEST_F(TcpServer, AHandlerAtLongWorkHoldsNoOtherConnectionOrConnect) {
  constexpr int ROUNDS = 3;
  constexpr std::size_t CLIENTS_PER_ROUND = 300;
  for (const connection_type type : {connection_type::RPC, connection_type::P2P}) {
    SCOPED_TRACE(lattis::net_utils::connection_basic::server_type_to_string(static_cast<int>(type)));
    running_server running(type);
    running_server peer(type);
    ASSERT_TRUE(running.ok && peer.ok);
    echo_config& config = running.config();
    // A handler whose first byte is 'L' stops at the gate; the clients of the rounds send "q" and
    // pass.
    config.gated_first_byte = 'L';
    config.gate.shut();
    // Declared after the servers: the handler goes on before they stop.
    const auto release = lattis::misc_utils::create_scope_leave_handler([&config] { config.gate.open(); });
    client_socket long_call(running.port());
    ASSERT_TRUE(long_call.send_all("L"));
    // The rounds must not start before the handler is really held, or they would prove nothing.
    ASSERT_TRUE(wait_for([&] { return config.gate.handler_waits(); }));

    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      std::vector<std::unique_ptr<client_socket>> clients;
      for (std::size_t i = 0; i < CLIENTS_PER_ROUND; ++i) {
        clients.push_back(std::make_unique<client_socket>(running.port()));
        ASSERT_TRUE(clients.back()->send_all("q")) << "client " << i;
      }
      ASSERT_EQ(unanswered_by(clients, PATIENCE), 0u);

      // Shared by the 300 connects of the round. It may go at the end of the round because the
      // wait below has seen all of them call back.
      async_outcome outcome;
      for (std::size_t i = 0; i < CLIENTS_PER_ROUND; ++i)
        ASSERT_TRUE(running.server.connect_async("127.0.0.1", std::to_string(peer.port()),
                                                 std::chrono::milliseconds(PATIENCE).count(), outcome.callback(),
                                                 "0.0.0.0", ssl_support_t::disabled));
      ASSERT_TRUE(wait_for([&] { return outcome.count() == static_cast<int>(CLIENTS_PER_ROUND); }, PATIENCE))
          << outcome.count() << " connects called back";
    }
    // Still held after the last round, so everything above was done while the handler was busy.
    EXPECT_TRUE(config.gate.handler_waits());
    config.gate.open();
    // The long call was delayed and not lost: with the gate open it gets its echo.
    EXPECT_EQ(long_call.receive(1), "L");
  }
}

}  // namespace
