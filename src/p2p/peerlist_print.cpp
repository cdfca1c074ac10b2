/*
 * Builds text for peer ids, time spans, peer lists and connections, returning strings and writing
 * nowhere itself. The list printer composes the id and span helpers, and its overload without a
 * time supplies the node's clock.
 */
#include "p2p/peerlist_print.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include <boost/uuid/uuid_io.hpp>


#include "clock_seam.h"

namespace nodetool {

std::string peerid_to_string(peerid_type id) {
  // Sixteen digits and the terminating null.
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, static_cast<std::uint64_t>(id));
  return text;
}

std::string format_time_span(std::int64_t seconds) {
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  char text[96];
  // 93784 seconds leave 1 day and a rest of 7384, giving d1.h2.m3.s4.
  std::snprintf(text, sizeof text, "d%" PRId64 ".h%" PRId64 ".m%" PRId64 ".s%" PRId64, days, rest / 3600,
                rest % 3600 / 60, rest % 3600 % 60);
  return text;
}

namespace {

// now - then without overflow: a last-seen time comes from a peer or from
// the state file and may be anything, so the difference wraps as the
// machine's own subtraction would instead of being undefined.
std::int64_t span_since(std::time_t now, std::int64_t then) {
  // A time ahead of the clock gives a negative span: now 100 and then 162 give -62, printed as
  // d0.h0.m-1.s-2.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then));
}

}  // namespace

std::string print_peerlist_to_string(const std::vector<peerlist_entry>& pl, std::time_t now) {
  std::ostringstream out;
  for (const peerlist_entry& pe : pl) {
    out << peerid_to_string(pe.id) << "\t" << pe.adr.str() << " \trpc port ";
    if (pe.rpc_port) out << pe.rpc_port; else out << "-";
    out << " \trpc credits per hash ";
    if (pe.rpc_credits_per_hash) out << pe.rpc_credits_per_hash; else out << "-";
    // std::hex stays set on the stream, so without std::dec the next entry's RPC port would print
    // in hexadecimal. Seed 384 prints as 180.
    out << " \tpruning seed " << std::hex << pe.pruning_seed << std::dec << " \tlast_seen: ";
    // 0 is tested first, as sanitize_peerlist clears times to it; subtracting it would print the
    // whole clock value as an age.
    if (pe.last_seen == 0) out << "never"; else out << format_time_span(span_since(now, pe.last_seen));
    out << "\n";
  }
  return out.str();
}

std::string print_peerlist_to_string(const std::vector<peerlist_entry>& pl) {
  // The clock is read once, so all ages in one listing share the same reference time.
  return print_peerlist_to_string(pl, lattis::wall_time_t());
}

std::string print_connection_line(const lattis::net_utils::network_address& remote, peerid_type peer_id,
                                  const boost::uuids::uuid& connection_id, bool incoming) {
  return remote.str() + " \t\tpeer_id " + peerid_to_string(peer_id) + " \t\tconn_id " +
         boost::uuids::to_string(connection_id) + (incoming ? " INC" : " OUT") + "\n";
}

}  // namespace nodetool
