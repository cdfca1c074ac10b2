/*
 * Carries one HTTP RPC server through its life. The constructor links the node adapter to the
 * handlers and the handlers to the HTTP front, then initialises the front; run starts its threads.
 * Failures in these two are thrown, while stop turns them into a log line. The destructor signals
 * and waits once more before it deinitialises the handlers.
 */
#include "daemon/rpc_part.h"

#include <stdexcept>

#include "common/command_line.h"
#include "common/thread_start.h"
#include "daemon/core_part.h"
#include "daemon/daemon_options.h"
#include "daemon/p2p_part.h"
#include "log/misc_log_ex.h"
#include "nodara_core/core_options.h"
#include "rpc/rpc_payment.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

t_rpc::t_rpc(const boost::program_options::variables_map& vm, t_core& core, t_p2p& p2p, bool restricted,
             const std::string& port, const std::string& name, bool allow_rpc_payment, final_saves& saves)
    : m_node(p2p.get(), p2p.protocol()),
      m_server(core.get(), m_node),
      m_front(m_server),
      m_name(name),
      m_payment_file(command_line::get_arg(vm, nodara::arg_data_dir) + "/" + nodara::rpc_payment::STATE_FILE_NAME),
      m_saves(saves) {
  MGINFO("Initializing " << m_name << " RPC server...");
  const std::string proxy = command_line::get_arg(vm, daemon_args::arg_proxy);
  if (!m_front.init(vm, restricted, port, allow_rpc_payment, proxy))
    throw std::runtime_error("Failed to initialize " + m_name + " RPC server.");
  MGINFO(m_name << " RPC server initialized OK on port: " << m_front.get_binded_port());
}

void t_rpc::run() {
  MGINFO("Starting " << m_name << " RPC server...");
  bool started = false;
  // The lambda hands the front's own result out through `started`; if it stays false, the next
  // line throws.
  tools::start_threads("the " + m_name + " RPC server's threads", [&] { started = m_front.run(THREADS, false); });
  if (!started) throw std::runtime_error("Failed to start " + m_name + " RPC server.");
  MGINFO(m_name << " RPC server started ok");
}

void t_rpc::stop() {
  MGINFO("Stopping " << m_name << " RPC server...");
  try {
    m_front.send_stop_signal();
    m_front.timed_wait_server_stop(STOP_WAIT_MS);
  } catch (...) {
    MERROR("Failed to stop " << m_name << " RPC server");
  }
}

t_rpc::~t_rpc() {
  MGINFO("Deinitializing " << m_name << " RPC server...");
  // The front's threads call into the handlers: they end before the
  // payment state is stored.
  m_front.send_stop_signal();
  m_front.timed_wait_server_stop(10000);
  // A failed store is noted in the shared record because a destructor has no result to return, and
  // an exception leaving it would end the program.
  if (!m_server.deinit()) m_saves.not_kept("the RPC payment state", m_payment_file);
}

}  // namespace daemonize
