#include "daemon/daemon.h"

#include <pthread.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/thread_start.h"
#include "common/threadpool.h"
#include "daemon/command_server.h"
#include "daemon/final_saves.h"
#include "daemon/internals.h"
#include "daemon/stop_signals.h"
#include "log/misc_log_ex.h"
#include "misc_utils.h"
#include "nodara_core/core.h"
#include "p2p/net_node.h"
#include "rpc/core_rpc_server.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

namespace {

// How often the stop thread looks for a signal's stop request: a signal
// reaches the node within about this time.
constexpr int STOP_POLL_MS = 100;

// Polls the signal's stop request and the end of run; on a request, sends
// the node's stop signal from this thread (never from the signal handler).
class stop_thread final {
 public:
  explicit stop_thread(t_daemon& daemon) : m_thread([this, &daemon] { watch(daemon); }) {}
  // The end of run by any road: end the thread without sending anything.
  ~stop_thread() {
    m_done.store(true);
    if (m_thread.joinable()) m_thread.join();
  }
  stop_thread(const stop_thread&) = delete;
  stop_thread& operator=(const stop_thread&) = delete;

 private:
  void watch(t_daemon& daemon) {
    pthread_setname_np(pthread_self(), "daemon-stop");
    while (!m_done.load() && !stop_signals::requested()) lattis::misc_utils::sleep_milliseconds(STOP_POLL_MS);
    if (!m_done.load()) daemon.stop_p2p();
  }

  std::atomic<bool> m_done{false};
  std::thread m_thread;
};

}  // namespace

void t_daemon::init_options(boost::program_options::options_description& desc) {
  nodara::core::init_options(desc);
  t_node_server::init_options(desc);
  nodara::core_rpc_server::register_options(desc);
}

t_daemon::t_daemon(const boost::program_options::variables_map& vm, std::uint16_t public_rpc_port)
    : m_internals(std::make_unique<t_internals>(vm)),
      m_final_saves(m_internals->saves),
      m_public_rpc_port(public_rpc_port) {}

t_daemon::~t_daemon() = default;

t_daemon::t_daemon(t_daemon&& other) noexcept = default;

t_daemon& t_daemon::operator=(t_daemon&& other) noexcept = default;

bool t_daemon::run(bool interactive, const start_watch& watch) {
  if (!m_internals) throw std::runtime_error("Can't run stopped daemon");
  stop_signals::install();
  std::optional<stop_thread> stopper;
  // The interactive console, over the main RPC server's handlers; leaving it
  // stops the node.
  std::unique_ptr<t_command_server> console;
  try {
    tools::start_threads("the daemon's stop thread", [&] { stopper.emplace(*this); });
    // Made when first used otherwise, in the middle of a block's check: a
    // pool the system refuses is better found now.
    tools::threadpool::compute_instance();
    for (auto& rpc : m_internals->rpcs) rpc->run();
    if (interactive && !m_internals->rpcs.empty()) {
      tools::start_threads("the console threads", [&] {
        console = std::make_unique<t_command_server>(0, 0, std::nullopt, lattis::net_utils::ssl_options_t{{}, {}},
                                                     false, &m_internals->rpcs.front().get());
        console->start_handling([this] { stop_p2p(); });
      });
    }
    if (m_internals->zmq)
      tools::start_threads("the ZMQ RPC server thread", [&] { m_internals->zmq->server.run(); });
    else
      MINFO("ZMQ server disabled");
    if (m_public_rpc_port != 0) {
      MGINFO("Public RPC port " << m_public_rpc_port << " will be advertised to other peers over P2P");
      m_internals->p2p.get().set_rpc_port(m_public_rpc_port);
    }
    if (watch.running) watch.running();
    m_internals->p2p.run();
    stop_services(console.get());
    MGINFO("Node stopped.");
    console.reset();
    return true;
  } catch (const tools::thread_start_error& e) {
    // The node cannot run as configured, but what did start stops in order.
    tools::log_thread_start_error(e);
    if (watch.failed) watch.failed(e.what());
    stop_p2p();
    stop_services(console.get());
    MGINFO("Node stopped.");
    console.reset();
    return false;
  } catch (const std::exception& e) {
    console.reset();
    MFATAL("Uncaught exception! " << e.what());
    if (watch.failed) watch.failed(e.what());
    return false;
  } catch (...) {
    console.reset();
    MFATAL("Uncaught exception!");
    if (watch.failed) watch.failed("unknown exception");
    return false;
  }
}

void t_daemon::stop_services(t_command_server* console) {
  if (console) console->stop_handling();
  if (m_internals->zmq) m_internals->zmq->server.stop();
  for (auto& rpc : m_internals->rpcs) rpc->stop();
}

bool t_daemon::run_and_release(bool interactive, const start_watch& watch) {
  const bool ran = run(interactive, watch);
  m_internals.reset();
  // A stop the node asked for because it could not go on is orderly, but no
  // success: the failure's own line said why.
  const bool stopped = ran && !stop_signals::failing_stop_requested();
  if (m_final_saves->all_kept()) return stopped;
  MERROR(m_final_saves->closing_line());
  return false;
}

void t_daemon::stop_p2p() {
  if (!m_internals) throw std::runtime_error("Can't send stop signal to a stopped daemon");
  m_internals->p2p.get().send_stop_signal();
}

void t_daemon::stop() {
  if (!m_internals) throw std::runtime_error("Can't stop stopped daemon");
  m_internals->p2p.get().send_stop_signal();
  for (auto& rpc : m_internals->rpcs) rpc->stop();
  m_internals.reset();
}

}  // namespace daemonize
