// The daemon object in this process: stop requests from a signal, the RPC
// server and another thread arrive at once, and the run ends orderly.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <boost/program_options/parsers.hpp>
#include <csignal>
#include <algorithm>
#include <future>

#include "common/thread_start.h"
#include "daemon/daemon.h"
#include "daemon/internals.h"
#include "daemon/option_groups.h"
#include "daemon/stop_signals.h"
#include "kavreld_process.h"
#include "support/child_process.h"
#include "support/descriptor_room.h"
#include "support/log_capture.h"
#include "support/patience.h"

namespace {

boost::program_options::variables_map parse(const std::vector<std::string>& args) {
  daemonize::option_groups groups;
  std::vector<const char*> argv{"kavreld"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  boost::program_options::variables_map vm;
  boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), groups.all), vm);
  boost::program_options::notify(vm);
  return vm;
}

std::vector<std::string> node_args(const std::string& ip, const std::string& data) {
  std::vector<std::string> args = daemon_test::loopback_node(ip, data);
  // No ZeroMQ, and so no address for it.
  args.erase(std::find(args.begin(), args.end(), "--zmq-rpc-bind-ip"),
             std::find(args.begin(), args.end(), "--rpc-ssl"));
  args.push_back("--no-zmq");
  return args;
}

TEST(DaemonConcurrency, StopsFromSignalRpcAndThreadAtOnce) {
  const std::string ip = "127.39.3.1";
  for (int round = 0; round < 3; ++round) {
    test_support::temp_dir dir;
    test_support::log_capture log;
    daemonize::stop_signals::reset_for_test();
    daemonize::t_daemon daemon(parse(node_args(ip, dir / "data")));
    auto running = std::async(std::launch::async, [&] { return daemon.run(false); });
    ASSERT_TRUE(daemon_test::wait_until([&] { return log.contains("Starting p2p net loop..."); }));
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::thread by_signal([&] {
      start.wait();
      std::raise(SIGTERM);
    });
    std::thread by_rpc([&] {
      start.wait();
      daemon_test::http_post(ip, 18081, "/stop_daemon", "{}");
    });
    std::thread by_thread([&] {
      start.wait();
      daemon.stop_p2p();
    });
    go.set_value();
    by_signal.join();
    by_rpc.join();
    by_thread.join();
    ASSERT_EQ(running.wait_for(test_support::PATIENCE), std::future_status::ready);
    EXPECT_TRUE(running.get());
    EXPECT_TRUE(log.contains("Node stopped."));
  }
  daemonize::stop_signals::reset_for_test();
}

// A stop asked for before the node runs takes effect as soon as it does.
TEST(DaemonConcurrency, StopRequestedBeforeRunEndsTheRunAtOnce) {
  test_support::temp_dir dir;
  test_support::log_capture log;
  daemonize::stop_signals::reset_for_test();
  daemonize::t_daemon daemon(parse(node_args("127.39.3.2", dir / "data")));
  daemonize::stop_signals::request_for_test();
  EXPECT_TRUE(daemon.run(false));
  EXPECT_TRUE(log.contains("Node stopped."));
  daemonize::stop_signals::reset_for_test();
}

// What the run tells a caller that waits for the start.
struct watched_run {
  bool ran = false;
  bool running = false;
  std::string failure;
};

watched_run run_watched(daemonize::t_daemon& daemon) {
  watched_run seen;
  seen.ran = daemon.run(false, {[&] { seen.running = true; },
                                [&](const std::string& error) { seen.failure = error; }});
  return seen;
}

// Out of descriptors once the node is built (in a child, whose limit can be
// lowered): the ZeroMQ server cannot start, and the run ends false, telling
// the watch why and never that the node runs. The child leaves without the
// teardown, which would have no descriptor either.
int run_without_free_descriptors(const std::string& data) {
  daemonize::stop_signals::reset_for_test();
  daemonize::t_daemon daemon(parse(daemon_test::loopback_node("127.39.3.7", data)));
  if (!test_support::leave_descriptors(0)) return 10;
  const watched_run seen = run_watched(daemon);
  if (seen.ran || seen.running) return 11;
  if (seen.failure != "ZMQ RPC server cannot start: Too many open files") return 12;
  return 0;
}

TEST(Daemon, TheWatchLearnsThatServicesRun) {
  test_support::temp_dir dir;
  daemonize::stop_signals::reset_for_test();
  daemonize::t_daemon daemon(parse(daemon_test::loopback_node("127.39.3.8", dir / "data")));
  daemonize::stop_signals::request_for_test();
  const watched_run seen = run_watched(daemon);
  EXPECT_TRUE(seen.ran);
  EXPECT_TRUE(seen.running);
  EXPECT_EQ(seen.failure, "");
  daemonize::stop_signals::reset_for_test();
}

// Run by the test below in a fresh copy of this program, in the folder the
// environment names: a child forked from a process that ran other daemons
// would inherit their state (a proof-of-work seed thread counted as running,
// a lock another thread held) without the threads that end it.
TEST(DaemonProbe, DISABLED_RunWithoutFreeDescriptors) {
  const char* const data = std::getenv("KAVREL_PROBE_DATA_DIR");
  ::_exit(data ? run_without_free_descriptors(data) : 9);
}

TEST(Daemon, TheWatchLearnsWhyAServiceCouldNotStart) {
  test_support::temp_dir dir;
  const test_support::child_result probe = test_support::run_child(
      {"/usr/bin/env", "KAVREL_PROBE_DATA_DIR=" + (dir / "data"), test_support::own_program_path(),
       "--gtest_also_run_disabled_tests", "--gtest_filter=DaemonProbe.DISABLED_RunWithoutFreeDescriptors"});
  EXPECT_EQ(probe.status, 0) << probe.output;
}

// The node's own request to stop because it cannot go on (the memory its
// proof-of-work hash needs cannot be had), from another thread while it runs,
// takes the stop road of the signals: the node stops in order, and the stop is
// no success. The next daemon of the process starts clean.
TEST(DaemonConcurrency, AFailingStopIsOrderlyButNoSuccess) {
  daemonize::stop_signals::reset_for_test();
  for (const bool failing : {true, false}) {
    SCOPED_TRACE(failing ? "the node's failing stop" : "a signal's stop");
    test_support::temp_dir dir;
    test_support::log_capture log;
    daemonize::t_daemon daemon(parse(node_args("127.39.3.9", dir / "data")));
    auto running = std::async(std::launch::async, [&] { return daemon.run_and_release(false); });
    ASSERT_TRUE(daemon_test::wait_until([&] { return log.contains("Starting p2p net loop..."); }));
    std::thread([failing] {
      failing ? daemonize::stop_signals::request_failing_stop() : daemonize::stop_signals::request_for_test();
    }).join();
    ASSERT_EQ(running.wait_for(test_support::PATIENCE), std::future_status::ready);
    EXPECT_EQ(running.get(), !failing);
    EXPECT_TRUE(log.contains("Node stopped."));
    daemonize::stop_signals::reset_for_test();
  }
}

TEST(Daemon, StoppedDaemonRefusesRunAndStops) {
  test_support::temp_dir dir;
  daemonize::t_daemon daemon(parse(node_args("127.39.3.3", dir / "data")));
  daemon.stop();
  EXPECT_EQ(daemon.internals(), nullptr);
  const std::pair<std::function<void()>, std::string> rows[] = {
      {[&] { daemon.run(false); }, "Can't run stopped daemon"},
      {[&] { daemon.stop_p2p(); }, "Can't send stop signal to a stopped daemon"},
      {[&] { daemon.stop(); }, "Can't stop stopped daemon"},
  };
  for (const auto& [call, text] : rows) {
    try {
      call();
      ADD_FAILURE() << text;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
}

TEST(Daemon, ZmqBindAddressCheck) {
  const struct {
    const char* address;
    bool confirmed;
    const char* error;  // null: passes
  } rows[] = {
      // Empty binds every interface.
      {"", false, "--zmq-rpc-bind-ip permits"},
      {"", true, nullptr},
      {"127.0.0.1", false, nullptr},
      {"127.1.2.3", false, nullptr},
      {"[::1]", false, nullptr},
      {"::1", false, nullptr},
      {"0.0.0.0", true, nullptr},
      {"0.0.0.0", false, "--zmq-rpc-bind-ip permits inbound unencrypted external connections. Consider SSH tunnel "
                         "or SSL proxy instead. Override with --confirm-zmq-rpc-external-bind"},
      {"::ffff:127.0.0.1", false, "--zmq-rpc-bind-ip permits"},
      {"localhost", false, "Invalid IP address given for --zmq-rpc-bind-ip"},
      {"[127.0.0.1", false, "Invalid IP address given for --zmq-rpc-bind-ip"},
  };
  for (const auto& r : rows) {
    try {
      daemonize::check_zmq_rpc_bind_ip(r.address, r.confirmed);
      EXPECT_EQ(r.error, nullptr) << r.address;
    } catch (const std::runtime_error& e) {
      ASSERT_NE(r.error, nullptr) << r.address << ": " << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(r.error, 0), 0u) << e.what();
    }
  }
}

// With --no-zmq, the ZeroMQ options given anyway each log their warning and
// the node still builds; without any, nothing is logged.
TEST(Daemon, NoZmqWarnsOfZmqOptionsGivenAnyway) {
  const std::string ip = "127.39.3.4";
  struct row {
    std::vector<std::string> extra;
    std::vector<std::string> warnings;
  } rows[] = {
      {{}, {}},
      {{"--zmq-rpc-bind-port", "40000", "--zmq-rpc-bind-ip", "0.0.0.0", "--confirm-zmq-rpc-external-bind",
        "--restricted-zmq-rpc", "--zmq-pub", "tcp://127.0.0.1:1"},
       {"--zmq-rpc-bind-port has no effect", "--zmq-rpc-bind-ip has no effect",
        "--confirm-zmq-rpc-external-bind has no effect",
        "--restricted-zmq-rpc has no effect", "--zmq-pub has no effect"}},
  };
  for (const row& r : rows) {
    test_support::temp_dir dir;
    test_support::log_capture log;
    std::vector<std::string> args = node_args(ip, dir / "data");
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    daemonize::t_daemon daemon(parse(args));
    EXPECT_EQ(log.contains("has no effect because --no-zmq was specified"), !r.warnings.empty());
    for (const std::string& w : r.warnings) EXPECT_TRUE(log.contains("WARN: " + w)) << w;
    EXPECT_EQ(daemon.internals()->zmq, nullptr);
    daemon.stop();
  }
}

// Name look-ups may leak past a proxy only when the operator allows it; the
// flag without a proxy is only worth a warning.
TEST(Daemon, DnsLeakFlagWithoutProxyIsOnlyAWarning) {
  const std::string ip = "127.39.3.5";
  const struct {
    std::vector<std::string> extra;
    bool warned;
  } rows[] = {{{}, false}, {{"--proxy-allow-dns-leaks"}, true}};
  for (const auto& r : rows) {
    test_support::temp_dir dir;
    test_support::log_capture log;
    std::vector<std::string> args = node_args(ip, dir / "data");
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    daemonize::t_daemon daemon(parse(args));
    EXPECT_EQ(log.contains("--proxy-allow-dns-leaks is enabled, but --proxy is not specified."), r.warned);
    daemon.stop();
  }
}

// The node gets the daemon's proxy and the DNS-leak flag itself: its public
// zone connects through the proxy, and looks nothing up in the DNS unless
// leaks are allowed.
TEST(Daemon, ProxyReachesThePeerToPeerNode) {
  const std::string ip = "127.39.3.6";
  const struct {
    std::vector<std::string> extra;
    bool proxied;
    bool dns;
  } rows[] = {{{}, false, true},
              {{"--proxy", "127.0.0.1:9050"}, true, false},
              {{"--proxy", "127.0.0.1:9050", "--proxy-allow-dns-leaks"}, true, true}};
  for (const auto& r : rows) {
    test_support::temp_dir dir;
    std::vector<std::string> args = node_args(ip, dir / "data");
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    daemonize::t_daemon daemon(parse(args));
    auto& node = daemon.internals()->p2p.get();
    const auto& pub = node.zone_of(lattis::net_utils::zone::public_);
    EXPECT_EQ(static_cast<bool>(pub.m_proxy_address), r.proxied);
    EXPECT_EQ(pub.m_can_pingback, !r.proxied);
    EXPECT_EQ(node.dns_seed_nodes_enabled(), r.dns);
    daemon.stop();
  }
}


std::string refusal_line(const std::string& threads) {
  return "Couldn't start " + threads +
         ": Resource temporarily unavailable; the process's thread or memory limit was likely reached";
}

// Each service's threads refused in turn, as under a thread or memory limit:
// one line names them and the likely cause, what did start stops in order
// ("Node stopped.", every port given back), and the run is no success; the
// start's watch learns that line.
TEST(DaemonConcurrency, AThreadThatCannotStartStopsTheNodeInOrder) {
  const std::string ip = "127.39.3.10";
  const std::string rows[] = {"the daemon's stop thread", "the core RPC server's threads",
                              "the restricted RPC server's threads", "the ZMQ RPC server thread",
                              "the p2p server's threads"};
  for (const std::string& threads : rows) {
    SCOPED_TRACE(threads);
    daemonize::stop_signals::reset_for_test();
    test_support::temp_dir dir;
    test_support::log_capture log;
    std::vector<std::string> args = daemon_test::loopback_node(ip, dir / "data");
    args.insert(args.end(), {"--rpc-restricted-bind-port", "18089", "--rpc-restricted-bind-ip", ip});
    daemonize::t_daemon daemon(parse(args));
    tools::fail_thread_starts_for_test(threads);
    std::string failure;
    const bool stopped = daemon.run_and_release(false, {{}, [&](const std::string& error) { failure = error; }});
    tools::fail_thread_starts_for_test("");
    EXPECT_FALSE(stopped);
    EXPECT_EQ(failure, refusal_line(threads));
    EXPECT_EQ(log.count(refusal_line(threads)), 1u);
    std::string missing;
    EXPECT_TRUE(daemon_test::in_order(log.text(), {refusal_line(threads), "Node stopped.", "Deinitializing p2p..."},
                                      missing))
        << "missing, or out of order: " << missing;
    EXPECT_FALSE(log.contains("Uncaught exception"));
    for (const std::uint16_t port : {18080, 18081, 18082, 18089}) EXPECT_TRUE(daemon_test::port_free(ip, port)) << port;
  }
}

// The chain's worker starts while the node is built: the build ends with
// the named refusal, as any failed part ends it.
TEST(Daemon, AChainWorkerThatCannotStartEndsTheBuild) {
  test_support::temp_dir dir;
  tools::fail_thread_starts_for_test("the chain worker thread");
  try {
    daemonize::t_daemon daemon(parse(node_args("127.39.3.11", dir / "data")));
    ADD_FAILURE() << "the node was built";
  } catch (const tools::thread_start_error& e) {
    EXPECT_EQ(e.what(), refusal_line("the chain worker thread"));
  }
  tools::fail_thread_starts_for_test("");
}

}  // namespace
