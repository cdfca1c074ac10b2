// Creates and runs the daemon object for each of the ways the node runs:
// detached, in the foreground without console, or with the console.
#pragma once

#include <cstdint>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>

#include "daemon/daemon.h"

namespace daemonize {

// "Kavrel 'Quorrin' (v<version>)": printed by --help and --version, logged at start.
std::string version_line();

class t_executor final {
 public:
  static void init_options(boost::program_options::options_description& settings);

  explicit t_executor(std::uint16_t public_rpc_port) : m_public_rpc_port(public_rpc_port) {}

  // The detached road: logs the "Daemonised" line, then builds the node.
  t_daemon create_daemon(const boost::program_options::variables_map& vm);
  bool run_non_interactive(const boost::program_options::variables_map& vm);
  bool run_interactive(const boost::program_options::variables_map& vm);

 private:
  std::uint16_t m_public_rpc_port;
};

}  // namespace daemonize
