// How the node reads its options and starts: the command line, the
// anonymity zones and the proxy, the ban list, the transaction relays, the
// state file's lists and the binding of each zone's server.

#include "p2p/net_node.h"

#include <limits>
#include <sstream>

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "common/network_type.h"
#include "common/util.h"
#include "net/connection_basic.h"
#include "net/listeners_bound.h"
#include "crypto/random.h"
#include "file_io_utils.h"
#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "p2p/net_node_detail.h"
#include "net/parse_proxy.h"
#include "nodara_basic/network_config.h"
#include "nodara_core/core_options.h"
#include "p2p/anonymity_options.h"
#include "p2p/net_node_options.h"
#include "p2p/peer_address_resolve.h"

namespace nodetool {

namespace node_detail {

constexpr std::uint64_t P2P_DEFAULT_INVOKE_TIMEOUT = 120000;  // ms, any request

// The connection counts and traffic limits of the command line, read
// together before any of them is applied.
struct limit_options {
  std::int64_t out_peers;
  std::int64_t in_peers;
  int tos;
  std::int64_t up;
  std::int64_t down;
  std::int64_t both;
};

inline limit_options read_limit_options(const boost::program_options::variables_map& vm) {
  namespace cl = command_line;
  const std::int64_t out_peers = cl::get_arg(vm, arg_out_peers);
  const std::int64_t in_peers = cl::get_arg(vm, arg_in_peers);
  const int tos = cl::get_arg(vm, arg_tos_flag);
  const std::int64_t up = cl::get_arg(vm, arg_limit_rate_up);
  const std::int64_t down = cl::get_arg(vm, arg_limit_rate_down);
  const std::int64_t both = cl::get_arg(vm, arg_limit_rate);
  return {out_peers, in_peers, tos, up, down, both};
}

// The ToS flag and the rate limits of every connection. A direction given a
// limit other than its default keeps it; the others take the shared limit,
// or the default without one.
inline void apply_traffic_limits(const limit_options& limits) {
  const int tos = limits.tos;
  const std::int64_t up = limits.up;
  const std::int64_t down = limits.down;
  const std::int64_t both = limits.both;
  if (tos != P2P_OPTION_NOT_GIVEN) {
    lattis::net_utils::connection_basic::set_tos_value(tos);
    MCDEBUG("net.p2p", "Set ToS flag  " << tos);
  }
  const bool limit_up_set = up != P2P_OPTION_NOT_GIVEN && up != P2P_DEFAULT_LIMIT_RATE_UP;
  const bool limit_down_set = down != P2P_OPTION_NOT_GIVEN && down != P2P_DEFAULT_LIMIT_RATE_DOWN;
  const auto set_up = [](std::int64_t limit) {
    lattis::net_utils::set_rate_up_limit(static_cast<std::uint64_t>(limit));
    MCINFO("net.p2p", "Set limit-up to " << limit << " kB/s");
  };
  const auto set_down = [](std::int64_t limit) {
    lattis::net_utils::set_rate_down_limit(static_cast<std::uint64_t>(limit));
    MCINFO("net.p2p", "Set limit-down to " << limit << " kB/s");
  };
  set_up(up == P2P_OPTION_NOT_GIVEN ? P2P_DEFAULT_LIMIT_RATE_UP : up);
  set_down(down == P2P_OPTION_NOT_GIVEN ? P2P_DEFAULT_LIMIT_RATE_DOWN : down);
  if (!limit_up_set) set_up(both == P2P_OPTION_NOT_GIVEN ? P2P_DEFAULT_LIMIT_RATE_UP : both);
  if (!limit_down_set) set_down(both == P2P_OPTION_NOT_GIVEN ? P2P_DEFAULT_LIMIT_RATE_DOWN : both);
}

// Every zone opened by a peer of the command line must have a way out.
template <typename t_zones>
bool every_zone_can_connect(const t_zones& zones) {
  for (const auto& z : zones) {
    if (!z.second->m_can_connect) {
      MCERROR("net.p2p.state", "Set outgoing peer for " << lattis::net_utils::zone_to_string(z.first)
                                                        << " but did not set --tx-proxy");
      return false;
    }
  }
  return true;
}

// The public zone listens on IPv6 at an IPv6 literal only (a "%scope" may
// follow it): a host name, an IPv4 address or a bracketed form would fail
// only once the listener is made, and the node ran on without it.
inline bool is_ipv6_literal(const std::string& text) {
  boost::system::error_code error;
  boost::asio::ip::make_address_v6(text, error);
  return !error;
}

}  // namespace node_detail

bool node_server::handle_command_line(const boost::program_options::variables_map& vm) {
  namespace cl = command_line;
  const bool testnet = cl::get_arg(vm, nodara::arg_testnet_on);
  const bool stagenet = cl::get_arg(vm, nodara::arg_stagenet_on);
  const bool regtest = cl::get_arg(vm, nodara::arg_regtest_on);
  m_nettype = testnet ? nodara::TESTNET : stagenet ? nodara::STAGENET : regtest ? nodara::FAKECHAIN : nodara::MAINNET;

  network_zone& pub = read_public_zone_options(vm);
  if (!node_detail::is_ipv6_literal(pub.m_bind_ipv6_address)) {
    MCERROR("net.p2p.state", "Invalid IP address given for --" << arg_p2p_bind_ipv6_address.name << ": '"
                                                               << lattis::escape_for_log(pub.m_bind_ipv6_address)
                                                               << "'");
    return false;
  }
  if (!add_command_line_peers(vm)) return false;
  if (!add_listed_peers(vm, pub)) return false;
  if (!cl::is_arg_defaulted(vm, arg_ban_list) && !apply_ban_list(cl::get_arg(vm, arg_ban_list))) return false;

  if (cl::get_arg(vm, arg_p2p_hide_my_port)) m_hide_my_port = true;
  m_enable_dns_blocklist = cl::get_arg(vm, arg_enable_dns_blocklist);
  if (cl::get_arg(vm, arg_no_sync)) m_payload_handler.set_no_sync(true);

  const node_detail::limit_options limits = node_detail::read_limit_options(vm);
  // An option not given selects the default; every other value is passed on
  // as it is (the options' ranges keep the counts within 32 bits and the
  // rates at 0 or above).
  pub.m_config.max_out_connections = limits.out_peers == P2P_OPTION_NOT_GIVEN
                                         ? P2P_DEFAULT_CONNECTIONS_COUNT
                                         : static_cast<std::uint32_t>(limits.out_peers);
  m_payload_handler.set_max_out_peers(zone::public_, pub.m_config.max_out_connections);
  pub.m_config.max_in_connections = static_cast<std::uint32_t>(limits.in_peers);
  node_detail::apply_traffic_limits(limits);

  if (!apply_tx_proxies(vm)) return false;
  if (!node_detail::every_zone_can_connect(m_network_zones)) return false;
  if (!apply_anonymous_inbounds(vm)) return false;
  m_bans.set_max_connections_per_ip(cl::get_arg(vm, arg_max_connections_per_ip));
  return true;
}

node_server::network_zone& node_server::read_public_zone_options(
    const boost::program_options::variables_map& vm) {
  namespace cl = command_line;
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
    MCWARNING("net.p2p.state", "UPnP port mapping support was removed. The --igd option is currently non-functional.");
  m_offline = cl::get_arg(vm, nodara::arg_offline);
  m_use_ipv6 = cl::get_arg(vm, arg_p2p_use_ipv6);
  m_require_ipv4 = !cl::get_arg(vm, arg_p2p_ignore_ipv4);
  return pub;
}

// The peers of --add-peer, each with an id of its own; an address of an
// anonymity zone opens that zone, which then needs its --tx-proxy.
bool node_server::add_command_line_peers(const boost::program_options::variables_map& vm) {
  const std::uint16_t default_port = nodara::get_config(nettype()).p2p_default_port;
  const auto add_peer = [this](const network_address& address) {
    peerlist_entry pe{};
    pe.id = crypto::rand<peerid_type>();
    pe.adr = address;
    m_command_line_peers.push_back(std::move(pe));
  };
  for (const std::string& text : command_line::get_arg(vm, arg_p2p_add_peer)) {
    const auto parsed = net::parse_network_address(text, default_port);
    if (parsed) {
      obtain_zone(parsed->get_zone());
      add_peer(*parsed);
      continue;
    }
    if (!parsed.matches(net::error::unsupported_address)) {
      MCERROR("net.p2p.state",
              "Bad address (\"" << lattis::escape_for_log(text) << "\"): " << parsed.error().message());
      return false;
    }
    std::vector<network_address> resolved;
    if (!append_net_address(resolved, text, default_port)) {
      MCERROR("net.p2p.state", "Failed to parse or resolve address from string: " << lattis::escape_for_log(text));
      return false;
    }
    for (const network_address& address : resolved) add_peer(address);
  }
  return true;
}

// The exclusive, priority and seed nodes of the command line.
bool node_server::add_listed_peers(const boost::program_options::variables_map& vm, network_zone& pub) {
  namespace cl = command_line;
  if (!parse_peers_and_add_to_container(cl::get_arg(vm, arg_p2p_add_exclusive_node), m_exclusive_peers) ||
      !parse_peers_and_add_to_container(cl::get_arg(vm, arg_p2p_add_priority_node), m_priority_peers))
    return false;
  lattis::scoped_lock lock(pub.m_seed_nodes_lock);
  return parse_peers_and_add_to_container(cl::get_arg(vm, arg_p2p_seed_node), pub.m_seed_nodes);
}

bool node_server::apply_tx_proxies(const boost::program_options::variables_map& vm) {
  const auto proxies = get_proxies(vm);
  if (!proxies) return false;
  for (const proxy& p : *proxies) {
    network_zone& z = obtain_zone(p.zone);
    if (z.m_can_connect) {
      MCERROR("net.p2p.state",
              "Listed --" << arg_tx_proxy.name << " twice with " << lattis::net_utils::zone_to_string(p.zone));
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

bool node_server::apply_anonymous_inbounds(const boost::program_options::variables_map& vm) {
  const auto inbounds = get_anonymous_inbounds(vm);
  if (!inbounds) return false;
  const bool public_only = m_network_zones.size() < 2;
  for (const anonymous_inbound& in : *inbounds) {
    const zone zn = in.service_address.get_zone();
    network_zone& z = obtain_zone(zn);
    if (!z.m_bind_ip.empty()) {
      MCERROR("net.p2p.state", "Listed --" << arg_anonymous_inbound.name << " twice with "
                                           << lattis::net_utils::zone_to_string(zn) << " network");
      return false;
    }
    if (public_only && !z.m_can_connect) {
      MCERROR("net.p2p.state", "Listed --" << arg_anonymous_inbound.name << " without listing any --"
                                           << arg_tx_proxy.name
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

bool node_server::apply_proxy(const std::string& proxy, bool proxy_allow_dns_leaks) {
  if (proxy.empty()) return true;
  const auto endpoint = net::socks::parse_proxy_endpoint(proxy);
  if (!endpoint) {
    MCERROR("net.p2p.state", "Failed to parse proxy: " << lattis::escape_for_log(proxy, 256) << " - "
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

bool node_server::apply_ban_list(const std::string& path) {
  if (const std::error_code unfound = tools::find_path_error(path))
    throw std::runtime_error("Can't find ban list file " + path + " - " + unfound.message());
  constexpr std::size_t MAX_BAN_LIST_BYTES = 1000000000;
  const lattis::file_io::file_text read = lattis::file_io::read_regular_file(path, MAX_BAN_LIST_BYTES, "a ban list");
  if (read.result != lattis::file_io::file_text::outcome::read)
    throw std::runtime_error(lattis::file_io::file_refusal("ban list file", path, arg_ban_list.name, read.why));
  std::istringstream lines(read.text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    boost::algorithm::trim(line);
    if (line.empty()) continue;
    const auto subnet = net::parse_ipv4_subnet(line, false /*allow_implicit_32*/);
    if (subnet) {
      block_subnet(*subnet, std::numeric_limits<std::time_t>::max());
      continue;
    }
    const auto address = net::parse_network_address(line, 0 /*default_port*/);
    if (address) {
      block_host(*address, std::numeric_limits<std::time_t>::max(), false /*add_only*/);
      continue;
    }
    MCERROR("net.p2p.state", "Invalid IP address or IPv4 subnet: " << lattis::escape_for_log(line, 256));
  }
  return true;
}

// The public zone and each proxied zone relay transactions through their
// own notify, on the zone's event loop and connection map; a zone that only
// accepts hidden-service connections relays nothing. Noisy zones share one
// noise packet of NOISE_PACKET_SIZE bytes, built once.
void node_server::attach_relays(bool pad_transactions) {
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

bool node_server::init(const boost::program_options::variables_map& vm, const std::string& proxy,
                       bool proxy_allow_dns_leaks) {
  if (!handle_command_line(vm)) {
    MCERROR("net.p2p.state", "Failed to handle command line");
    return false;
  }
  if (!apply_proxy(proxy, proxy_allow_dns_leaks)) return false;
  const auto& config = nodara::get_config(nettype());
  m_network_id = config.network_id;

  m_state_folder = command_line::get_arg(vm, nodara::arg_data_dir);
  network_zone& pub = zone_of(zone::public_);
  if (m_nettype != nodara::FAKECHAIN && pub.m_bind_port != std::to_string(config.p2p_default_port))
    m_state_folder += "/" + pub.m_bind_port;

  if (!init_config()) {
    MCERROR("net.p2p.state", "Failed to init config.");
    return false;
  }
  for (auto& z : m_network_zones) {
    if (!z.second->m_peerlist.init(m_peerlist_storage.take_zone(z.first), m_allow_local_ip)) {
      MCERROR("net.p2p.state", "Failed to init peerlist.");
      return false;
    }
  }
  for (const peerlist_entry& pe : m_command_line_peers)
    zone_of(pe.adr.get_zone()).m_peerlist.append_with_peer_white(pe, false /*trust_last_seen*/);
  attach_relays(command_line::get_arg(vm, arg_pad_transactions));
  pub.m_net_server.set_threads_prefix("P2P");
  if (m_offline) return true;
  return bind_zones();
}

bool node_server::init_config() {
  try {
    auto stored = peerlist_storage::open(get_state_file_path());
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

bool node_server::bind_zones() {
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
    const bool bound =
        z.m_net_server.init_server(z.m_bind_port, z.m_bind_ip, ipv6_port, ipv6_address, m_use_ipv6, m_require_ipv4);
    if (entry.first == zone::public_ &&
        !lattis::net_utils::asked_listeners_bound(
            z.m_net_server, "net.p2p.state", {arg_p2p_bind_ip.name, z.m_bind_ip, m_require_ipv4},
            {arg_p2p_bind_ipv6_address.name, z.m_bind_ipv6_address, m_use_ipv6}))
      return false;
    if (!bound) {
      MCERROR("net.p2p.state", "Failed to bind server");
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

bool node_server::parse_peers_and_add_to_container(const std::vector<std::string>& texts,
                                                   std::vector<network_address>& container) {
  const std::uint16_t default_port = nodara::get_config(nettype()).p2p_default_port;
  for (const std::string& text : texts) {
    const auto parsed = net::parse_network_address(text, default_port);
    if (parsed) {
      obtain_zone(parsed->get_zone());
      container.push_back(*parsed);
      continue;
    }
    std::vector<network_address> resolved;
    if (!append_net_address(resolved, text, default_port)) {
      MCERROR("net.p2p.state", "Failed to parse or resolve address from string: " << lattis::escape_for_log(text));
      return false;
    }
    container.insert(container.end(), resolved.begin(), resolved.end());
  }
  return true;
}

}  // namespace nodetool
