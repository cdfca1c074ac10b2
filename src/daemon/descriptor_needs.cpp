#include "daemon/descriptor_needs.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/descriptor_limit.h"
#include "daemon/daemon_options.h"
#include "log/misc_log_ex.h"
#include "net/descriptor_reserve.h"
#include "nodara_core/core_options.h"
#include "p2p/anonymity_options.h"
#include "p2p/net_node_options.h"
#include "rpc/rpc_args.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

namespace {

namespace po = boost::program_options;

// When a need's descriptors are taken: from the start (and held, so they get
// the lowest numbers), later by the parts that are not connections (the
// connections' cap keeps these free), or by connections.
enum class taken { at_start, later, by_connections };

// taken::at_start.
// The data folder's lock file, taken once the options are judged.
constexpr std::uint64_t DATA_FOLDER_LOCK = 1;
// The detached process's end of the pipe that reports the start.
constexpr std::uint64_t START_REPORT_PIPE = 1;
// The store: its data file, a second descriptor on it for the synchronous
// writes of its meta pages, and its lock file.
constexpr std::uint64_t STORE = 3;
// One event loop (the peer-to-peer node's, each RPC server's): its epoll
// instance, its timer and its wake-up event.
constexpr std::uint64_t EVENT_LOOP = 3;
// The ZeroMQ context and its RPC server: the context's mailbox, the
// reaper's mailbox and poller, the one I/O thread's mailbox and poller, the
// REP socket's mailbox and its listener, and the socket that keeps the
// context alive while the server thread runs.
constexpr std::uint64_t ZMQ_RPC = 8;
// The publisher: the mailboxes of its XPUB socket, of the relay socket and
// of the publisher's own end of the relay (its endpoints come on top).
constexpr std::uint64_t ZMQ_PUBLISHER = 3;

// taken::later.
// Clients of the ZeroMQ RPC server and subscribers of its publisher: one
// descriptor each in ZeroMQ's I/O thread.
constexpr std::uint64_t ZMQ_CLIENTS = 16;
// Name look-ups (seeds, checkpoints, update checks, the block list): the
// resolver's two socket pairs, made at the first look-up and kept, and for
// each look-up the I/O pool's 8 threads may run at once an event base (epoll)
// with its pipe pair, and the query's socket.
constexpr std::uint64_t NAME_LOOKUPS = 4 + 8 * 4;
// An RPC server's HTTP client (its bootstrap daemon): an event loop, a wake
// pipe and the socket.
constexpr std::uint64_t HTTP_CLIENT = EVENT_LOOP + 2 + 1;
// Files opened for a moment: a state file being replaced, the log's next
// file at a rollover, a checkpoints file, the store's disk probe.
constexpr std::uint64_t FILES_FOR_A_MOMENT = 4;

// taken::by_connections: room for the outgoing peers the node makes by
// default (fewer when "out-peers" asks for fewer, none offline), and for a
// wallet and a console on each RPC server.
constexpr std::uint64_t RPC_CLIENTS_EACH = 2;

// The soft limit is raised no higher than the kernel's default most
// descriptors a process may have (nr_open): enough for any node, and a
// number every library that scans descriptors can afford.
constexpr std::uint64_t RAISE_CEILING = 1048576;

struct need {
  taken when;
  std::uint64_t count;
  std::string what;  // after "N for "
};

std::uint64_t rpc_servers(const po::variables_map& vm) {
  return daemon_args::given(vm, daemon_args::RPC_RESTRICTED_BIND_PORT) ? 2 : 1;
}

// The peer-to-peer node listens nowhere offline; otherwise once on IPv4, on
// IPv6 too when asked, and once for each hidden service it accepts peers for.
std::uint64_t p2p_listeners(const po::variables_map& vm) {
  if (command_line::get_arg(vm, nodara::arg_offline)) return 0;
  // Counted as given: the peer-to-peer node judges (and refuses) the values.
  const std::uint64_t inbounds = command_line::get_arg(vm, nodetool::arg_anonymous_inbound).size();
  return 1 + (command_line::get_arg(vm, nodetool::arg_p2p_use_ipv6) ? 1 : 0) + inbounds;
}

std::uint64_t rpc_listeners(const po::variables_map& vm) {
  const nodara::rpc_args::descriptors arg;
  return rpc_servers(vm) * (1 + (command_line::get_arg(vm, arg.rpc_use_ipv6) ? 1 : 0));
}

// Each publisher endpoint that is not in-process is a listener.
std::uint64_t publisher_listeners(const std::vector<std::string>& endpoints) {
  return static_cast<std::uint64_t>(std::count_if(endpoints.begin(), endpoints.end(), [](const std::string& e) {
    return e.rfind("inproc://", 0) != 0;
  }));
}

std::uint64_t outgoing_peers(const po::variables_map& vm) {
  if (command_line::get_arg(vm, nodara::arg_offline)) return 0;
  const std::int64_t asked = command_line::get_arg(vm, nodetool::arg_out_peers);
  const std::uint64_t usual = nodetool::P2P_DEFAULT_CONNECTIONS_COUNT;
  return asked == nodetool::P2P_OPTION_NOT_GIVEN ? usual : std::min(static_cast<std::uint64_t>(asked), usual);
}

std::vector<need> zmq_needs(const po::variables_map& vm) {
  if (command_line::get_arg(vm, daemon_args::arg_no_zmq)) return {};
  std::vector<need> needs{{taken::at_start, ZMQ_RPC, "the ZeroMQ context and RPC server"}};
  const std::vector<std::string> endpoints = command_line::get_arg(vm, daemon_args::arg_zmq_pub);
  if (!endpoints.empty())
    needs.push_back({taken::at_start, ZMQ_PUBLISHER + publisher_listeners(endpoints), "the ZeroMQ publisher"});
  needs.push_back({taken::later, ZMQ_CLIENTS, "ZeroMQ clients"});
  return needs;
}

std::vector<need> descriptor_needs(const po::variables_map& vm) {
  const std::uint64_t servers = rpc_servers(vm);
  std::vector<need> needs{{taken::at_start, DATA_FOLDER_LOCK, "the data folder's lock"}};
  if (command_line::get_arg(vm, daemon_args::arg_detach))
    needs.push_back({taken::at_start, START_REPORT_PIPE, "the report of a detached start"});
  needs.push_back({taken::at_start, STORE, "the store"});
  needs.push_back({taken::at_start, EVENT_LOOP * (1 + servers), "event loops"});
  needs.push_back({taken::at_start, p2p_listeners(vm) + rpc_listeners(vm), "listeners"});
  for (need& z : zmq_needs(vm)) needs.push_back(std::move(z));
  needs.push_back({taken::later, NAME_LOOKUPS, "name look-ups"});
  needs.push_back({taken::later, HTTP_CLIENT * servers, "the RPC servers' HTTP clients"});
  needs.push_back({taken::later, FILES_FOR_A_MOMENT, "files opened for a moment"});
  needs.push_back({taken::by_connections, outgoing_peers(vm) + RPC_CLIENTS_EACH * servers, "connections"});
  return needs;
}

std::uint64_t total_of(const std::vector<need>& needs, std::uint64_t open_now) {
  std::uint64_t total = open_now;
  for (const need& n : needs) total += n.count;
  return total;
}

std::uint64_t kept_of(const std::vector<need>& needs) {
  std::uint64_t kept = 0;
  for (const need& n : needs)
    if (n.when == taken::later) kept += n.count;
  return kept;
}

std::string refusal(const tools::descriptor_limit& limit, std::uint64_t open_now, const std::vector<need>& needs) {
  std::ostringstream text;
  text << "Too few file descriptors: the node needs " << total_of(needs, open_now)
       << " and the limit of open files is " << limit.soft;
  if (limit.hard > limit.soft) text << " (the hard limit " << limit.hard << " could not be taken)";
  text << "; raise it (ulimit -Hn and -n, or LimitNOFILE= for a service) to at least " << total_of(needs, open_now)
       << ". What the node needs: " << open_now << " open now";
  for (const need& n : needs) text << ", " << n.count << " for " << n.what;
  return text.str();
}

// What an int can say; the limit is at most RAISE_CEILING once raised, but
// an unraised one may be anything.
int as_cap(std::uint64_t value) {
  return static_cast<int>(std::min<std::uint64_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

void secure_descriptors(const po::variables_map& vm) {
  const std::vector<need> needs = descriptor_needs(vm);
  const std::uint64_t before = tools::read_descriptor_limit().soft;
  const tools::descriptor_limit limit = tools::raise_descriptor_limit(RAISE_CEILING);
  const std::uint64_t open_now = tools::open_descriptors_below(limit.soft);
  const std::uint64_t needed = total_of(needs, open_now);
  if (needed > limit.soft) throw std::runtime_error(refusal(limit, open_now, needs));
  const std::uint64_t cap = limit.soft - kept_of(needs);
  lattis::net_utils::set_connection_descriptor_cap(as_cap(cap));
  const std::string raised = limit.soft > before ? " (raised from " + std::to_string(before) + ")" : "";
  MINFO("File descriptors: the limit of open files is " << limit.soft << raised << ", the node needs " << needed
                                                        << "; connections take those below " << cap);
}

}  // namespace daemonize
