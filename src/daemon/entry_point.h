// The program entry of kavreld: the command line and the configuration file,
// the informational options, logging and the data folder, then the node.
#pragma once

#include <cstdint>

#include <boost/program_options/variables_map.hpp>

namespace daemonize {

// The exit status: 0 after help, version or a clean run, 1 on every failure.
int kavreld_main(int argc, const char** argv);

// The RPC port advertised to peers as a public node, 0 without public-node.
// Throws std::runtime_error when the RPC configuration cannot serve one.
std::uint16_t parse_public_rpc_port(const boost::program_options::variables_map& vm);

}  // namespace daemonize
