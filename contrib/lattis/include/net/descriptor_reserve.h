// The file descriptors the process keeps out of reach of its TCP connections.
//
// Connections come at peers' and clients' will, while the store, the log,
// the ZeroMQ context and its clients, state files and name look-ups need
// their descriptors at moments the node does not choose: run out of them
// and ZeroMQ's I/O thread spins on a listener it cannot accept from, a
// rolled-over log or a saved peer list is lost. So every server's
// connections, accepted or made, take only the descriptor numbers below a
// cap that the node sets at start (its limit less what those parts may
// need). The system gives every new descriptor the lowest free number: one
// at or above the cap means that every number below it is taken, so the
// connection that would hold it is refused and the descriptor closed at
// once, which leaves the numbers from the cap up to the other parts. Until a
// cap is set, every number serves.
#pragma once

#include <string>

namespace lattis {
namespace net_utils {

// `cap` of 0 or less: no cap. Set before the servers run.
void set_connection_descriptor_cap(int cap);
int connection_descriptor_cap();

// True when `descriptor` may carry a connection. Otherwise says that
// descriptors ran out (report_descriptors_ran_out with `refused`, what the
// caller refuses) and returns false; the caller closes the descriptor.
bool descriptor_serves_connections(int descriptor, const std::string& refused);

// Says once, and then at most once a minute however often it is called,
// that file descriptors ran out, naming the limit and what is refused
// ("incoming connections"), with the count of refusals since the last time
// it said so.
void report_descriptors_ran_out(const std::string& refused);

// Whether a failed call's error number means that the process or the system
// ran out of descriptors (or of the memory behind new sockets).
bool is_descriptor_shortage(int error_number);

// Test-only: forgets when the shortage was last reported, so the next
// report is logged.
void test_only_reset_descriptor_reports();

}  // namespace net_utils
}  // namespace lattis
