// One HTTP RPC server as an object, its handlers behind their HTTP front:
// construction initialises and binds it, run starts its threads, stop ends
// them; destruction stops them if still running and deinitialises the
// handlers, which stores the payment state (writing down in `saves` when it
// could not).
#pragma once

#include <string>

#include <boost/program_options/variables_map.hpp>

#include "daemon/final_saves.h"
#include "daemon/node_types.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_http_front.h"
#include "rpc/node_rpc_adapters.h"

namespace daemonize {

class t_core;
class t_p2p;

class t_rpc final {
 public:
  // Longest wait for each server thread at stop.
  static constexpr std::uint64_t STOP_WAIT_MS = 5000;
  // Worker threads of each server.
  static constexpr std::size_t THREADS = 2;

  // Throws std::runtime_error "Failed to initialize <name> RPC server.".
  t_rpc(const boost::program_options::variables_map& vm, t_core& core, t_p2p& p2p, bool restricted,
        const std::string& port, const std::string& name, bool allow_rpc_payment, final_saves& saves);
  ~t_rpc();
  t_rpc(const t_rpc&) = delete;
  t_rpc& operator=(const t_rpc&) = delete;

  // Starts the worker threads and returns; throws "Failed to start <name> RPC server.".
  void run();
  // Never throws.
  void stop();

  nodara::core_rpc_server& get() { return m_server; }
  const std::string& name() const { return m_name; }

 private:
  nodara::rpc_node_adapter<t_protocol_handler> m_node;
  nodara::core_rpc_server m_server;
  nodara::rpc_http_front m_front;  // after the handlers: it goes first
  std::string m_name;
  std::string m_payment_file;  // where the server stores its payment state
  final_saves& m_saves;
};

}  // namespace daemonize
