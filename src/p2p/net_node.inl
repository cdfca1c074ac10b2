// The peer-to-peer node's operations; included by net_node_impl.h only.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>
#include <boost/filesystem.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "clock_seam.h"
#include "common/network_type.h"
#include "connection_basic.h"
#include "crypto/random.h"
#include "escape_for_log.h"
#include "ludra_invoke.h"
#include "ludra_traffic.h"
#include "misc_log_ex.h"
#include "net/parse.h"
#include "nodara_basic/network_config.h"
#include "nodara_core/core_options.h"
#include "p2p/anonymity_options.h"
#include "p2p/p2p_answer_writer.h"
#include "p2p/net_node_options.h"
#include "p2p/peer_address_resolve.h"
#include "p2p/peerlist_exchange.h"
#include "p2p/peerlist_print.h"
#include "p2p/socks_connect.h"
#include "portable_storage.h"
#include "string_tools.h"

namespace nodetool {

namespace node_detail {

constexpr const char* P2P_NET_DATA_FILENAME = "p2pstate.bin";
constexpr std::uint64_t P2P_DEFAULT_INVOKE_TIMEOUT = 120000;         // ms, any request
constexpr std::uint64_t P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT = 5000;  // ms
constexpr std::chrono::milliseconds HANDSHAKE_STOP_CHECK_PERIOD{100};
constexpr std::time_t P2P_FAILED_ADDR_FORGET_SECONDS = 3600;
constexpr std::uint64_t PEER_SYNC_INTERVAL_US = 60000000;
constexpr std::uint64_t PEERLIST_STORE_INTERVAL_US = 1800000000;
constexpr std::uint64_t CONNECTIONS_MAKER_INTERVAL_US = 1000000;
constexpr std::uint64_t GRAY_HOUSEKEEPING_INTERVAL_US = 60000000;
constexpr std::uint64_t INCOMING_CHECK_INTERVAL_US = 3600000000;
constexpr std::uint64_t DNS_BLOCKLIST_INTERVAL_US = 7000000000;
constexpr std::size_t WORKER_STACK_SIZE = 5 * 1024 * 1024;

// Logs what was caught, standard or not; called inside a catch block.
inline void log_exception_at(const char* location) {
  try {
    throw;
  } catch (const std::exception& e) {
    MCERROR("net.p2p", "Exception at [" << location << "], what=" << e.what());
  } catch (...) {
    MCERROR("net.p2p", "Exception at [" << location << "], generic exception \"...\"");
  }
}

// The host of an IPv4 or IPv6 address with another port; empty otherwise.
inline lattis::net_utils::network_address with_port(const lattis::net_utils::network_address& address,
                                                    std::uint16_t port) {
  using namespace lattis::net_utils;
  if (address.get_type_id() == ipv4_network_address::get_type_id())
    return ipv4_network_address(address.as<ipv4_network_address>().ip(), port);
  if (address.get_type_id() == ipv6_network_address::get_type_id())
    return ipv6_network_address(address.as<ipv6_network_address>().ip(), port);
  return {};
}

}  // namespace node_detail

template <typename P>
node_server<P>::node_server(P& payload_handler) : m_payload_handler(payload_handler), m_bans(*this) {
  m_peer_sync_job.interval_us = node_detail::PEER_SYNC_INTERVAL_US;
  m_peerlist_store_job.interval_us = node_detail::PEERLIST_STORE_INTERVAL_US;
  m_peerlist_store_job.last_run_us = static_cast<std::uint64_t>(lattis::wall_us());
  m_connections_maker_job.interval_us = node_detail::CONNECTIONS_MAKER_INTERVAL_US;
  m_gray_housekeeping_job.interval_us = node_detail::GRAY_HOUSEKEEPING_INTERVAL_US;
  m_incoming_check_job.interval_us = node_detail::INCOMING_CHECK_INTERVAL_US;
  // The first check comes an hour after start: a node just started has had
  // no time to be found.
  m_incoming_check_job.last_run_us = static_cast<std::uint64_t>(lattis::wall_us());
  m_dns_blocklist_job.interval_us = node_detail::DNS_BLOCKLIST_INTERVAL_US;
}

template <typename P>
node_server<P>::~node_server() {
  // A monitor thread still running reads the zones; it must end before they go.
  kill();
  // A connection made after the event loops ended still waits for its answer.
  abandon_pending_invokes();
  m_zones_going = true;
  for (auto it = m_network_zones.begin(); it != m_network_zones.end();) {
    if (it->first == zone::public_)
      ++it;
    else
      it = m_network_zones.erase(it);
  }
  m_network_zones.clear();
}

template <typename P>
typename node_server<P>::network_zone& node_server<P>::obtain_zone(zone z) {
  auto found = m_network_zones.find(z);
  if (found != m_network_zones.end()) return *found->second;
  if (z != zone::public_) {
    network_zone& pub = obtain_zone(zone::public_);
    return *m_network_zones.emplace(z, std::make_unique<network_zone>(pub.m_net_server.get_io_context()))
                .first->second;
  }
  return *m_network_zones.emplace(z, std::make_unique<network_zone>()).first->second;
}

template <typename P>
std::vector<lattis::net_utils::zone> node_server<P>::zones() {
  std::vector<zone> out;
  for (const auto& z : m_network_zones) out.push_back(z.first);
  return out;
}

template <typename P>
void node_server<P>::foreach_connection(zone z, const std::function<bool(const i_ban_zones::connection&)>& f) {
  zone_of(z).m_net_server.get_config().foreach_connection([&f](p2p_connection_context& cntxt) {
    return f(i_ban_zones::connection{cntxt.m_connection_id, cntxt.m_remote_address, cntxt.m_is_income});
  });
}

// ---- options and start-up ----

template <typename P>
bool node_server<P>::handle_command_line(const boost::program_options::variables_map& vm) {
  namespace cl = command_line;
  const bool testnet = cl::get_arg(vm, nodara::arg_testnet_on);
  const bool stagenet = cl::get_arg(vm, nodara::arg_stagenet_on);
  const bool regtest = cl::get_arg(vm, nodara::arg_regtest_on);
  m_nettype = testnet ? 1 : stagenet ? 2 : regtest ? 3 : 0;

  network_zone& pub = obtain_zone(zone::public_);
  pub.m_can_connect = true;
  pub.m_bind_ip = cl::get_arg(vm, arg_p2p_bind_ip);
  pub.m_bind_ipv6_address = cl::get_arg(vm, arg_p2p_bind_ipv6_address);
  pub.m_bind_port = cl::get_arg(vm, arg_p2p_bind_port);
  pub.m_bind_port_ipv6 = cl::get_arg(vm, arg_p2p_bind_port_ipv6);
  pub.m_can_pingback = true;
  m_external_port = cl::get_arg(vm, arg_p2p_external_port);
  m_allow_local_ip = cl::get_arg(vm, arg_p2p_allow_local_ip);
  if (!cl::is_arg_defaulted(vm, arg_igd))
    MCWARNING("net.p2p", "UPnP port mapping support was removed. The --igd option is currently non-functional.");
  m_offline = cl::get_arg(vm, nodara::arg_offline);
  m_use_ipv6 = cl::get_arg(vm, arg_p2p_use_ipv6);
  m_require_ipv4 = !cl::get_arg(vm, arg_p2p_ignore_ipv4);

  const std::uint16_t default_port = nodara::get_config(static_cast<nodara::network_type>(m_nettype)).p2p_default_port;
  const auto add_peer = [this](const network_address& address) {
    peerlist_entry pe{};
    pe.id = crypto::rand<peerid_type>();
    pe.adr = address;
    m_command_line_peers.push_back(std::move(pe));
  };
  for (const std::string& text : cl::get_arg(vm, arg_p2p_add_peer)) {
    const auto parsed = net::parse_network_address(text, default_port);
    if (parsed) {
      obtain_zone(parsed->get_zone());
      add_peer(*parsed);
      continue;
    }
    if (!parsed.matches(net::error::unsupported_address)) {
      MCERROR("net.p2p", "Bad address (\"" << lattis::escape_for_log(text) << "\"): " << parsed.error().message());
      return false;
    }
    std::vector<network_address> resolved;
    if (!append_net_address(resolved, text, default_port)) {
      MCERROR("net.p2p", "Failed to parse or resolve address from string: " << lattis::escape_for_log(text));
      return false;
    }
    for (const network_address& address : resolved) add_peer(address);
  }
  if (!parse_peers_and_add_to_container(cl::get_arg(vm, arg_p2p_add_exclusive_node), m_exclusive_peers) ||
      !parse_peers_and_add_to_container(cl::get_arg(vm, arg_p2p_add_priority_node), m_priority_peers))
    return false;
  {
    std::unique_lock<std::shared_mutex> lock(pub.m_seed_nodes_lock);
    if (!parse_peers_and_add_to_container(cl::get_arg(vm, arg_p2p_seed_node), pub.m_seed_nodes)) return false;
  }
  if (!cl::is_arg_defaulted(vm, arg_ban_list) && !apply_ban_list(cl::get_arg(vm, arg_ban_list))) return false;

  if (cl::get_arg(vm, arg_p2p_hide_my_port)) m_hide_my_port = true;
  m_enable_dns_blocklist = cl::get_arg(vm, arg_enable_dns_blocklist);
  if (cl::get_arg(vm, arg_no_sync)) m_payload_handler.set_no_sync(true);

  const std::int64_t out_peers = cl::get_arg(vm, arg_out_peers);
  const std::int64_t in_peers = cl::get_arg(vm, arg_in_peers);
  const int tos = cl::get_arg(vm, arg_tos_flag);
  const std::int64_t up = cl::get_arg(vm, arg_limit_rate_up);
  const std::int64_t down = cl::get_arg(vm, arg_limit_rate_down);
  const std::int64_t both = cl::get_arg(vm, arg_limit_rate);
  // -1 selects the default; every other value is passed on as it is, a count
  // as its low 32 bits and a rate as an unsigned 64-bit number (so a value
  // below -1 is a limit too high to matter).
  pub.m_config.max_out_connections =
      out_peers == -1 ? P2P_DEFAULT_CONNECTIONS_COUNT : static_cast<std::uint32_t>(out_peers);
  m_payload_handler.set_max_out_peers(zone::public_, pub.m_config.max_out_connections);
  pub.m_config.max_in_connections = static_cast<std::uint32_t>(in_peers);

  if (tos != -1) {
    lattis::net_utils::connection_basic::set_tos_value(tos);
    MCDEBUG("net.p2p", "Set ToS flag  " << tos);
  }
  const bool limit_up_set = up != -1 && up != P2P_DEFAULT_LIMIT_RATE_UP;
  const bool limit_down_set = down != -1 && down != P2P_DEFAULT_LIMIT_RATE_DOWN;
  const auto set_up = [](std::int64_t limit) {
    lattis::net_utils::connection_basic::set_rate_up_limit(static_cast<std::uint64_t>(limit));
    MCINFO("net.p2p", "Set limit-up to " << limit << " kB/s");
  };
  const auto set_down = [](std::int64_t limit) {
    lattis::net_utils::connection_basic::set_rate_down_limit(static_cast<std::uint64_t>(limit));
    MCINFO("net.p2p", "Set limit-down to " << limit << " kB/s");
  };
  set_up(up == -1 ? P2P_DEFAULT_LIMIT_RATE_UP : up);
  set_down(down == -1 ? P2P_DEFAULT_LIMIT_RATE_DOWN : down);
  if (!limit_up_set) set_up(both == -1 ? P2P_DEFAULT_LIMIT_RATE_UP : both);
  if (!limit_down_set) set_down(both == -1 ? P2P_DEFAULT_LIMIT_RATE_DOWN : both);

  if (!apply_tx_proxies(vm)) return false;
  for (const auto& z : m_network_zones) {
    if (!z.second->m_can_connect) {
      MCERROR("net.p2p", "Set outgoing peer for " << lattis::net_utils::zone_to_string(z.first)
                                                  << " but did not set --tx-proxy");
      return false;
    }
  }
  if (!apply_anonymous_inbounds(vm)) return false;
  m_bans.set_max_connections_per_ip(cl::get_arg(vm, arg_max_connections_per_ip));
  return true;
}

template <typename P>
bool node_server<P>::apply_tx_proxies(const boost::program_options::variables_map& vm) {
  const auto proxies = get_proxies(vm);
  if (!proxies) return false;
  for (const proxy& p : *proxies) {
    network_zone& z = obtain_zone(p.zone);
    if (z.m_can_connect) {
      MCERROR("net.p2p", "Listed --" << arg_tx_proxy.name << " twice with " << lattis::net_utils::zone_to_string(p.zone));
      return false;
    }
    z.m_can_connect = true;
    z.m_proxy_address = p.address;
    z.m_noise = p.noise;
    // The protocol handler gets the same 12 as the zone when no maximum was
    // given: -1 read as an unsigned limit would mean no limit at all.
    const std::uint32_t max_out =
        p.max_connections == -1 ? P2P_DEFAULT_CONNECTIONS_COUNT : static_cast<std::uint32_t>(p.max_connections);
    z.m_config.max_out_connections = max_out;
    m_payload_handler.set_max_out_peers(p.zone, max_out);
  }
  return true;
}

template <typename P>
bool node_server<P>::apply_anonymous_inbounds(const boost::program_options::variables_map& vm) {
  const auto inbounds = get_anonymous_inbounds(vm);
  if (!inbounds) return false;
  const bool public_only = m_network_zones.size() < 2;
  for (const anonymous_inbound& in : *inbounds) {
    const zone zn = in.service_address.get_zone();
    network_zone& z = obtain_zone(zn);
    if (!z.m_bind_ip.empty()) {
      MCERROR("net.p2p", "Listed --" << arg_anonymous_inbound.name << " twice with "
                                     << lattis::net_utils::zone_to_string(zn) << " network");
      return false;
    }
    if (public_only && !z.m_can_connect) {
      MCERROR("net.p2p", "Listed --" << arg_anonymous_inbound.name << " without listing any --" << arg_tx_proxy.name
                                     << ". The latter is necessary for sending local txes over anonymity networks");
      return false;
    }
    z.m_bind_ip = in.bind_ip;
    z.m_bind_port = in.bind_port;
    // Peers that come in through the hidden service have no address of
    // their own; they are all known by the zone's placeholder.
    z.m_net_server.set_fixed_remote_address(in.unknown_remote);
    z.m_our_address = in.service_address;
    z.m_config.max_in_connections = static_cast<std::uint32_t>(in.max_connections);
  }
  return true;
}

template <typename P>
bool node_server<P>::apply_proxy(const std::string& proxy, bool proxy_allow_dns_leaks) {
  if (proxy.empty()) return true;
  const auto endpoint = net::socks::parse_proxy_endpoint(proxy);
  if (!endpoint) {
    MCERROR("net.p2p", "Failed to parse proxy: " << lattis::escape_for_log(proxy, 256) << " - "
                                                 << endpoint.error().message());
    return false;
  }
  network_zone& pub = obtain_zone(zone::public_);
  pub.m_can_connect = true;
  pub.m_proxy_address = *endpoint;
  // A peer behind the proxy cannot be reached back, and a ping would leave
  // outside it.
  pub.m_can_pingback = false;
  // Name look-ups bypass the proxy and would show who runs this node.
  m_enable_dns_seed_nodes = m_enable_dns_seed_nodes && proxy_allow_dns_leaks;
  m_enable_dns_blocklist = m_enable_dns_blocklist && proxy_allow_dns_leaks;
  return true;
}

template <typename P>
bool node_server<P>::apply_ban_list(const std::string& path) {
  boost::system::error_code ec;
  if (!boost::filesystem::exists(path, ec) || ec)
    throw std::runtime_error("Can't find ban list file " + path + " - " + ec.message());
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    constexpr std::uint64_t MAX_BAN_LIST_BYTES = 1000000000;
    const auto size = boost::filesystem::file_size(path, ec);
    if (!in || ec || size > MAX_BAN_LIST_BYTES) throw std::runtime_error("Failed to read ban list file " + path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Failed to read ban list file " + path);
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    boost::algorithm::trim(line);
    if (line.empty()) continue;
    const auto subnet = net::parse_ipv4_subnet(line, false);
    if (subnet) {
      block_subnet(*subnet, std::numeric_limits<std::time_t>::max());
      continue;
    }
    const auto address = net::parse_network_address(line, 0);
    if (address) {
      block_host(*address, std::numeric_limits<std::time_t>::max(), false);
      continue;
    }
    MCERROR("net.p2p", "Invalid IP address or IPv4 subnet: " << lattis::escape_for_log(line, 256));
  }
  return true;
}

// The public zone and each proxied zone relay transactions through their
// own notify, on the zone's event loop and connection map; a zone that only
// accepts hidden-service connections relays nothing. Noisy zones share one
// noise packet of NOISE_PACKET_SIZE bytes, built once.
template <typename P>
void node_server<P>::attach_relays(bool pad_transactions) {
  constexpr std::size_t NOISE_PACKET_SIZE = 3072;
  lattis::byte_slice noise_packet;
  for (auto& entry : m_network_zones) {
    network_zone& z = *entry.second;
    if (entry.first != zone::public_ && !z.m_proxy_address) continue;
    lattis::byte_slice noise;
    if (z.m_noise) {
      if (noise_packet.empty()) noise_packet = lattis::ludra::compose_noise_packet(NOISE_PACKET_SIZE);
      noise = noise_packet.clone();
    }
    auto connections = std::make_shared<zone_connections<config_type>>(z.m_net_server.get_config_shared());
    nodara::ludra::notify relay(z.m_net_server.get_io_context(), std::move(connections), std::move(noise), entry.first,
                                pad_transactions, m_payload_handler.get_core_events());
    z.m_notifier = std::make_shared<notify_zone_relay>(std::move(relay));
  }
}

template <typename P>
bool node_server<P>::init(const boost::program_options::variables_map& vm, const std::string& proxy,
                          bool proxy_allow_dns_leaks) {
  if (!handle_command_line(vm)) {
    MCERROR("net.p2p", "Failed to handle command line");
    return false;
  }
  if (!apply_proxy(proxy, proxy_allow_dns_leaks)) return false;
  const auto& config = nodara::get_config(static_cast<nodara::network_type>(m_nettype));
  m_network_id = config.network_id;

  m_state_folder = command_line::get_arg(vm, nodara::arg_data_dir);
  network_zone& pub = zone_of(zone::public_);
  if (m_nettype != 3 && pub.m_bind_port != std::to_string(config.p2p_default_port))
    m_state_folder += "/" + pub.m_bind_port;

  if (!init_config()) {
    MCERROR("net.p2p", "Failed to init config.");
    return false;
  }
  for (auto& z : m_network_zones) {
    if (!z.second->m_peerlist.init(m_peerlist_storage.take_zone(z.first), m_allow_local_ip)) {
      MCERROR("net.p2p", "Failed to init peerlist.");
      return false;
    }
  }
  for (const peerlist_entry& pe : m_command_line_peers) zone_of(pe.adr.get_zone()).m_peerlist.append_with_peer_white(pe, false);
  attach_relays(command_line::get_arg(vm, arg_pad_transactions));
  pub.m_net_server.set_threads_prefix("P2P");
  if (m_offline) return true;
  return bind_zones();
}

template <typename P>
bool node_server<P>::init_config() {
  try {
    auto stored = peerlist_storage::open(m_state_folder + "/" + node_detail::P2P_NET_DATA_FILENAME);
    if (stored) m_peerlist_storage = std::move(*stored);
    network_zone& pub = obtain_zone(zone::public_);
    pub.m_config.m_support_flags = P2P_SUPPORT_FLAGS;
    pub.m_config.m_peer_id = crypto::rand<peerid_type>();
    return true;
  } catch (...) {
    node_detail::log_exception_at("node_server::init_config");
    return false;
  }
}

template <typename P>
bool node_server<P>::bind_zones() {
  for (auto& entry : m_network_zones) {
    network_zone& z = *entry.second;
    config_type& config = z.m_net_server.get_config();
    config.install_commands_handler(this);
    config.invoke_timeout_ms = node_detail::P2P_DEFAULT_INVOKE_TIMEOUT;
    if (z.m_bind_ip.empty()) continue;
    z.m_net_server.set_connection_filter(this);
    z.m_net_server.set_connection_limit(this);
    MCINFO("net.p2p", "Binding (IPv4) on " << z.m_bind_ip << ":" << z.m_bind_port);
    std::string ipv6_address;
    std::string ipv6_port;
    if (!z.m_bind_ipv6_address.empty() && m_use_ipv6) {
      ipv6_address = z.m_bind_ipv6_address;
      ipv6_port = z.m_bind_port_ipv6;
      MCINFO("net.p2p", "Binding (IPv6) on " << ipv6_address << ":" << ipv6_port);
    }
    if (!z.m_net_server.init_server(z.m_bind_port, z.m_bind_ip, ipv6_port, ipv6_address, m_use_ipv6,
                                    m_require_ipv4)) {
      MCERROR("net.p2p", "Failed to bind server");
      return false;
    }
  }
  network_zone& pub = zone_of(zone::public_);
  m_bound_port = pub.m_net_server.get_bound_port();
  MCLOG_GREEN(el::Level::Info, "net.p2p", "Net service bound (IPv4) to " << pub.m_bind_ip << ":" << m_bound_port);
  if (m_use_ipv6) {
    m_bound_port_ipv6 = pub.m_net_server.get_bound_port_ipv6();
    MCLOG_GREEN(el::Level::Info, "net.p2p",
                "Net service bound (IPv6) to " << pub.m_bind_ipv6_address << ":" << m_bound_port_ipv6);
  }
  if (m_external_port) MCDEBUG("net.p2p", "External port defined as " << m_external_port);
  return true;
}

template <typename P>
template <typename t_container>
bool node_server<P>::parse_peers_and_add_to_container(const std::vector<std::string>& texts,
                                                      t_container& container) {
  const std::uint16_t default_port = nodara::get_config(static_cast<nodara::network_type>(m_nettype)).p2p_default_port;
  for (const std::string& text : texts) {
    const auto parsed = net::parse_network_address(text, default_port);
    if (parsed) {
      obtain_zone(parsed->get_zone());
      container.push_back(*parsed);
      continue;
    }
    std::vector<network_address> resolved;
    if (!append_net_address(resolved, text, default_port)) {
      MCERROR("net.p2p", "Failed to parse or resolve address from string: " << lattis::escape_for_log(text));
      return false;
    }
    container.insert(container.end(), resolved.begin(), resolved.end());
  }
  return true;
}

// ---- run loop, stop, state file ----

template <typename P>
void node_server<P>::count_connections() {
  for (auto& entry : m_network_zones) {
    std::uint32_t in = 0;
    std::uint32_t out = 0;
    entry.second->m_net_server.get_config().foreach_connection([&](const p2p_connection_context& cntxt) {
      ++(cntxt.m_is_income ? in : out);
      return true;
    });
    entry.second->m_current_in_peers = in;
    entry.second->m_current_out_peers = out;
  }
}

template <typename P>
void node_server<P>::peers_monitor() {
  MCDEBUG("net.p2p", "Thread monitor number of peers - start");
  network_zone& pub = zone_of(zone::public_);
  while (!m_closing && !pub.m_net_server.is_stop_signal_sent()) {
    count_connections();
    std::unique_lock<std::mutex> lock(m_monitor_lock);
    m_monitor_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_closing.load(); });
  }
  MCDEBUG("net.p2p", "Thread monitor number of peers - done");
}

template <typename P>
bool node_server<P>::run() {
  if (m_peers_monitor_thread.joinable()) m_peers_monitor_thread.detach();
  network_zone& pub = zone_of(zone::public_);
  m_peers_monitor_thread = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "p2p-monitor");
    peers_monitor();
  });
  pub.m_net_server.add_idle_callback([this] { return run_timed_jobs(); }, 1000);
  pub.m_net_server.add_idle_callback([this] { return m_payload_handler.on_idle(); }, 1000);

  boost::thread::attributes attrs;
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  attrs.set_stack_size((node_detail::WORKER_STACK_SIZE + page - 1) / page * page);
  MCINFO("net.p2p", "Run net_service loop( " << m_thread_count << " threads)...");
  if (!pub.m_net_server.run_server(m_thread_count, true, attrs)) MCERROR("net.p2p", "Failed to run net tcp server!");
  MCINFO("net.p2p", "net_service loop stopped.");
  abandon_pending_invokes();
  return true;
}

template <typename P>
void node_server<P>::abandon_pending_invokes() {
  for (auto& z : m_network_zones) z.second->m_net_server.get_config().abandon_pending_invokes();
}

template <typename P>
bool node_server<P>::run_timed_jobs() {
  const auto run_job = [](timed_job& job, std::uint64_t interval, const auto& body) {
    if (!timed_job_due(job, static_cast<std::uint64_t>(lattis::wall_us()))) return;
    body();
    job.last_run_us = static_cast<std::uint64_t>(lattis::wall_us());
    job.interval_us = interval;
  };
  run_job(m_peer_sync_job, node_detail::PEER_SYNC_INTERVAL_US, [this] { peer_sync_idle_maker(); });
  if (!m_hold_connection_jobs) {
    run_job(m_connections_maker_job, node_detail::CONNECTIONS_MAKER_INTERVAL_US, [this] { connections_maker(); });
    run_job(m_gray_housekeeping_job, node_detail::GRAY_HOUSEKEEPING_INTERVAL_US,
            [this] { gray_peerlist_housekeeping(); });
  }
  run_job(m_peerlist_store_job, node_detail::PEERLIST_STORE_INTERVAL_US, [this] { store_config(); });
  run_job(m_incoming_check_job, node_detail::INCOMING_CHECK_INTERVAL_US, [this] { check_incoming_connections(); });
  run_job(m_dns_blocklist_job, node_detail::DNS_BLOCKLIST_INTERVAL_US, [this] { update_dns_blocklist(); });
  return true;
}

template <typename P>
bool node_server<P>::send_stop_signal() {
  if (m_stop_signal_sent.exchange(true)) {
    MCDEBUG("net.p2p", "[node] Stop signal already sent");
    return true;
  }
  {
    // Wakes the connection maker out of its pause.
    std::lock_guard<std::mutex> lock(m_monitor_lock);
  }
  m_monitor_wake.notify_all();
  MCDEBUG("net.p2p", "[node] stopping server payload handler");
  m_payload_handler.stop();
  MCDEBUG("net.p2p", "[node] marking net servers as stopping");
  for (auto& z : m_network_zones) z.second->m_net_server.mark_stop_signal_sent();
  MCDEBUG("net.p2p", "[node] closing connections");
  for (auto& z : m_network_zones) {
    z.second->m_net_server.close_server_connections();
    std::vector<boost::uuids::uuid> ids;
    config_type& config = z.second->m_net_server.get_config();
    config.foreach_connection([&ids](const p2p_connection_context& cntxt) {
      ids.push_back(cntxt.m_connection_id);
      return true;
    });
    for (const auto& id : ids) {
      MCDEBUG("net.p2p", "Closing connection " << id);
      config.close(id, true);
      MCDEBUG("net.p2p", "Closed connection " << id);
    }
  }
  MCDEBUG("net.p2p", "[node] stopping net server io_contexts");
  for (auto& z : m_network_zones) z.second->m_net_server.stop_io_context();
  MCDEBUG("net.p2p", "[node] Stop signal sent");
  return true;
}

template <typename P>
void node_server<P>::kill() {
  MCINFO("net", "Killing the net_node");
  {
    std::lock_guard<std::mutex> lock(m_monitor_lock);
    m_closing = true;
  }
  m_monitor_wake.notify_all();
  if (m_peers_monitor_thread.joinable()) m_peers_monitor_thread.join();
  MCINFO("net", "Joined extra background net_node threads");
}

template <typename P>
bool node_server<P>::deinit() {
  kill();
  return store_config();
}

template <typename P>
bool node_server<P>::store_config() {
  try {
    boost::system::error_code ec;
    boost::filesystem::create_directories(m_state_folder, ec);
    if (ec || !boost::filesystem::is_directory(m_state_folder, ec)) {
      MCWARNING("net.p2p", "Failed to create data directory \"" << m_state_folder);
      return false;
    }
    peerlist_types lists;
    for (auto& z : m_network_zones) z.second->m_peerlist.get_peerlist(lists);
    const std::string path = m_state_folder + "/" + node_detail::P2P_NET_DATA_FILENAME;
    if (!m_peerlist_storage.store(path, lists)) {
      MCWARNING("net.p2p", "Failed to save config to file " << path);
      return false;
    }
    return true;
  } catch (...) {
    node_detail::log_exception_at("node_server::store");
    return false;
  }
}

// ---- dispatch ----

template <typename P>
template <typename t_command, typename t_handler>
std::int32_t node_server<P>::invoke_adapter(int command, lattis::span<const std::uint8_t> body,
                                            lattis::byte_stream& response, p2p_connection_context& context,
                                            t_handler handler) {
  const std::string category = lattis::ludra::command_category(command);
  lattis::serialization::portable_storage document;
  if (!document.load_from_binary(body, &lattis::net_utils::ludra_body_limits())) {
    lattis::ludra::on_ludra_traffic(context, false, false, true, body.size(), category);
    MCERROR("net", "Failed to load_from_binary in command " << command);
    return -1;
  }
  typename t_command::request request{};
  if (!request.load(document)) {
    lattis::ludra::on_ludra_traffic(context, false, false, true, body.size(), category);
    MCERROR("net", "Failed to load in_struct in command " << command);
    return -1;
  }
  lattis::ludra::on_ludra_traffic(context, false, false, false, body.size(), category);
  typename t_command::response answer{};
  const int result = (this->*handler)(command, request, answer, context);
  if (!store_answer_binary(answer, response)) {
    MCERROR("net", "Failed to store_to_binary in command" << command);
    return -1;
  }
  return result;
}

template <typename P>
std::int32_t node_server<P>::handle_invoke_map(bool is_notify, int command, lattis::span<const std::uint8_t> body,
                                               lattis::byte_stream& response, p2p_connection_context& context,
                                               bool& handled) {
  try {
    if (is_filtered_command(context.m_remote_address, command)) return is_notify ? 0 : -6;
    if (!is_notify) {
      handled = true;
      switch (command) {
        case COMMAND_HANDSHAKE::ID:
          return invoke_adapter<COMMAND_HANDSHAKE>(command, body, response, context, &node_server::handle_handshake);
        case COMMAND_TIMED_SYNC::ID:
          return invoke_adapter<COMMAND_TIMED_SYNC>(command, body, response, context,
                                                    &node_server::handle_timed_sync);
        case COMMAND_PING::ID:
          return invoke_adapter<COMMAND_PING>(command, body, response, context, &node_server::handle_ping);
        case COMMAND_REQUEST_SUPPORT_FLAGS::ID:
          return invoke_adapter<COMMAND_REQUEST_SUPPORT_FLAGS>(command, body, response, context,
                                                               &node_server::handle_request_support_flags);
        default:
          handled = false;
          break;
      }
    }
    const std::int32_t result =
        m_payload_handler.handle_invoke_map(is_notify, command, body, response, context, handled);
    if (handled) return result;
    MCERROR("net", "Unknown command:" << command);
    lattis::ludra::on_ludra_traffic(context, false, false, true, body.size(), "invalid-command");
    return is_notify ? 0 : -6;
  } catch (const std::exception& e) {
    MCERROR("net", "Error in handle_invoke_map: " << e.what());
    return -4;
  }
}

template <typename P>
std::int32_t node_server<P>::handle_invoke(int command, lattis::span<const std::uint8_t> body,
                                           lattis::byte_stream& response, p2p_connection_context& context) {
  bool handled = false;
  return handle_invoke_map(false, command, body, response, context, handled);
}

template <typename P>
std::int32_t node_server<P>::handle_notify(int command, lattis::span<const std::uint8_t> body,
                                           p2p_connection_context& context) {
  bool handled = false;
  lattis::byte_stream scratch;
  return handle_invoke_map(true, command, body, scratch, context, handled);
}

// ---- connection events ----

template <typename P>
void node_server<P>::on_connection_new(p2p_connection_context& context) {
  MCINFO("net.p2p", "[" << lattis::net_utils::print_connection_context(context) << "] NEW CONNECTION");
}

template <typename P>
void node_server<P>::on_connection_close(p2p_connection_context& context) {
  if (m_zones_going) {
    // A connection dropped with its zone's event loop: that zone's relay and
    // lists may be gone already, and the zone itself out of the map.
    m_payload_handler.on_connection_close(context);
    return;
  }
  network_zone& z = zone_of(context.m_remote_address.get_zone());
  if (!z.m_net_server.is_stop_signal_sent() && !context.m_is_income)
    z.m_peerlist.remove_from_peer_anchor(context.m_remote_address);
  z.m_notifier->on_connection_close(context.m_connection_id);
  m_payload_handler.on_connection_close(context);
  MCINFO("net.p2p", "[" << lattis::net_utils::print_connection_context(context) << "] CLOSE CONNECTION");
}

// ---- handshake ----

template <typename P>
void node_server<P>::fill_local_node_data(basic_node_data& node_data, network_zone& z) {
  node_data.peer_id = z.m_config.m_peer_id;
  if (!z.m_can_pingback) {
    node_data.my_port = 0;
    node_data.rpc_port = 0;
    node_data.rpc_credits_per_hash = 0;
  } else {
    node_data.my_port = m_hide_my_port ? 0 : m_external_port ? m_external_port : m_bound_port;
    node_data.rpc_port = m_rpc_port;
    node_data.rpc_credits_per_hash = m_rpc_credits_per_hash;
  }
  node_data.network_id = m_network_id;
  node_data.support_flags = z.m_config.m_support_flags;
}

template <typename P>
int node_server<P>::handle_handshake(int, typename COMMAND_HANDSHAKE::request& arg,
                                     typename COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& context) {
  if (arg.node_data.network_id != m_network_id) {
    MCINFO("net.p2p", context << "WRONG NETWORK AGENT CONNECTED! id=" << arg.node_data.network_id);
    drop_connection(context);
    add_host_fail(context.m_remote_address);
    return 1;
  }
  if (!context.m_is_income) {
    MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE came not from incoming connection");
    drop_connection(context);
    add_host_fail(context.m_remote_address);
    return 1;
  }
  if (context.m_state != p2p_connection_context::state_before_handshake) {
    MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE came, but connection already completed a handshake (double "
                                    "COMMAND_HANDSHAKE?)");
    drop_connection(context);
    return 1;
  }
  const zone z_id = context.m_remote_address.get_zone();
  network_zone& z = zone_of(z_id);
  if (is_own_public_peer(z_id, arg.node_data.peer_id)) {
    MCDEBUG("net.p2p", context << "Connection to self detected, dropping connection");
    drop_connection(context);
    return 1;
  }
  if (!m_payload_handler.process_payload_sync_data(arg.payload_data, context, true)) {
    MCWARNING("net.p2p",
              context << "COMMAND_HANDSHAKE came, but process_payload_sync_data returned false, dropping connection.");
    drop_connection(context);
    return 1;
  }
  context.peer_id = arg.node_data.peer_id;
  context.m_in_timed_sync = false;
  context.m_rpc_port = arg.node_data.rpc_port;
  context.m_rpc_credits_per_hash = arg.node_data.rpc_credits_per_hash;
  context.support_flags = arg.node_data.support_flags;

  if (arg.node_data.my_port && z.m_can_pingback) {
    const peerid_type peer_id = arg.node_data.peer_id;
    const std::uint16_t port = static_cast<std::uint16_t>(arg.node_data.my_port);
    const network_address pinged = node_detail::with_port(context.m_remote_address, port);
    const std::uint32_t pruning_seed = context.m_pruning_seed;
    const std::uint16_t rpc_port = context.m_rpc_port;
    const std::uint32_t rpc_credits = context.m_rpc_credits_per_hash;
    try_ping(arg.node_data, context, [this, peer_id, pinged, pruning_seed, rpc_port, rpc_credits] {
      peerlist_entry pe{};
      pe.adr = pinged;
      pe.id = peer_id;
      pe.last_seen = lattis::wall_time_t();
      pe.pruning_seed = pruning_seed;
      pe.rpc_port = rpc_port;
      pe.rpc_credits_per_hash = rpc_credits;
      // Known entries keep their last-seen time: the ping proved the port, not
      // a working connection made by this node.
      zone_of(pinged.get_zone()).m_peerlist.append_with_peer_white(pe, false);
      MCDEBUG("net.p2p", "PING SUCCESS " << pinged.host_str() << ":" << pinged.port());
    });
  }
  if (context.support_flags == 0) try_get_support_flags(context);

  std::vector<peerlist_entry> shared;
  z.m_peerlist.get_peers_to_share(shared, P2P_DEFAULT_PEERS_IN_HANDSHAKE);
  context.sent_addresses.reserve_more(shared.size());
  for (const peerlist_entry& e : shared) context.sent_addresses.add(e.adr);
  rsp.local_peerlist_new = wrap_peerlist(std::move(shared));
  fill_local_node_data(rsp.node_data, z);
  m_payload_handler.fill_payload_sync_data(rsp.payload_data);
  z.m_notifier->on_handshake_complete(context.m_connection_id, true);
  MCDEBUG("net.p2p", context << "COMMAND_HANDSHAKE");
  return 1;
}

template <typename P>
bool node_server<P>::do_handshake_with_peer(peerid_type& pi, p2p_connection_context& context_,
                                            bool just_take_peerlist) {
  const zone z_id = context_.m_remote_address.get_zone();
  network_zone& z = zone_of(z_id);
  typename COMMAND_HANDSHAKE::request arg{};
  fill_local_node_data(arg.node_data, z);
  m_payload_handler.fill_payload_sync_data(arg.payload_data);

  struct shared_state {
    std::mutex lock;
    std::condition_variable raised;
    bool done = false;
    bool result = false;
    bool timeout = false;
    p2p_connection_context answered;
  };
  auto state = std::make_shared<shared_state>();
  const auto raise = [state] {
    {
      std::lock_guard<std::mutex> lock(state->lock);
      state->done = true;
    }
    state->raised.notify_all();
  };
  const bool started = lattis::net_utils::async_invoke_remote_command2<typename COMMAND_HANDSHAKE::response>(
      context_, COMMAND_HANDSHAKE::ID, arg, z.m_net_server.get_config(),
      [this, state, raise, z_id, just_take_peerlist](int code, const typename COMMAND_HANDSHAKE::response& rsp,
                                                     p2p_connection_context& context) {
        bool result = false;
        bool timeout = false;
        if (code < 0) {
          timeout = code == lattis::ludra::LUDRA_ERROR_CONNECTION_TIMEDOUT ||
                    code == lattis::ludra::LUDRA_ERROR_CONNECTION_DESTROYED;
          MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE invoke failed. (" << code << ", "
                                       << lattis::ludra::return_code_text(code) << ")");
        } else if (rsp.node_data.network_id != m_network_id) {
          MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE Failed, wrong network!  ("
                                       << rsp.node_data.network_id << "), closing connection.");
        } else if (!handle_remote_peerlist(unwrap_peerlist(rsp.local_peerlist_new), context)) {
          MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE: failed to handle_remote_peerlist(...), closing connection.");
          add_host_fail(context.m_remote_address);
        } else {
          result = true;
          if (!just_take_peerlist) {
            if (!m_payload_handler.process_payload_sync_data(rsp.payload_data, context, true)) {
              MCWARNING("net.p2p", context << "COMMAND_HANDSHAKE invoked, but process_payload_sync_data returned "
                                              "false, dropping connection.");
              result = false;
            } else {
              context.peer_id = rsp.node_data.peer_id;
              context.m_rpc_port = rsp.node_data.rpc_port;
              context.m_rpc_credits_per_hash = rsp.node_data.rpc_credits_per_hash;
              context.support_flags = rsp.node_data.support_flags;
              // Checked before the peer is marked seen, so that the node's own
              // address never enters its white list.
              if (is_own_public_peer(z_id, rsp.node_data.peer_id)) {
                MCDEBUG("net.p2p", context << "Connection to self detected, dropping connection");
                result = false;
              } else {
                zone_of(z_id).m_peerlist.set_peer_just_seen(rsp.node_data.peer_id, context.m_remote_address,
                                                            context.m_pruning_seed, context.m_rpc_port,
                                                            context.m_rpc_credits_per_hash);
                MCINFO("net.p2p", context << "New connection handshaked, pruning seed " << std::hex
                                          << context.m_pruning_seed << std::dec);
                MCDEBUG("net.p2p", context << " COMMAND_HANDSHAKE INVOKED OK");
              }
            }
          } else {
            MCDEBUG("net.p2p", context << " COMMAND_HANDSHAKE(AND CLOSE) INVOKED OK");
          }
        }
        {
          std::lock_guard<std::mutex> lock(state->lock);
          state->result = result;
          state->timeout = timeout;
          if (result) state->answered = context;
        }
        raise();
      },
      node_detail::P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT);

  bool result = false;
  bool timeout = false;
  if (started) {
    // The answer, a failure or the invoke's own timer raise the event while
    // the server runs. Once the node stops, its threads may be gone before
    // that timer fires, so the wait also ends at the stop signal (looked at
    // between slices: a node that stops would otherwise never return here).
    std::unique_lock<std::mutex> lock(state->lock);
    while (!state->done && !m_stop_signal_sent.load())
      state->raised.wait_for(lock, node_detail::HANDSHAKE_STOP_CHECK_PERIOD);
    result = state->result;
    timeout = state->timeout;
    if (result) context_ = state->answered;
  }
  if (!result) {
    MCWARNING("net.p2p", context_ << "COMMAND_HANDSHAKE Failed");
    if (!timeout) z.m_net_server.get_config().close(context_.m_connection_id, false);
    return false;
  }
  if (!just_take_peerlist) {
    pi = context_.peer_id;
    if (context_.support_flags == 0) try_get_support_flags(context_);
    z.m_notifier->on_handshake_complete(context_.m_connection_id, false);
    z.m_notifier->new_out_connection();
  }
  return true;
}

// ---- timed sync, ping, support flags ----

template <typename P>
int node_server<P>::handle_timed_sync(int, typename COMMAND_TIMED_SYNC::request& arg,
                                      typename COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& context) {
  if (!m_payload_handler.process_payload_sync_data(arg.payload_data, context, false)) {
    MCWARNING("net.p2p", context << "Failed to process_payload_sync_data(), dropping connection");
    drop_connection(context);
    return 1;
  }
  network_zone& z = zone_of(context.m_remote_address.get_zone());
  const bool add_own_address =
      !context.m_is_income && !z.m_our_address.empty() && z.m_our_address.get_zone() == context.m_remote_address.get_zone();
  const std::size_t limit = P2P_DEFAULT_PEERS_IN_HANDSHAKE - (add_own_address ? 1 : 0);
  std::vector<peerlist_entry> shared;
  z.m_peerlist.get_peers_to_share(shared, limit);
  if (add_own_address) {
    peerlist_entry own{};
    own.adr = z.m_our_address;
    own.id = z.m_config.m_peer_id;
    shared.insert(shared.begin() + static_cast<std::ptrdiff_t>(random_index(shared.size() + 1)), own);
  }
  std::vector<peerlist_entry> fresh;
  for (peerlist_entry& e : shared)
    if (context.sent_addresses.insert(e.adr)) fresh.push_back(std::move(e));
  rsp.local_peerlist_new = wrap_peerlist(std::move(fresh));
  m_payload_handler.fill_payload_sync_data(rsp.payload_data);
  MCDEBUG("net.p2p", context << "COMMAND_TIMED_SYNC");
  return 1;
}

template <typename P>
bool node_server<P>::do_peer_timed_sync(const lattis::net_utils::connection_context_base& context_, peerid_type) {
  typename COMMAND_TIMED_SYNC::request arg{};
  m_payload_handler.fill_payload_sync_data(arg.payload_data);
  network_zone& z = zone_of(context_.m_remote_address.get_zone());
  const bool started = lattis::net_utils::async_invoke_remote_command2<typename COMMAND_TIMED_SYNC::response>(
      context_, COMMAND_TIMED_SYNC::ID, arg, z.m_net_server.get_config(),
      [this](int code, const typename COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& context) {
        context.m_in_timed_sync = false;
        if (code < 0) {
          MCWARNING("net.p2p", context << "COMMAND_TIMED_SYNC invoke failed. (" << code << ", "
                                       << lattis::ludra::return_code_text(code) << ")");
          return;
        }
        config_type& config = zone_of(context.m_remote_address.get_zone()).m_net_server.get_config();
        if (!handle_remote_peerlist(unwrap_peerlist(rsp.local_peerlist_new), context)) {
          MCWARNING("net.p2p", context << "COMMAND_TIMED_SYNC: failed to handle_remote_peerlist(...), closing connection.");
          config.close(context.m_connection_id, false);
          add_host_fail(context.m_remote_address);
        }
        if (!context.m_is_income)
          zone_of(context.m_remote_address.get_zone())
              .m_peerlist.set_peer_just_seen(context.peer_id, context.m_remote_address, context.m_pruning_seed,
                                             context.m_rpc_port, context.m_rpc_credits_per_hash);
        if (!m_payload_handler.process_payload_sync_data(rsp.payload_data, context, false))
          config.close(context.m_connection_id, false);
      });
  if (!started) {
    MCWARNING("net.p2p", context_ << "COMMAND_TIMED_SYNC Failed");
    return false;
  }
  return true;
}

template <typename P>
bool node_server<P>::peer_sync_idle_maker() {
  MCDEBUG("net.p2p", "STARTED PEERLIST IDLE HANDSHAKE");
  std::vector<std::pair<lattis::net_utils::connection_context_base, peerid_type>> cncts;
  for (auto& z : m_network_zones) {
    z.second->m_net_server.get_config().foreach_connection([&](p2p_connection_context& context) {
      if (context.peer_id && !context.m_in_timed_sync.exchange(true))
        cncts.emplace_back(static_cast<const lattis::net_utils::connection_context_base&>(context), context.peer_id);
      return true;
    });
  }
  for (const auto& c : cncts) do_peer_timed_sync(c.first, c.second);
  MCDEBUG("net.p2p", "FINISHED PEERLIST IDLE HANDSHAKE");
  return true;
}

template <typename P>
int node_server<P>::handle_ping(int, COMMAND_PING::request&, COMMAND_PING::response& rsp,
                                p2p_connection_context& context) {
  MCDEBUG("net.p2p", context << "COMMAND_PING");
  rsp.status = COMMAND_PING::PING_OK_RESPONSE_STATUS_TEXT;
  rsp.peer_id = zone_of(context.m_remote_address.get_zone()).m_config.m_peer_id;
  return 1;
}

template <typename P>
int node_server<P>::handle_request_support_flags(int, COMMAND_REQUEST_SUPPORT_FLAGS::request&,
                                                 COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp,
                                                 p2p_connection_context& context) {
  rsp.support_flags = zone_of(context.m_remote_address.get_zone()).m_config.m_support_flags;
  return 1;
}

template <typename P>
bool node_server<P>::try_get_support_flags(const p2p_connection_context& context) {
  if (context.m_remote_address.get_zone() != zone::public_) return false;
  return lattis::net_utils::async_invoke_remote_command2<COMMAND_REQUEST_SUPPORT_FLAGS::response>(
      context, COMMAND_REQUEST_SUPPORT_FLAGS::ID, COMMAND_REQUEST_SUPPORT_FLAGS::request{},
      zone_of(zone::public_).m_net_server.get_config(),
      [](int code, const COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp, p2p_connection_context& peer) {
        if (code < 0) {
          MCWARNING("net.p2p", peer << "COMMAND_REQUEST_SUPPORT_FLAGS invoke failed. (" << code << ", "
                                       << lattis::ludra::return_code_text(code) << ")");
          return;
        }
        peer.support_flags = rsp.support_flags;
      },
      node_detail::P2P_DEFAULT_HANDSHAKE_INVOKE_TIMEOUT);
}

template <typename P>
bool node_server<P>::try_ping(const basic_node_data& node_data, p2p_connection_context& context,
                              std::function<void()> on_success) {
  using namespace lattis::net_utils;
  if (!node_data.my_port) return false;
  const network_address& address = context.m_remote_address;
  if (address.get_type_id() != ipv4_network_address::get_type_id() &&
      address.get_type_id() != ipv6_network_address::get_type_id()) {
    MCERROR("net.p2p", context << "Only IPv4 or IPv6 addresses are supported here");
    return false;
  }
  network_zone& z = zone_of(address.get_zone());
  if (address.is_loopback() || (address.is_local() && !m_allow_local_ip)) return false;
  const std::uint16_t port = static_cast<std::uint16_t>(node_data.my_port);
  const network_address target = node_detail::with_port(address, port);
  const peerid_type pr = node_data.peer_id;
  const bool started = z.m_net_server.connect_async(
      address.host_str(), std::to_string(port), z.m_config.ping_connection_timeout,
      [this, target, pr, on_success](const p2p_connection_context& ping_context,
                                     const boost::system::error_code& ec) -> bool {
        if (ec) {
          MCWARNING("net.p2p", ping_context << "back ping connect failed to " << target.str());
          return false;
        }
        config_type& config = zone_of(target.get_zone()).m_net_server.get_config();
        const bool invoked = lattis::net_utils::async_invoke_remote_command2<COMMAND_PING::response>(
            ping_context, COMMAND_PING::ID, COMMAND_PING::request{}, config,
            [this, target, pr, on_success](int code, const COMMAND_PING::response& rsp,
                                           p2p_connection_context& peer) {
              config_type& cfg = zone_of(target.get_zone()).m_net_server.get_config();
              if (code <= 0) {
                MCWARNING("net.p2p", peer << "Failed to invoke COMMAND_PING to " << target.str() << "(" << code << ", "
                                          << lattis::ludra::return_code_text(code) << ")");
                return;
              }
              if (rsp.status != COMMAND_PING::PING_OK_RESPONSE_STATUS_TEXT || rsp.peer_id != pr) {
                MCWARNING("net.p2p", peer << "back ping invoke wrong response \""
                                          << lattis::escape_for_log(rsp.status, 64) << "\" from" << target.str()
                                          << ", hsh_peer_id=" << pr
                                          << ", rsp.peer_id=" << peerid_to_string(rsp.peer_id));
                cfg.close(peer.m_connection_id, false);
                return;
              }
              cfg.close(peer.m_connection_id, false);
              on_success();
            });
        if (!invoked) {
          MCWARNING("net.p2p", ping_context << "back ping invoke failed to " << target.str());
          config.close(ping_context.m_connection_id, false);
        }
        return invoked;
      },
      m_outgoing_bind_ip, lattis::net_utils::ssl_support_t::disabled);
  if (!started) MCWARNING("net.p2p", context << "Failed to call connect_async, network error.");
  return started;
}

// ---- peer lists from peers ----

template <typename P>
bool node_server<P>::handle_remote_peerlist(std::vector<peerlist_entry> peerlist,
                                            const lattis::net_utils::connection_context_base& context) {
  const std::size_t received = peerlist.size();
  switch (check_remote_peerlist(peerlist, context.m_remote_address.get_zone())) {
    case remote_peerlist_verdict::too_many:
      MCWARNING("net.p2p", context << "peer sent " << received << " peers, considered spamming");
      return false;
    case remote_peerlist_verdict::other_zone:
      MCWARNING("net.p2p", context << " sent peerlist from another zone, dropping");
      return false;
    case remote_peerlist_verdict::accepted:
      break;
  }
  MCDEBUG("net.p2p", context << "REMOTE PEERLIST: remote peerlist size=" << peerlist.size());
  MCTRACE("net.p2p", context << "REMOTE PEERLIST: " << std::endl << print_peerlist_to_string(peerlist));
  // Judged before the zone's lists are locked: a ban takes the ban lock and
  // then the lists' lock, so asking the bans under the lists' lock would
  // deadlock against it.
  peerlist.erase(std::remove_if(peerlist.begin(), peerlist.end(),
                                [this](const peerlist_entry& pe) {
                                  return had_recent_connect_failure(pe.adr) || !is_remote_host_allowed(pe.adr);
                                }),
                 peerlist.end());
  return zone_of(context.m_remote_address.get_zone()).m_peerlist.merge_remote_peers(peerlist, nullptr);
}

// ---- connecting out ----

template <typename P>
bool node_server<P>::had_recent_connect_failure(const network_address& addr) {
  std::lock_guard<std::mutex> lock(m_conn_fails_cache_lock);
  const auto it = m_conn_fails_cache.find(addr.host_str());
  return it != m_conn_fails_cache.end() &&
         lattis::wall_time_t() - it->second <= node_detail::P2P_FAILED_ADDR_FORGET_SECONDS;
}

template <typename P>
void node_server<P>::note_connect_failure(const network_address& addr) {
  std::lock_guard<std::mutex> lock(m_conn_fails_cache_lock);
  m_conn_fails_cache[addr.host_str()] = lattis::wall_time_t();
}

template <typename P>
bool node_server<P>::is_priority_or_exclusive_peer(const network_address& addr) {
  const auto same = [&addr](const network_address& a) { return a.equal(addr); };
  return std::any_of(m_priority_peers.begin(), m_priority_peers.end(), same) ||
         std::any_of(m_exclusive_peers.begin(), m_exclusive_peers.end(), same);
}

template <typename P>
bool node_server<P>::public_connect(network_zone& z, const network_address& na, p2p_connection_context& out) {
  using namespace lattis::net_utils;
  if (na.get_type_id() != ipv4_network_address::get_type_id() &&
      na.get_type_id() != ipv6_network_address::get_type_id())
    return false;
  return z.m_net_server.connect(na.host_str(), std::to_string(na.port()), z.m_config.connection_timeout, out,
                                m_outgoing_bind_ip, ssl_support_t::disabled);
}

template <typename P>
bool node_server<P>::socks_connect(network_zone& z, const network_address& na, p2p_connection_context& out) {
  auto socket = socks_connect_internal(m_stop_signal_sent, z.m_net_server.get_io_context(),
                                       *z.m_proxy_address, na);
  if (!socket) return false;
  p2p_connection_context made{};
  // A socket that was not adopted closes with the optional holding it.
  if (!z.m_net_server.add_connection(made, std::move(*socket), na, lattis::net_utils::ssl_support_t::disabled))
    return false;
  out = made;
  return true;
}

template <typename P>
bool node_server<P>::try_to_connect_and_handshake_with_new_peer(const network_address& na, bool just_take_peerlist,
                                                                std::uint64_t last_seen_stamp, PeerType peer_type,
                                                                std::uint64_t first_seen_stamp) {
  network_zone& z = zone_of(na.get_zone());
  if (!z.m_can_connect) return false;
  if (!z.m_our_address.empty() && na.equal(z.m_our_address)) return false;
  const std::uint32_t out = z.m_current_out_peers.load();
  const std::uint32_t limit = z.m_config.max_out_connections;
  if (out >= limit) {
    if (out > limit) {
      // Drop one surplus outgoing connection, so a lowered limit is reached.
      std::vector<boost::uuids::uuid> outgoing;
      z.m_net_server.get_config().foreach_connection([&](const p2p_connection_context& c) {
        if (!c.m_is_income) outgoing.push_back(c.m_connection_id);
        return true;
      });
      if (!outgoing.empty()) z.m_net_server.get_config().close(outgoing[random_index(outgoing.size())], false);
      --z.m_current_out_peers;
    }
    return false;
  }
  MCDEBUG("net.p2p", "Connecting to " << na.str() << " (peer_type=" << static_cast<int>(peer_type) << ", last_seen: "
                                      << (last_seen_stamp ? format_time_span(lattis::wall_time_t() -
                                                                             static_cast<std::time_t>(last_seen_stamp))
                                                          : std::string("never"))
                                      << ")...");
  p2p_connection_context con{};
  if (!connect_zone(z, na, con)) {
    MCINFO("net.p2p", "0" << (is_priority_or_exclusive_peer(na) ? "[priority]" : "") << "Connect failed to "
                          << na.str());
    note_connect_failure(na);
    return false;
  }
  con.m_anchor = peer_type == PeerType::anchor;
  peerid_type pi = 0;
  if (!do_handshake_with_peer(pi, con, just_take_peerlist)) {
    MCINFO("net.p2p", con << (is_priority_or_exclusive_peer(na) ? "[priority]" : "") << "Failed to HANDSHAKE with peer "
                          << na.str());
    note_connect_failure(na);
    return false;
  }
  if (just_take_peerlist) {
    z.m_net_server.get_config().close(con.m_connection_id, false);
    MCDEBUG("net.p2p", con << "CONNECTION HANDSHAKED OK AND CLOSED.");
    return true;
  }
  const std::time_t now = lattis::wall_time_t();
  peerlist_entry pe{};
  pe.adr = na;
  pe.id = pi;
  pe.last_seen = now;
  pe.pruning_seed = con.m_pruning_seed;
  pe.rpc_port = con.m_rpc_port;
  pe.rpc_credits_per_hash = con.m_rpc_credits_per_hash;
  z.m_peerlist.append_with_peer_white(pe, false);
  anchor_peerlist_entry ape{};
  ape.adr = na;
  ape.id = pi;
  ape.first_seen = first_seen_stamp ? static_cast<std::int64_t>(first_seen_stamp) : now;
  z.m_peerlist.append_with_peer_anchor(ape);
  MCDEBUG("net.p2p", con << "CONNECTION HANDSHAKED OK.");
  return true;
}

}  // namespace nodetool
