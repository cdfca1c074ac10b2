// The peer-to-peer node: one record per network zone (public, I2P, Tor),
// each with its own TCP server, peer lists, limits and peer id, all served by
// the worker threads of the public zone's event loop.
//
// The node answers the commands 1001 (handshake), 1002 (timed sync), 1003
// (ping) and 1007 (support flags) itself and hands every other command to
// its payload handler, the chain synchronisation. It decides who may connect
// (bans, per-host limits), whom it tells others about (a peer turns white
// only once its announced port answered a ping with its own id) and what it
// believes of what peers say (received lists are sanitised and checked before
// they reach the gray list).
//
// The node reaches the chain synchronisation only through i_payload_handler,
// so it is compiled once, in the net_node*.cpp files, for the daemon and the
// tests alike.
//
// Threads: the zone map is filled by init and never changes afterwards, so
// it is read without a lock. Lock order: the fail-score and ban locks (inside
// the bans), then one zone's connection map or peer lists, then the
// connect-failure cache.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <boost/thread/thread.hpp>
#include <boost/uuid/uuid.hpp>

#include "byte_stream.h"
#include "checked_mutex.h"
#include "net/ludra_commands_handler.h"
#include "nodara_basic/network_config.h"
#include "nodara_core/core_options.h"
#include "nodara_protocol/defs/i_p2p_endpoint.h"
#include "nodara_protocol/defs/i_payload_handler.h"
#include "nodara_protocol/defs/p2p_connection_context.h"
#include "net/parse_proxy.h"
#include "crypto/random.h"
#include "log/log_rate_limit.h"
#include "common/network_type.h"
#include "net/network_address.h"
#include "p2p/host_bans.h"
#include "p2p/outbound_lack.h"
#include "p2p/p2p_protocol_defs.h"
#include "p2p/peerlist_manager.h"
#include "p2p/peerlist_storage.h"
#include "p2p/self_connections.h"
#include "p2p/zone_relay.h"
#include "span.h"
#include "net/tcp_server_ludra.h"

namespace nodetool {

// Limits, timeouts and identity of one zone.
struct zone_config {
  // Changed by the RPC servers while the connection maker and the incoming
  // filter read them.
  std::atomic<std::uint32_t> max_out_connections{0};
  std::atomic<std::uint32_t> max_in_connections{0};
  std::uint32_t connection_timeout = 5000;       // ms
  std::uint32_t ping_connection_timeout = 2000;  // ms
  std::uint32_t handshake_interval = 60;         // s
  std::uint32_t max_packet_size = 50000000;
  std::uint32_t config_id = 0;
  std::uint32_t peerlist_send_size = P2P_DEFAULT_PEERS_IN_HANDSHAKE;
  peerid_type m_peer_id = 1;
  std::uint32_t m_support_flags = 0;
};

// A periodic job of the node, in microseconds of the wall clock.
struct timed_job {
  std::uint64_t last_run_us = 0;
  std::uint64_t interval_us = 0;
};
// Strictly more than the interval since the last run, in unsigned arithmetic,
// so a clock that went back makes the job due at once.
inline bool timed_job_due(const timed_job& job, std::uint64_t now_us) {
  return now_us - job.last_run_us > job.interval_us;
}

enum class PeerType : std::uint8_t { anchor = 0, white = 1, gray = 2 };

// The peers used per pruning stripe 1-8, at index stripe - 1.
constexpr std::uint32_t STRIPE_PEER_LISTS = 8;
using stripe_peer_lists = std::array<std::vector<lattis::net_utils::network_address>, STRIPE_PEER_LISTS>;

// Filtered on anonymity networks: everything but handshakes, timed syncs
// and transaction notifications, which would tie a hidden peer to the chain
// view or timing of a public one. Logs the refusal.
bool is_filtered_command(const lattis::net_utils::network_address& address, int command);

// Peer-to-peer options, registered by init_options; see net_node_options.cpp.
void init_p2p_options(boost::program_options::options_description& desc);


class node_server final
    : public lattis::ludra::ludra_commands_handler<p2p_connection_context_t<i_payload_handler::connection_context>>,
      public i_p2p_endpoint<i_payload_handler::connection_context>,
      public lattis::net_utils::i_connection_filter,
      public lattis::net_utils::i_connection_limit,
      private i_ban_zones {
 public:
  using payload_type = i_payload_handler::payload_type;
  using connection_context = i_payload_handler::connection_context;
  using connection_visitor = i_p2p_endpoint<connection_context>::connection_visitor;
  using p2p_connection_context = p2p_connection_context_t<connection_context>;
  using net_server = lattis::net_utils::ludra_tcp_server<p2p_connection_context>;
  using config_type = net_server::config_type;
  using zone = lattis::net_utils::zone;
  using network_address = lattis::net_utils::network_address;
  using COMMAND_HANDSHAKE = COMMAND_HANDSHAKE_T<payload_type>;
  using COMMAND_TIMED_SYNC = COMMAND_TIMED_SYNC_T<payload_type>;

  struct network_zone {
    // The public zone: an event loop of its own.
    network_zone() : m_net_server(lattis::net_utils::connection_type::P2P) { m_net_server.set_threads_prefix("NET"); }
    // Any other zone: the public zone's event loop.
    explicit network_zone(boost::asio::io_context& public_loop)
        : m_net_server(public_loop, lattis::net_utils::connection_type::P2P) {
      m_net_server.set_threads_prefix("NET");
    }
    network_zone(const network_zone&) = delete;
    network_zone& operator=(const network_zone&) = delete;

    bool m_can_connect = false;  // the zone makes outgoing connections (directly or through m_proxy_address)
    // Set: every outgoing connection of the zone goes through this SOCKS
    // proxy and none is ever made directly.
    std::optional<net::socks::endpoint> m_proxy_address;
    // A proxied zone sends its transactions as fixed-size packets among
    // noise unless its "tx-proxy" said "disable_noise".
    bool m_noise = false;
    net_server m_net_server;
    lattis::checked_shared_mutex m_seed_nodes_lock;
    std::vector<network_address> m_seed_nodes LATTIS_GUARDED_BY(m_seed_nodes_lock);
    bool m_seed_nodes_initialized LATTIS_GUARDED_BY(m_seed_nodes_lock) = false;
    std::string m_bind_ip;  // empty: the zone accepts no connections
    std::string m_bind_ipv6_address;
    std::string m_bind_port;
    std::string m_bind_port_ipv6;
    network_address m_our_address;
    peerlist_manager m_peerlist;
    zone_config m_config;
    // The zone's transaction relay; relays nothing until one is attached.
    std::shared_ptr<i_zone_relay> m_notifier = std::make_shared<empty_zone_relay>();
    std::atomic<std::uint32_t> m_current_out_peers{0};
    std::atomic<std::uint32_t> m_current_in_peers{0};
    bool m_can_pingback = false;
    // Why the proxy could not be used at the last attempt through it that
    // got as far as the proxy ("<address>: <reason>"); empty once the proxy
    // answered. Written by the connection maker, read when the zone's
    // transactions find no outgoing connection.
    lattis::checked_mutex m_proxy_failure_lock;
    std::string m_proxy_failure LATTIS_GUARDED_BY(m_proxy_failure_lock);
    // Paces the line that says the zone had no outgoing connection for
    // this node's transactions.
    lattis::log::rate_limit m_no_outbound_said;
  };

  explicit node_server(i_payload_handler& payload_handler);
  ~node_server() override;
  node_server(const node_server&) = delete;
  node_server& operator=(const node_server&) = delete;

  static void init_options(boost::program_options::options_description& desc) { init_p2p_options(desc); }
  // `proxy`: the daemon's "proxy" text, empty for none; the public zone then
  // connects only through it, and without `proxy_allow_dns_leaks` makes no
  // DNS look-ups of its own either.
  bool init(const boost::program_options::variables_map& vm, const std::string& proxy = {},
            bool proxy_allow_dns_leaks = false);
  bool run();
  bool send_stop_signal();
  void kill();
  // After run returned (or without it): no connection is left, and the
  // lists are stored.
  bool deinit();
  // Writes every zone's lists to the state file; false when it could not.
  // The first failure of a run of them is an error line naming the file and
  // the reason (the node goes on and tries again at the next save); the
  // run ends with a save that succeeds.
  bool store_config();

  network_zone& obtain_zone(zone z);
  // Gives every zone its transaction relay.
  void attach_relays(bool pad_transactions);
  // The zone's record; std::out_of_range for a zone the node does not run.
  network_zone& zone_of(zone z) { return *m_network_zones.at(z); }
  bool has_zone(zone z) const { return m_network_zones.count(z) != 0; }
  std::uint32_t get_bound_port() const { return m_bound_port; }
  peerid_type get_public_peer_id() { return zone_of(zone::public_).m_config.m_peer_id; }
  const std::string& get_state_folder() const { return m_state_folder; }
  // The file in the state folder that keeps the peer lists across restarts.
  std::string get_state_file_path() const;
  // Whether the node looks up seed nodes and the block list in the DNS.
  bool dns_seed_nodes_enabled() const { return m_enable_dns_seed_nodes; }
  bool dns_blocklist_enabled() const { return m_enable_dns_blocklist; }
  void set_rpc_port(std::uint16_t port) { m_rpc_port = port; }
  void set_rpc_credits_per_hash(std::uint32_t credits) { m_rpc_credits_per_hash = credits; }

  // Commands handler.
  std::int32_t handle_invoke(int command, lattis::span<const std::uint8_t> body, lattis::byte_stream& response,
                             p2p_connection_context& context) override;
  std::int32_t handle_notify(int command, lattis::span<const std::uint8_t> body,
                             p2p_connection_context& context) override;
  void callback(p2p_connection_context& context) override { m_payload_handler.on_callback(context); }
  void on_connection_new(p2p_connection_context& context) override;
  void on_connection_close(p2p_connection_context& context) override;

  // A command from a peer: the node's own, or its payload handler's.
  std::int32_t handle_invoke_map(bool is_notify, int command, lattis::span<const std::uint8_t> body,
                                 lattis::byte_stream& response, p2p_connection_context& context);

  // Command handlers; each returns 1 and deals with a refused peer by dropping it.
  int handle_handshake(int command, COMMAND_HANDSHAKE::request& arg,
                       COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& context);
  int handle_timed_sync(int command, COMMAND_TIMED_SYNC::request& arg,
                        COMMAND_TIMED_SYNC::response& rsp, p2p_connection_context& context);
  int handle_ping(int command, COMMAND_PING::request& arg, COMMAND_PING::response& rsp,
                  p2p_connection_context& context);
  int handle_request_support_flags(int command, COMMAND_REQUEST_SUPPORT_FLAGS::request& arg,
                                   COMMAND_REQUEST_SUPPORT_FLAGS::response& rsp, p2p_connection_context& context);

  void fill_local_node_data(basic_node_data& node_data, network_zone& z);
  // Blocks until the handshake's answer was handled or the invoke failed.
  bool do_handshake_with_peer(peerid_type& pi, p2p_connection_context& context, bool just_take_peerlist);
  bool do_peer_timed_sync(const lattis::net_utils::connection_context_base& context, peerid_type peer_id);
  bool handle_remote_peerlist(std::vector<peerlist_entry> peerlist,
                              const lattis::net_utils::connection_context_base& context);
  bool peer_sync_idle_maker();
  bool try_to_connect_and_handshake_with_new_peer(const network_address& na, bool just_take_peerlist,
                                                  std::uint64_t last_seen_stamp, PeerType peer_type,
                                                  std::uint64_t first_seen_stamp);
  bool had_recent_connect_failure(const network_address& addr);
  void note_connect_failure(const network_address& addr);
  bool is_priority_or_exclusive_peer(const network_address& addr);
  bool run_timed_jobs();

  // Finding and keeping outgoing peers (net_node_connect.cpp).
  bool connections_maker();
  bool connect_to_listed_peers(const std::vector<network_address>& peers);
  bool make_expected_connections_count(network_zone& z, PeerType type, std::size_t expected);
  bool make_new_connection_from_anchor_peerlist(const std::vector<anchor_peerlist_entry>& anchors);
  bool make_new_connection_from_peerlist(network_zone& z, bool use_white_list);
  bool is_peer_used(const network_address& address, peerid_type id);
  bool is_addr_connected(const network_address& address);
  bool connect_to_seed(zone z);
  std::set<std::string> get_seed_nodes(zone z);
  std::set<std::string> get_dns_seed_nodes();
  bool check_connection_and_handshake_with_peer(const network_address& na, std::uint64_t last_seen);
  bool gray_peerlist_housekeeping();
  bool check_incoming_connections();
  bool update_dns_blocklist();
  std::size_t get_incoming_connections_count(network_zone& z);

  // Services to the synchronisation and the RPC servers (i_p2p_endpoint).
  bool relay_notify_to_list(int command, lattis::ludra::message_writer message,
                            std::vector<zone_connection> connections) override;
  zone send_txs(std::vector<nodara::blobdata> txs, zone origin, const boost::uuids::uuid& source,
                nodara::relay_method tx_relay) override;
  // Says, at most once a minute for the zone, that `waiting` of this node's
  // transactions found no outgoing connection of anonymity zone `zn`, and why.
  void say_no_outbound(zone zn, network_zone& z, std::size_t waiting);
  outbound_facts outbound_facts_of(zone zn, network_zone& z);
  bool invoke_notify_to_peer(int command, lattis::ludra::message_writer message,
                             const lattis::net_utils::connection_context_base& context) override;
  bool drop_connection(const lattis::net_utils::connection_context_base& context) override;
  void request_callback(const lattis::net_utils::connection_context_base& context) override;
  std::uint64_t get_public_connections_count() override;
  void for_each_connection(const connection_visitor& visit) override;
  bool for_connection(const boost::uuids::uuid& connection_id, const connection_visitor& visit) override;
  void add_used_stripe_peer(const connection_context& context) override;
  void remove_used_stripe_peer(const connection_context& context) override;
  void clear_used_stripe_peers() override;
  stripe_peer_lists get_used_stripe_peers();

  // Counts, lists and limits for the RPC servers and the daemon; without a
  // public zone the public ones are 0 or empty.
  std::size_t get_public_outgoing_connections_count();
  // Also refreshes the zone's outgoing-peer counter.
  std::size_t get_outgoing_connections_count(network_zone& z);
  std::size_t get_public_white_peers_count();
  std::size_t get_public_gray_peers_count();
  void get_public_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white);
  // Every zone's lists, one zone after the other.
  void get_peerlist(std::vector<peerlist_entry>& gray, std::vector<peerlist_entry>& white);
  // A lower limit closes randomly chosen connections above it at once.
  void change_max_out_public_peers(std::size_t count);
  std::uint32_t get_max_out_public_peers();
  void change_max_in_public_peers(std::size_t count);
  std::uint32_t get_max_in_public_peers();
  // -1 means the default of 12 outgoing peers.
  bool set_max_out_peers(network_zone& z, std::int64_t max);
  // -1 means no limit.
  bool set_max_in_peers(network_zone& z, std::int64_t max);
  std::uint32_t get_this_peer_port() const { return m_bound_port; }
  bool log_peerlist();
  bool log_connections();
  std::string print_connections_container();

  // Bans and limits.
  bool block_host(const network_address& addr, std::time_t seconds, bool add_only) override {
    return m_bans.block_host(addr, seconds, add_only);
  }
  bool unblock_host(const network_address& addr) override { return m_bans.unblock_host(addr); }
  bool block_subnet(const lattis::net_utils::ipv4_network_subnet& subnet, std::time_t seconds) {
    return m_bans.block_subnet(subnet, seconds);
  }
  bool unblock_subnet(const lattis::net_utils::ipv4_network_subnet& subnet) { return m_bans.unblock_subnet(subnet); }
  bool is_host_blocked(const network_address& addr, std::time_t* t) { return m_bans.is_host_blocked(addr, t); }
  blocked_host_map get_blocked_hosts() override { return m_bans.get_blocked_hosts(); }
  blocked_subnet_map get_blocked_subnets() override { return m_bans.get_blocked_subnets(); }
  bool add_host_fail(const network_address& address, unsigned int score = 1) override {
    return m_bans.add_host_fail(address, score);
  }
  bool is_remote_host_allowed(const network_address& address, std::time_t* t = nullptr) override {
    return m_bans.is_remote_host_allowed(address, t);
  }
  bool is_host_limit(const network_address& address) override { return m_bans.is_host_limit(address); }


  // Test-only: outgoing connections (and back pings) bind to this address
  // instead of 0.0.0.0, so nodes on several loopback addresses see each
  // other's real address. Production never calls it.
  void test_only_set_outgoing_bind_ip(const std::string& ip) { m_outgoing_bind_ip = ip; }
  // Test-only: the number of event-loop threads of run (10 in production).
  void test_only_set_thread_count(std::size_t count) { m_thread_count = count; }
  // Test-only: the idle timer leaves out the connection maker and the gray
  // probe, so a test can run them itself, one at a time, as the timer would.
  void test_only_hold_connection_jobs(bool hold) { m_hold_connection_jobs = hold; }
  // Test-only: a zone's seed texts, in place of the DNS look-up and the
  // built-in lists, and the fallback seeds of the public zone.
  void test_only_set_seed_texts(zone z, std::set<std::string> texts) {
    lattis::scoped_lock lock(m_seed_seam_lock);
    m_test_seed_texts[z] = std::move(texts);
  }
  void test_only_set_fallback_seeds(std::set<std::string> texts) {
    lattis::scoped_lock lock(m_seed_seam_lock);
    m_test_fallback_seeds = std::move(texts);
  }

 private:
  // Says that a save of the state file failed: as an error once per run of
  // failures, the failures after it at debug level.
  void note_store_failure(const std::string& path, const std::string& reason);

  // i_ban_zones (net_node.cpp)
  std::vector<zone> zones() override;
  peerlist_manager& peerlist(zone z) override { return zone_of(z).m_peerlist; }
  void foreach_connection(zone z, const std::function<bool(const i_ban_zones::connection&)>& f) override;
  bool close(zone z, const boost::uuids::uuid& id) override {
    return zone_of(z).m_net_server.get_config().close(id);
  }
  std::uint32_t current_in_peers(zone z) override { return zone_of(z).m_current_in_peers.load(); }
  std::uint32_t max_in_connections(zone z) override { return zone_of(z).m_config.max_in_connections; }

  // Options and start-up (net_node_startup.cpp).
  bool handle_command_line(const boost::program_options::variables_map& vm);
  // The steps of handle_command_line that fill the node's own members; the
  // limits and the check that every zone has a way out are free functions
  // of net_node_startup.cpp.
  network_zone& read_public_zone_options(const boost::program_options::variables_map& vm);
  bool add_command_line_peers(const boost::program_options::variables_map& vm);
  bool add_listed_peers(const boost::program_options::variables_map& vm, network_zone& pub);
  bool apply_tx_proxies(const boost::program_options::variables_map& vm);
  bool apply_anonymous_inbounds(const boost::program_options::variables_map& vm);
  bool apply_proxy(const std::string& proxy, bool proxy_allow_dns_leaks);
  bool apply_ban_list(const std::string& path);
  // Each text an address, or a host name resolved to all of its addresses;
  // false at the first that is neither (those before it stay appended).
  bool parse_peers_and_add_to_container(const std::vector<std::string>& texts, std::vector<network_address>& container);
  bool init_config();
  bool bind_zones();

  // The run and the stop (net_node_run.cpp).
  void count_connections();
  void peers_monitor();
  // Ends the invokes the stopped event loops will never answer, so their
  // connections can go.
  void abandon_pending_invokes();
  // After a stop, once the event loops ended: ends the connections still
  // there and runs what their ends queue, so that none outlives the payload
  // handler and the core it reports its close to.
  void end_connections_left();

  // Commands (net_node_commands.cpp).
  template <typename t_command, typename t_handler>
  std::int32_t invoke_adapter(int command, lattis::span<const std::uint8_t> body, lattis::byte_stream& response,
                              p2p_connection_context& context, t_handler handler);

  // Handshakes, back pings and support flags (net_node_handshake.cpp).
  bool try_ping(const basic_node_data& node_data, p2p_connection_context& context,
                std::function<void()> on_success);
  bool try_get_support_flags(const p2p_connection_context& context);
  // The steps of do_handshake_with_peer that judge the answer with the
  // node's own state; the wait for it is a free function of
  // net_node_handshake.cpp.
  struct handshake_outcome {
    bool result = false;
    bool timeout = false;  // the invoke timed out or its connection went; nothing left to close
  };
  handshake_outcome judge_handshake_answer(int code, const COMMAND_HANDSHAKE::response& rsp,
                                           p2p_connection_context& context, zone z_id, bool just_take_peerlist);
  bool accept_handshaked_peer(const COMMAND_HANDSHAKE::response& rsp, p2p_connection_context& context,
                              zone z_id);
  // A handshake this node dialled reached itself: said at the default log
  // rules once per dialled address, then at debug level.
  void report_connection_to_self(const p2p_connection_context& context);

  // Outgoing connections (net_node_outgoing.cpp).
  bool public_connect(network_zone& z, const network_address& na, p2p_connection_context& out);
  bool socks_connect(network_zone& z, const network_address& na, p2p_connection_context& out);
  // The zone's way out: directly, or through its SOCKS proxy.
  bool connect_zone(network_zone& z, const network_address& na, p2p_connection_context& out) {
    return z.m_proxy_address ? socks_connect(z, na, out) : public_connect(z, na, out);
  }

  // Finding peers (net_node_connect.cpp).
  // Waits up to `period`, ending early when the node stops.
  void wait_unless_stopping(std::chrono::milliseconds period);
  // The steps of make_new_connection_from_peerlist that use the node's own
  // checks; the others are free functions of net_node_connect.cpp.
  bool chosen_peer_available(network_zone& z, const peerlist_entry& pe, const char* list_name,
                             std::uint32_t needed_stripe, std::size_t pass);
  bool connect_to_chosen_peer(const peerlist_entry& pe, bool use_white_list);
  // The built-in seeds of the node's network, or the test's in their place.
  std::set<std::string> get_literal_seed_nodes();
  void initialize_seed_nodes(zone zn, network_zone& z);
  // The peer used last for the pruning stripe, taken off its list; none
  // when there is none (or no such stripe). net_node_services.cpp
  std::optional<network_address> take_used_stripe_peer(std::uint32_t stripe);

  // Read by the operations of several files.
  std::uint32_t pruning_stripe_of(const connection_context& context) const;  // net_node_services.cpp
  nodara::network_type nettype() const { return static_cast<nodara::network_type>(m_nettype); }
  bool is_own_public_peer(zone z, peerid_type id) {
    return z == zone::public_ && id == zone_of(zone::public_).m_config.m_peer_id;
  }

  i_payload_handler& m_payload_handler;
  std::string m_state_folder;
  std::uint32_t m_bound_port = 0;
  std::uint32_t m_bound_port_ipv6 = 0;
  std::uint32_t m_external_port = 0;
  std::uint16_t m_rpc_port = 0;
  std::atomic<std::uint32_t> m_rpc_credits_per_hash{0};  // set by the RPC server, read by handshakes
  bool m_allow_local_ip = false;
  bool m_hide_my_port = false;
  bool m_offline = false;
  bool m_use_ipv6 = false;
  bool m_require_ipv4 = true;
  bool m_enable_dns_blocklist = false;
  bool m_enable_dns_seed_nodes = true;
  // The network type the options chose, one byte wide as nodara::network_type
  // itself; compared against that type's names and read as it through
  // nettype().
  std::uint8_t m_nettype = nodara::MAINNET;
  boost::uuids::uuid m_network_id{};
  std::string m_outgoing_bind_ip = "0.0.0.0";
  std::size_t m_thread_count = 10;
  std::atomic<bool> m_hold_connection_jobs{false};

  std::atomic<bool> m_closing{false};
  // Set by the destructor before the zones go. A stop closes every
  // connection and then stops the event loops, so closed connections may
  // still wait there and close only when their zone's loop is destroyed.
  std::atomic<bool> m_zones_going{false};
  std::atomic<bool> m_stop_signal_sent{false};
  lattis::checked_mutex m_monitor_lock;  // guards nothing but the wake-up of the monitor thread
  std::condition_variable_any m_monitor_wake;
  std::thread m_peers_monitor_thread;

  peerlist_storage m_peerlist_storage;
  // The last save of the state file failed (the operator was told).
  std::atomic<bool> m_store_failing{false};
  timed_job m_peer_sync_job;
  timed_job m_peerlist_store_job;
  timed_job m_connections_maker_job;
  timed_job m_gray_housekeeping_job;
  timed_job m_incoming_check_job;
  timed_job m_dns_blocklist_job;
  // Set once the public zone's fallback seeds were handed out; never cleared.
  std::atomic_flag m_fallback_seeds_added = ATOMIC_FLAG_INIT;
  lattis::checked_mutex m_seed_seam_lock;
  std::map<zone, std::set<std::string>> m_test_seed_texts LATTIS_GUARDED_BY(m_seed_seam_lock);
  std::optional<std::set<std::string>> m_test_fallback_seeds LATTIS_GUARDED_BY(m_seed_seam_lock);

  std::vector<network_address> m_priority_peers;
  std::vector<network_address> m_exclusive_peers;
  std::vector<peerlist_entry> m_command_line_peers;
  std::map<zone, std::unique_ptr<network_zone>> m_network_zones;

  lattis::checked_mutex m_used_stripe_peers_lock;  // taken with no other lock
  stripe_peer_lists m_used_stripe_peers LATTIS_GUARDED_BY(m_used_stripe_peers_lock);

  lattis::checked_mutex m_conn_fails_cache_lock;
  std::map<std::string, std::time_t> m_conn_fails_cache LATTIS_GUARDED_BY(m_conn_fails_cache_lock);
  self_connections m_self_connections;
  host_bans m_bans;
};

}  // namespace nodetool
