// The node's port options, read as port numbers. A text that is not a port
// must stop the start: the servers would otherwise take it modulo 65536 and
// listen, or announce, somewhere the operator never asked for. An empty
// text is port 0, as the servers read it: a free port of the system's
// choice, which each server names in its log once bound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/program_options/variables_map.hpp>

namespace daemonize {

// The port a text names: decimal digits only, at most 65535. None otherwise
// (also for an empty text, a sign or blanks): where a port is dialled or
// announced, "any free port" names none.
std::optional<std::uint16_t> parse_port(const std::string& text);

// The port a server binds for a text: parse_port's, or 0 for an empty text.
std::optional<std::uint16_t> parse_bind_port(const std::string& text);

// Throws std::runtime_error naming the first port option, from the command
// line or the configuration file, whose value is not a port to bind
// (parse_bind_port). Options left unset (the restricted RPC port) are not
// looked at. The external port, a number option, is held to 0..65535 where
// the options are read.
void check_port_options(const boost::program_options::variables_map& vm);

}  // namespace daemonize
