// The running node as one object: constructing it builds every part
// (t_internals); run starts the services, blocks while the peer-to-peer node
// runs and takes the node down in order when it stops. Every stop road ends
// in the peer-to-peer node's stop signal: SIGINT or SIGTERM (through the stop
// thread of run), stop_p2p, and the RPC call that stops the daemon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

namespace daemonize {

class final_saves;
class t_command_server;
class t_internals;

class t_daemon final {
 public:
  // Registers the options of the core, the peer-to-peer node and the RPC server, in this order.
  static void init_options(boost::program_options::options_description& desc);

  // Builds the whole node; throws with the failing part's text.
  t_daemon(const boost::program_options::variables_map& vm, std::uint16_t public_rpc_port = 0);
  ~t_daemon();
  t_daemon(t_daemon&& other) noexcept;
  t_daemon& operator=(t_daemon&& other) noexcept;
  t_daemon(const t_daemon&) = delete;
  t_daemon& operator=(const t_daemon&) = delete;

  // What a caller that waits for the start (a detached start's report)
  // learns from run: `running` once every service has started, just before
  // the peer-to-peer node takes over the calling thread; `failed` with the
  // error's text when an exception ends the run (also after `running`,
  // which a report sent once ignores).
  struct start_watch {
    std::function<void()> running;
    std::function<void(const std::string&)> failed;
  };

  // Runs until the node stops: true after an orderly stop, false when an
  // exception ended the run, or a thread could not start (what had started
  // then stops in order). Throws "Can't run stopped daemon" without internals.
  bool run(bool interactive = false, const start_watch& watch = {});
  // Runs, then destroys every part, whose teardown saves the peer list and
  // the payment state: true only when the run stopped orderly, not at the
  // node's own request because it could not go on, and every final save
  // kept its state. A state not kept is named in one closing
  // line, after the parts' own lines. The process's exit status.
  bool run_and_release(bool interactive = false, const start_watch& watch = {});
  // Any thread: sends the peer-to-peer node's stop signal.
  void stop_p2p();
  // Stops the node and its RPC servers and destroys every part.
  void stop();

  // The node's parts, for the console and tests; null once stopped.
  t_internals* internals() { return m_internals.get(); }

 private:
  // After the peer-to-peer node's loop: the console, the ZeroMQ server and
  // the RPC servers, in this order (what never started has nothing to stop).
  void stop_services(t_command_server* console);

  std::unique_ptr<t_internals> m_internals;
  std::shared_ptr<final_saves> m_final_saves;  // the internals' record, read once they are gone
  std::uint16_t m_public_rpc_port = 0;
};

}  // namespace daemonize
