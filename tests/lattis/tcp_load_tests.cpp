// The TCP server under load on loopback, each case bounded in time: many
// concurrent ludra clients, peers that never read, silent peers, and running
// out of descriptors (in a child process).
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include <boost/asio/post.hpp>

#include "clock_seam.h"
#include "ludra_echo_commands.h"
#include "net/ludra_packet.h"
#include "net/descriptor_reserve.h"
#include "net/tcp_server_ludra.h"
#include "server_child.h"
#include "support/descriptor_room.h"
#include "support/log_capture.h"
#include "tcp_test_support.h"

namespace {

using namespace tcp_test;
using lattis::net_utils::connection_timeouts;
using lattis::net_utils::connection_timeouts_scope;

// Raises the soft descriptor limit to `wanted` within the hard one; false
// when the hard limit is lower.
bool raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur >= wanted) return true;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) return false;
  limit.rlim_cur = wanted;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

class TcpLoad : public ::testing::Test {
 protected:
  void SetUp() override { lift_rate_limits(); }
};

TEST_F(TcpLoad, TwoThousandConcurrentLudraClientsAreAllAnswered) {
  constexpr int CLIENTS = 2000;
  if (!raise_descriptor_limit(2 * CLIENTS + 200))
    GTEST_SKIP() << "the hard descriptor limit is below " << 2 * CLIENTS + 200;
  lattis::net_utils::ludra_tcp_server<> server(connection_type::P2P);
  echo_commands commands;
  server.get_config().install_commands_handler(&commands);
  ASSERT_TRUE(server.init_server("0", "127.0.0.1", "", "", false, true));
  ASSERT_TRUE(server.run_server(2, false));
  const auto port = static_cast<std::uint16_t>(server.get_bound_port());

  std::vector<std::unique_ptr<client_socket>> clients;
  for (int i = 0; i < CLIENTS; ++i) {
    clients.push_back(std::make_unique<client_socket>(port));
    ASSERT_TRUE(clients.back()->connected()) << i;
    // In steps that the listen backlog holds, so that no handshake is dropped.
    if (i % 100 == 99) {
      ASSERT_TRUE(wait_for([&] { return commands.opened == i + 1; }, 20s)) << i;
    }
  }
  std::vector<std::string> requests;
  for (int i = 0; i < CLIENTS; ++i) {
    requests.push_back(request_packet(3000 + i % 7, "request number " + std::to_string(i)));
    ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->send_all(requests.back()));
  }
  for (int i = 0; i < CLIENTS; ++i) {
    const std::string body = "request number " + std::to_string(i);
    const std::string answer = clients[static_cast<std::size_t>(i)]->receive(lattis::ludra::LUDRA_HEADER_SIZE + body.size(), 20s);
    ASSERT_EQ(answer.size(), lattis::ludra::LUDRA_HEADER_SIZE + body.size()) << i;
    lattis::ludra::packet_header header;
    ASSERT_TRUE(lattis::ludra::load_packet_header(
        {reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size()}, header));
    EXPECT_EQ(header.flags, lattis::ludra::LUDRA_FLAG_RESPONSE);
    EXPECT_EQ(header.command, 3000 + i % 7);
    EXPECT_EQ(header.return_code, 1);
    EXPECT_EQ(answer.substr(lattis::ludra::LUDRA_HEADER_SIZE), body);
  }
  EXPECT_EQ(commands.invokes, CLIENTS);
  EXPECT_EQ(commands.opened, CLIENTS);
  clients.clear();
  EXPECT_TRUE(wait_for([&] { return commands.closed == CLIENTS; }, 20s));
  server.send_stop_signal();
  server.timed_wait_server_stop(5000);
  server.get_config().install_commands_handler(nullptr);
}

// Each peer asks for far more than it reads; its queue passes the small
// soft limit and the connection is terminated, holding at most the limit and
// the message that passed it.
TEST_F(TcpLoad, PeersThatNeverReadAreTerminatedAtTheSoftLimit) {
  constexpr int PEERS = 200;
  constexpr std::size_t LIMIT = 256 * 1024;
  constexpr std::size_t ANSWER = 64 * 1024;
  if (!raise_descriptor_limit(2 * PEERS + 200)) GTEST_SKIP() << "descriptor limit too low";
  test_support::log_capture log;
  running_server running(connection_type::P2P);
  ASSERT_TRUE(running.ok);
  running.server.set_response_soft_limit(LIMIT);
  running.config().answer_bytes = ANSWER;
  running.config().answer_each_byte = true;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::vector<std::unique_ptr<client_socket>> peers;
  for (int i = 0; i < PEERS; ++i) {
    peers.push_back(std::make_unique<client_socket>(running.port(), nullptr, true));
    ASSERT_TRUE(peers.back()->send_all(std::string(256, 'q')));  // asks for 16 MiB
    // In steps that the listen backlog holds, so that no handshake is dropped.
    if (i % 50 == 49) {
      ASSERT_TRUE(wait_for([&] { return running.config().started == i + 1; }, 20s)) << i;
    }
  }
  EXPECT_TRUE(wait_for([&] { return running.config().destroyed == PEERS; }, 30s));
  EXPECT_EQ(running.config().refused_sends, PEERS);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // Peak growth (kB) within what the queues may hold, with room for the
  // allocator: far below the 3.2 GiB the peers asked for.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, static_cast<long>(PEERS * (LIMIT + 2 * ANSWER) * 2 / 1024));
  EXPECT_EQ(log.count("tripped write limit, terminating"), static_cast<std::size_t>(PEERS));
}

TEST_F(TcpLoad, SilentPeersAreClosedOnTime) {
  constexpr int PEERS = 100;
  connection_timeouts timeouts;
  timeouts.start_local = 300ms;
  connection_timeouts_scope scope(timeouts);
  running_server running;
  ASSERT_TRUE(running.ok);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<client_socket>> peers;
  for (int i = 0; i < PEERS; ++i) peers.push_back(std::make_unique<client_socket>(running.port()));
  for (auto& peer : peers) EXPECT_TRUE(peer->peer_closed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  EXPECT_TRUE(wait_for([&] { return running.config().destroyed == PEERS; }));
}

// A starved server child (server_child.h): 30 clients connect to it while
// it has 4 descriptors left, and close once the child saw what it checks.
void run_descriptor_starved(int (*serve)(server_child&), const std::function<void(std::uint16_t)>& after) {
  run_server_child(serve, [&](std::uint16_t port, const std::function<bool()>& child_saw) {
    std::vector<std::unique_ptr<client_socket>> clients;
    for (int i = 0; i < 30; ++i) clients.push_back(std::make_unique<client_socket>(port));
    EXPECT_TRUE(child_saw());
    clients.clear();
    after(port);
  });
}

// Accepts fail while no descriptor is free, each failure gives one debug
// line, the shortage is said once, and accepting resumes once descriptors
// are free again.
int serve_with_few_descriptors(server_child& child) {
  lattis::net_utils::test_only_reset_descriptor_reports();
  running_server running;
  if (!running.ok) return 10;
  if (!test_support::leave_descriptors(4) || !child.report_port(running)) return 11;
  if (!wait_for([&] { return child.log.count("Some problems at accept: ") >= 2; }, 10s)) return 13;
  const std::string exhausted = child.log.text();
  const std::size_t problems = count_of(exhausted, "Some problems at accept: ");
  const std::size_t errors = count_of(exhausted, "Error in boosted_tcp_server<t_protocol_handler>::handle_accept: ");
  const std::size_t said = count_of(exhausted, "Out of file descriptors (limit ");
  if (!child.report_seen()) return 14;
  child.wait_until_done();
  if (problems + 1 < errors || problems > errors) return 15;  // one line per failure
  if (said != 1 || exhausted.find("): incoming connections refused until some close") == std::string::npos)
    return 16;
  return 0;
}

TEST_F(TcpLoad, RunningOutOfDescriptorsPausesAcceptingUntilSomeAreFree) {
  run_descriptor_starved(serve_with_few_descriptors, [](std::uint16_t port) {
    client_socket late(port);
    EXPECT_TRUE(late.send_all("after"));
    EXPECT_EQ(late.receive(5), "after");
  });
}

// Runs `work` on the server's event loop and waits for it.
bool ran_on_loop(echo_server& server, const std::function<void()>& work = [] {}) {
  std::promise<void> ran;
  boost::asio::post(server.get_io_context(), [&] {
    work();
    ran.set_value();
  });
  return ran.get_future().wait_for(test_support::PATIENCE) == std::future_status::ready;
}

// One worker thread and a clock that moves only when told: after a failed
// accept the thread is free for other work, and the accept is tried again
// once the clock has moved by the pause, not before.
int retry_accepts_on_the_clock(server_child& child) {
  lattis::scoped_test_clock clock;
  running_server running(connection_type::NET, 1);
  if (!running.ok) return 10;
  if (!test_support::leave_descriptors(4) || !child.report_port(running)) return 11;
  const auto failures = [&] { return child.log.count("Some problems at accept: "); };
  if (!wait_for([&] { return failures() >= 1; }, 10s)) return 12;
  // Each round of work queues behind whatever the failure left queued.
  for (int round = 0; round < 3; ++round)
    if (!ran_on_loop(running.server)) return 13;
  if (failures() != 1) return 14;
  clock.advance(std::chrono::milliseconds(echo_server::ACCEPT_RETRY_PAUSE_MS));
  if (!wait_for([&] { return failures() >= 2; }, 10s)) return 15;
  for (int round = 0; round < 3; ++round)
    if (!ran_on_loop(running.server)) return 16;
  if (failures() != 2) return 17;
  if (!child.report_seen()) return 18;
  child.wait_until_done();
  return 0;
}

TEST_F(TcpLoad, AFailedAcceptWaitsForItsPauseOnTheClockWithoutHoldingAWorker) {
  run_descriptor_starved(retry_accepts_on_the_clock, [](std::uint16_t) {});
}

}  // namespace
