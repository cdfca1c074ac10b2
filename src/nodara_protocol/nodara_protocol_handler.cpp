// The handler's life cycle, its sends, the connection callbacks and closes,
// the connection listings and the notification map.
#include "nodara_protocol/nodara_protocol_handler.h"

#include <boost/uuid/uuid_io.hpp>
#include <algorithm>
#include <iomanip>
#include <limits>
#include <numeric>
#include <optional>
#include <sstream>
#include <typeinfo>

#include "clock_seam.h"
#include "common/command_line.h"
#include "nodara_core/core_options.h"
#include "net/ludra_invoke.h"
#include "net/ludra_traffic.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_protocol/sync_state.h"

namespace nodara {
namespace {

// The samples behind the average block size: one per object response.
constexpr std::size_t AVG_BUFFER_SAMPLES = 10;
// The average block size before any sample, and its floor.
constexpr double DEFAULT_BLOCK_SIZE = 500;
// The outgoing limit of a zone whose limit the node never set.
constexpr unsigned DEFAULT_MAX_OUT_PEERS = 12;
// Room reserved for a notification body before it is written.
constexpr std::size_t NOTIFY_RESERVE = 262144;

// Decoded body to handler, for one notification type.
template <typename T, typename Handler>
int dispatch_notify(t_nodara_protocol_handler& handler, int command, lattis::span<const std::uint8_t> body,
                    nodara_connection_context& context, Handler handle) {
  const std::string category = lattis::ludra::command_category(command);
  lattis::serialization::portable_storage document;
  if (!document.load_from_binary(body, &lattis::net_utils::ludra_body_limits())) {
    lattis::ludra::on_ludra_traffic(context, /*initiated_by_us=*/false, /*sent=*/false, /*corrupt=*/true, body.size(),
                                    category);
    MCERROR("net", "Failed to load_from_binary in notify " << command);
    return -1;
  }
  typename T::request_t request{};
  if (!request.load(document)) {
    lattis::ludra::on_ludra_traffic(context, /*initiated_by_us=*/false, /*sent=*/false, /*corrupt=*/true, body.size(),
                                    category);
    MCERROR("net", "Failed to load in_struct in notify " << command);
    return -1;
  }
  lattis::ludra::on_ludra_traffic(context, /*initiated_by_us=*/false, /*sent=*/false, /*corrupt=*/false, body.size(),
                                  category);
  return (handler.*handle)(command, request, context);
}

// The result of the notification's handler; nothing for a command this
// handler does not know.
std::optional<std::int32_t> dispatch_known_notify(t_nodara_protocol_handler& handler, int command,
                                                  lattis::span<const std::uint8_t> body,
                                                  nodara_connection_context& context) {
  using self = t_nodara_protocol_handler;
  switch (command) {
    case NOTIFY_NEW_BLOCK::ID:
      return dispatch_notify<NOTIFY_NEW_BLOCK>(handler, command, body, context, &self::handle_notify_new_block);
    case NOTIFY_NEW_TRANSACTIONS::ID:
      return dispatch_notify<NOTIFY_NEW_TRANSACTIONS>(handler, command, body, context,
                                                      &self::handle_notify_new_transactions);
    case NOTIFY_REQUEST_GET_OBJECTS::ID:
      return dispatch_notify<NOTIFY_REQUEST_GET_OBJECTS>(handler, command, body, context,
                                                         &self::handle_request_get_objects);
    case NOTIFY_RESPONSE_GET_OBJECTS::ID:
      return dispatch_notify<NOTIFY_RESPONSE_GET_OBJECTS>(handler, command, body, context,
                                                          &self::handle_response_get_objects);
    case NOTIFY_REQUEST_CHAIN::ID:
      return dispatch_notify<NOTIFY_REQUEST_CHAIN>(handler, command, body, context, &self::handle_request_chain);
    case NOTIFY_RESPONSE_CHAIN_ENTRY::ID:
      return dispatch_notify<NOTIFY_RESPONSE_CHAIN_ENTRY>(handler, command, body, context,
                                                          &self::handle_response_chain_entry);
    case NOTIFY_NEW_WISPEN_BLOCK::ID:
      return dispatch_notify<NOTIFY_NEW_WISPEN_BLOCK>(handler, command, body, context,
                                                      &self::handle_notify_new_wispen_block);
    case NOTIFY_REQUEST_WISPEN_MISSING_TX::ID:
      return dispatch_notify<NOTIFY_REQUEST_WISPEN_MISSING_TX>(handler, command, body, context,
                                                               &self::handle_request_wispen_missing_tx);
    case NOTIFY_GET_TXPOOL_COMPLEMENT::ID:
      return dispatch_notify<NOTIFY_GET_TXPOOL_COMPLEMENT>(handler, command, body, context,
                                                           &self::handle_notify_get_txpool_complement);
    default:
      return std::nullopt;
  }
}

}  // namespace

t_nodara_protocol_handler::t_nodara_protocol_handler(core& chain_core, endpoint* p2p, bool offline)
    : m_core(chain_core),
      m_p2p(p2p ? p2p : &m_p2p_stub),
      m_synchronized(offline),
      m_sync_timer(/*paused=*/true),
      m_add_timer(/*paused=*/true) {}

bool t_nodara_protocol_handler::init(const boost::program_options::variables_map& vm) {
  reset_sync_run_counters();
  if (vm.count(arg_block_download_max_size.name))
    m_block_download_max_size = command_line::get_arg(vm, arg_block_download_max_size);
  if (vm.count(arg_sync_pruned_blocks.name)) m_sync_pruned_blocks = command_line::get_arg(vm, arg_sync_pruned_blocks);
  return true;
}

void t_nodara_protocol_handler::reset_sync_run_counters() {
  m_sync_timer.pause();
  m_sync_timer.reset();
  reset_download_statistics();
}

void t_nodara_protocol_handler::reset_download_statistics() {
  m_add_timer.pause();
  m_add_timer.reset();
  m_last_add_end_ticks = 0;
  m_spans_downloaded = 0;
  m_old_spans_downloaded = 0;
  m_bad_spans_downloaded = 0;
  m_chain_bytes_downloaded = 0;
  m_object_bytes_downloaded = 0;
}

void t_nodara_protocol_handler::set_p2p_endpoint(endpoint* p2p) { m_p2p = p2p ? p2p : &m_p2p_stub; }

void t_nodara_protocol_handler::stop() {
  m_stopping = true;
  m_core.stop();
}

bool t_nodara_protocol_handler::is_busy_syncing() {
  if (!m_sync_lock.try_lock()) return true;
  m_sync_lock.unlock();
  return false;
}

double t_nodara_protocol_handler::get_avg_block_size() {
  lattis::scoped_lock lock(m_avg_buffer_lock);
  if (m_avg_buffer.empty()) {
    MCWARNING("net.nd", "m_avg_buffer.size() == 0");
    return DEFAULT_BLOCK_SIZE;
  }
  const double sum = std::accumulate(m_avg_buffer.begin(), m_avg_buffer.end(), 0.0);
  return sum / static_cast<double>(m_avg_buffer.size());
}

double t_nodara_protocol_handler::estimate_block_size() {
  try {
    const double average = get_avg_block_size();
    return average > DEFAULT_BLOCK_SIZE ? average : DEFAULT_BLOCK_SIZE;
  } catch (...) {
    return DEFAULT_BLOCK_SIZE;
  }
}

void t_nodara_protocol_handler::record_response_size(std::size_t size) {
  lattis::scoped_lock lock(m_avg_buffer_lock);
  m_avg_buffer.push_back(size);
  while (m_avg_buffer.size() > AVG_BUFFER_SAMPLES) m_avg_buffer.pop_front();
}

void t_nodara_protocol_handler::set_max_out_peers(lattis::net_utils::zone zone, std::int64_t limit) {
  lattis::scoped_lock lock(m_max_out_peers_lock);
  m_max_out_peers[zone] = static_cast<unsigned>(limit < 0 ? 0 : limit);
}

unsigned t_nodara_protocol_handler::get_max_out_peers(lattis::net_utils::zone zone) const {
  {
    lattis::scoped_lock lock(m_max_out_peers_lock);
    const auto it = m_max_out_peers.find(zone);
    if (it != m_max_out_peers.end()) return it->second;
  }
  MCWARNING("nd.block_queue", lattis::net_utils::zone_to_string(zone) << " max out peers not set, using default");
  return DEFAULT_MAX_OUT_PEERS;
}

template <typename T>
bool t_nodara_protocol_handler::post_notify(typename T::request_t& arg, connection_context& context) {
  MCDEBUG("nd.block_queue", "[" << lattis::net_utils::print_connection_context_short(context) << "] post "
                                << typeid(T).name() << " -->");
  lattis::ludra::message_writer writer(NOTIFY_RESERVE);
  lattis::serialization::portable_storage document;
  arg.store(document);
  if (!document.store_to_binary(writer.buffer)) return false;
  return m_p2p.load()->invoke_notify_to_peer(T::ID, std::move(writer), context);
}

template bool t_nodara_protocol_handler::post_notify<NOTIFY_REQUEST_GET_OBJECTS>(
    NOTIFY_REQUEST_GET_OBJECTS::request_t&, connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_RESPONSE_GET_OBJECTS>(
    NOTIFY_RESPONSE_GET_OBJECTS::request_t&, connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_REQUEST_CHAIN>(NOTIFY_REQUEST_CHAIN::request_t&,
                                                                          connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_RESPONSE_CHAIN_ENTRY>(
    NOTIFY_RESPONSE_CHAIN_ENTRY::request_t&, connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_NEW_TRANSACTIONS>(NOTIFY_NEW_TRANSACTIONS::request_t&,
                                                                             connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_NEW_WISPEN_BLOCK>(NOTIFY_NEW_WISPEN_BLOCK::request_t&,
                                                                             connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_REQUEST_WISPEN_MISSING_TX>(
    NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t&, connection_context&);
template bool t_nodara_protocol_handler::post_notify<NOTIFY_GET_TXPOOL_COMPLEMENT>(
    NOTIFY_GET_TXPOOL_COMPLEMENT::request_t&, connection_context&);

void t_nodara_protocol_handler::request_callback(connection_context& context) {
  MCDEBUG("net.nd", context << "requesting callback");
  ++context.m_callback_request_count;
  m_p2p.load()->request_callback(context);
}

void t_nodara_protocol_handler::log_peer_state(const connection_context& context, const std::string& event) const {
  MCINFO("net.nd", context << peer_state_text(context.m_pruning_seed, event,
                                              static_cast<connection_state>(context.m_state.load())));
}

bool t_nodara_protocol_handler::send_chain_request(connection_context& context, bool resume_from_peer_block) {
  if (!peer_keeps_next_blocks(context)) {
    MCDEBUG("net.nd", context << "Not asking for the chain: the peer (pruning seed " << std::hex
                              << context.m_pruning_seed.load() << std::dec << ") does not keep block "
                              << m_core.get_current_blockchain_height() << " in a form this node takes");
    context.set_state_normal();
    return true;
  }
  NOTIFY_REQUEST_CHAIN::request_t r{};
  m_core.get_short_chain_history(r.block_ids, context.m_expected_height);
  if (r.block_ids.empty()) {
    MCERROR_LIMITED("net.nd.state", "Short chain history is empty");
    return false;
  }
  if (resume_from_peer_block && context.m_last_peer_block_hash != crypto::null_hash &&
      context.m_last_peer_block_hash != r.block_ids.front()) {
    // The peer's chain is known beyond ours: resume from its last block,
    // whatever height that is at.
    context.m_expected_height = std::numeric_limits<std::uint64_t>::max();
    r.block_ids.push_front(context.m_last_peer_block_hash);
  }
  r.prune = m_sync_pruned_blocks;
  context.set_request_time(lattis::steady_now());
  context.m_expected_response = NOTIFY_RESPONSE_CHAIN_ENTRY::ID;
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_REQUEST_CHAIN: m_block_ids.size()=" << r.block_ids.size());
  post_notify<NOTIFY_REQUEST_CHAIN>(r, context);
  log_peer_state(context, "requesting chain");
  return true;
}

bool t_nodara_protocol_handler::on_callback(connection_context& context) {
  MCDEBUG("net.nd", context << "callback fired");
  const std::int32_t pending = context.m_callback_request_count.load();
  if (pending <= 0) {
    MCERROR("net.nd", "[" << lattis::net_utils::print_connection_context_short(context) << "]"
                          << "false callback fired, but context.m_callback_request_count=" << pending);
    return false;
  }
  --context.m_callback_request_count;

  const time_point now = lattis::steady_now();
  if (context.m_idle_peer_flag.exchange(false) && context.m_state == connection_context::state_synchronizing &&
      is_idle_request(context, now)) {
    const bool awaiting = context.m_expected_response != 0;
    const std::int32_t score_before = context.m_score--;
    if (score_before < 0) {
      MCINFO("net.nd", context << "dropping idle peer with negative score");
      drop_connection_with_score(context, awaiting ? 5 : 1, /*flush_all_spans=*/false);
      return false;
    }
    const auto age = std::chrono::duration_cast<std::chrono::microseconds>(now - *context.request_time());
    MCINFO("net.nd", context << " kicking idle peer, last update " << (static_cast<double>(age.count()) / 1e6)
                             << " seconds ago, expecting " << context.m_expected_response.load());
    context.clear_request_time();
    if (context.m_expected_response == NOTIFY_RESPONSE_GET_OBJECTS::ID)
      context.m_given_up_objects = std::move(context.m_requested_objects);
    context.m_expected_response = 0;
    context.m_expected_height = 0;
    context.m_requested_objects.clear();
    context.m_state = connection_context::state_standby;
  }

  if (context.m_new_stripe_flag.exchange(false) && context.m_state == connection_context::state_normal)
    context.m_state = connection_context::state_synchronizing;
  else if (context.m_state == connection_context::state_standby) {
    context.m_state = connection_context::state_synchronizing;
    try_add_next_blocks(context);
    return true;
  }

  // A chain request goes out unless an answer of this peer is awaited. The
  // request time alone does not tell: serving the peer's own download stamps
  // it too, and a peer we synced once would then never be asked again.
  if (context.m_state == connection_context::state_synchronizing && context.m_expected_response == 0) {
    context.m_needed_objects.clear();
    send_chain_request(context, /*resume_from_peer_block=*/false);
  }
  return true;
}

void t_nodara_protocol_handler::on_connection_close(connection_context& context) {
  // A stopping node's last connections go while its parts are taken down,
  // the core's store among them: the target is not lowered, nor the core
  // asked anything.
  if (!m_stopping) {
    std::uint64_t target = 0;
    m_p2p.load()->for_each_connection([&](connection_context& other, nodetool::peerid_type, std::uint32_t) {
      if (other.m_state > connection_context::state_before_handshake &&
          other.m_connection_id != context.m_connection_id)
        target = std::max<std::uint64_t>(target, other.m_remote_blockchain_height);
      return true;
    });
    const std::uint64_t previous_target = m_core.get_target_blockchain_height();
    if (target < previous_target) {
      MCINFO("net.nd", "Target height decreasing from " << previous_target << " to " << target);
      m_core.set_target_blockchain_height(target);
      if (target < m_core.get_current_blockchain_height() + 5) m_core.safesyncmode(true);
      if (target == 0 && context.m_state > connection_context::state_before_handshake) {
        MCWARNING_LIMITED("global", "kavreld is now disconnected from the network");
        m_ask_for_txpool_complement = true;
      }
    }
    on_peer_ahead_gone(context);
  }
  m_block_queue.flush_connection_spans(context.m_connection_id, /*all=*/false);
  m_clock_wait.forget(context.m_connection_id);
  m_peer_clocks.forget(context.m_connection_id);
  log_peer_state(context, "closed");
}

std::string t_nodara_protocol_handler::get_peers_overview() const {
  const time_point now = lattis::steady_now();
  std::string overview;
  m_p2p.load()->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    std::optional<std::chrono::microseconds> age;
    if (const auto requested = context.request_time())
      age = std::chrono::duration_cast<std::chrono::microseconds>(now - *requested);
    overview += peer_overview_entry(context.m_pruning_seed, static_cast<connection_state>(context.m_state.load()),
                                    age);
    return true;
  });
  return overview;
}

std::list<connection_info> t_nodara_protocol_handler::get_connections() {
  std::list<connection_info> connections;
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  auto since = [now](std::time_t then) { return now > static_cast<std::uint64_t>(then) ? now - then : 0; };
  m_p2p.load()->for_each_connection([&](connection_context& c, nodetool::peerid_type peer_id, std::uint32_t flags) {
    connection_info info;
    info.incoming = c.m_is_income;
    info.address = c.m_remote_address.str();
    info.host = c.m_remote_address.host_str();
    const std::uint8_t type = c.m_remote_address.get_type_id();
    if (type == 1 || type == 2) {
      info.ip = info.host;
      info.port = std::to_string(c.m_remote_address.port());
    }
    info.rpc_port = c.m_rpc_port;
    info.rpc_credits_per_hash = c.m_rpc_credits_per_hash;
    std::ostringstream id;
    id << std::hex << std::setw(16) << std::setfill('0') << peer_id;
    info.peer_id = id.str();
    info.support_flags = flags;
    const lattis::net_utils::connection_traffic traffic = c.traffic();
    info.recv_count = traffic.recv_cnt;
    info.send_count = traffic.send_cnt;
    info.recv_idle_time = since(std::max(c.m_started, traffic.last_recv));
    info.send_idle_time = since(std::max(c.m_started, traffic.last_send));
    info.state = connection_state_name(c.m_state.load());
    info.live_time = since(c.m_started);
    info.localhost = c.m_remote_address.is_loopback();
    info.local_ip = c.m_remote_address.is_local();
    if (info.live_time > 0) {
      info.avg_download = traffic.recv_cnt / info.live_time / 1024;
      info.avg_upload = traffic.send_cnt / info.live_time / 1024;
    }
    info.current_download = static_cast<std::uint64_t>(traffic.current_speed_down / 1024);
    info.current_upload = static_cast<std::uint64_t>(traffic.current_speed_up / 1024);
    info.connection_id = boost::uuids::to_string(c.m_connection_id);
    info.connection_id.erase(std::remove(info.connection_id.begin(), info.connection_id.end(), '-'),
                             info.connection_id.end());
    info.ssl = c.m_ssl;
    info.height = c.m_remote_blockchain_height;
    info.pruning_seed = c.m_pruning_seed;
    info.address_type = type;
    connections.push_back(std::move(info));
    return true;
  });
  return connections;
}

void t_nodara_protocol_handler::log_connections() {
  std::ostringstream table;
  table << std::left << std::fixed << std::setprecision(1);
  table << std::setw(30) << "Remote Host" << std::setw(20) << "Peer id" << std::setw(20) << "Support Flags"
        << std::setw(30) << "Recv/Sent (inactive,sec)" << std::setw(25) << "State" << std::setw(20)
        << "Livetime(sec)" << std::setw(12) << "Down (kB/s)" << std::setw(14) << "Down(now)" << std::setw(10)
        << "Up (kB/s)" << std::setw(13) << "Up(now)" << "\n";
  double down_sum = 0, down_now_sum = 0, up_sum = 0, up_now_sum = 0;
  for (const connection_info& info : get_connections()) {
    const double avg_down = static_cast<double>(info.avg_download);
    const double avg_up = static_cast<double>(info.avg_upload);
    if (info.live_time > 1) {
      down_sum += avg_down;
      up_sum += avg_up;
    }
    down_now_sum += static_cast<double>(info.current_download);
    up_now_sum += static_cast<double>(info.current_upload);
    std::ostringstream traffic;
    traffic << info.recv_count << "(" << info.recv_idle_time << ")/" << info.send_count << "(" << info.send_idle_time
            << ")";
    std::ostringstream flags;
    flags << std::hex << info.support_flags;
    table << std::setw(30) << ((info.incoming ? " [INC]" : "[OUT]") + info.address) << std::setw(20) << info.peer_id
          << std::setw(20) << flags.str() << std::setw(30) << traffic.str() << std::setw(25) << info.state
          << std::setw(20) << info.live_time << std::setw(12) << avg_down << std::setw(14)
          << static_cast<double>(info.current_download) << std::setw(10) << avg_up << std::setw(13)
          << static_cast<double>(info.current_upload) << (info.local_ip ? "[LAN]" : "")
          << (info.localhost ? "[LOCALHOST]" : "") << "\n";
  }
  table << std::setw(125) << " " << std::setw(12) << down_sum << std::setw(14) << down_now_sum << std::setw(10)
        << up_sum << std::setw(13) << up_now_sum << "\n";
  MCWARNING("net.nd", "Connections: \n" << table.str());
}

nodetool::command_outcome t_nodara_protocol_handler::handle_invoke_map(bool is_notify, int command,
                                                                       lattis::span<const std::uint8_t> body,
                                                                       lattis::byte_stream&,
                                                                       connection_context& context) {
  // Known before the notification's handler runs: one that throws was still
  // handled here.
  bool handled = false;
  try {
    // The notifications of this handler never come as invokes.
    if (is_notify) {
      handled = true;
      if (const std::optional<std::int32_t> result = dispatch_known_notify(*this, command, body, context))
        return {handled, *result};
      handled = false;
    }
    MCERROR("nd.block_queue", "Unknown command:" << command);
    lattis::ludra::on_ludra_traffic(context, /*initiated_by_us=*/false, /*sent=*/false, /*corrupt=*/true, body.size(),
                                    "invalid-command");
    return {handled, is_notify ? 0 : -6};
  } catch (const std::exception& e) {
    MCERROR("nd.block_queue", "Error in handle_invoke_map: " << e.what());
    return {handled, -4};
  }
}

}  // namespace nodara
