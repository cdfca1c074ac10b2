// The file descriptors the node needs, judged from its options before it
// opens anything: what its parts hold from the start (the data folder's
// lock, the store, the event loops, the listeners, the ZeroMQ context), what
// its other parts take at moments it does not choose (ZeroMQ clients, name
// look-ups, HTTP clients, files opened for a moment), and room for a few
// connections.
#pragma once

#include <boost/program_options/variables_map.hpp>

namespace daemonize {

// Raises the soft limit of open files toward the hard one, as servers
// commonly do, then adds up what the node needs with what is open already.
// Too few: throws std::runtime_error naming the limit, what the node needs
// and each need. Otherwise keeps the descriptors that the parts other than
// connections take later out of the connections' reach (lattis' connection
// cap), and logs the limit and the need.
void secure_descriptors(const boost::program_options::variables_map& vm);

}  // namespace daemonize
