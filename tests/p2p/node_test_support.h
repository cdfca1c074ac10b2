// In-process peer-to-peer nodes on loopback addresses for the node's tests:
// a payload handler that stands in for chain synchronisation (it shows a
// chain state set by the test and accepts or refuses the peers' states), and
// a node started on its own address, data folder and event-loop threads.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/program_options.hpp>

#include "nodara_basic/connection_context.h"
#include "nodara_core/core_interfaces.h"
#include "nodara_core/core_options.h"
#include "nodara_protocol/block_queue.h"
#include "nodara_protocol/defs/connection_info.h"
#include "nodara_protocol/defs/core_sync_data.h"
#include "p2p/net_node.h"
#include "p2p_test_addresses.h"
#include "support/patience.h"
#include "support/temp_dir.h"

namespace p2p_test {

struct test_payload_handler final : nodara::i_nodara_protocol, nodetool::i_payload_handler {
  bool fill_payload_sync_data(payload_type& out) override {
    std::lock_guard<std::mutex> lock(m_lock);
    out = m_own;
    return true;
  }
  bool process_payload_sync_data(const payload_type& data, connection_context& context, bool handshake) override {
    if (m_on_sync_data) m_on_sync_data();
    std::lock_guard<std::mutex> lock(m_lock);
    m_received.push_back({data, handshake});
    if (!m_accept) return false;
    context.m_state = connection_context::state_normal;
    context.m_pruning_seed = data.pruning_seed;
    return true;
  }
  void on_connection_close(connection_context&) override { ++m_closes; }
  bool on_callback(connection_context&) override {
    ++m_callbacks;
    return true;
  }
  nodetool::command_outcome handle_invoke_map(bool is_notify, int command, lattis::span<const std::uint8_t> body,
                                              lattis::byte_stream&, connection_context&) override {
    if (is_notify) {
      std::lock_guard<std::mutex> lock(m_lock);
      m_notifications.emplace_back(command, std::string(body.begin(), body.end()));
    }
    return {false, is_notify ? 0 : -6};
  }
  bool on_idle() override { return true; }
  void stop() override { m_stopped = true; }
  void set_no_sync(bool value) override { m_no_sync = value; }
  void set_max_out_peers(lattis::net_utils::zone z, std::int64_t count) override {
    m_max_out_peers = count;
    std::lock_guard<std::mutex> lock(m_lock);
    m_max_out_peers_by_zone[z] = count;
  }
  std::map<lattis::net_utils::zone, std::int64_t> max_out_peers_by_zone() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_max_out_peers_by_zone;
  }
  bool no_sync() { return m_no_sync; }
  bool is_busy_syncing() { return m_busy_syncing; }
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override {
    return {0, m_needed_stripe};
  }
  // What the RPC server reports of connections and the download queue.
  std::list<nodara::connection_info> get_connections() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_connections;
  }
  const nodara::block_queue& get_block_queue() const { return m_block_queue; }
  bool needs_new_sync_connections(lattis::net_utils::zone) const override { return m_needs_sync_connections; }

  // The chain's side of relaying, as the RPC servers reach it.
  bool is_synchronized() override { return m_synchronized; }
  bool relay_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t&, connection_context&) override { return false; }
  lattis::net_utils::zone relay_transactions(std::vector<nodara::blobdata>, const boost::uuids::uuid&,
                                             lattis::net_utils::zone, nodara::relay_method) override {
    return lattis::net_utils::zone::invalid;
  }

  // The core's side of relaying, as the zone relays reach it: a chain that
  // stays at height 1 and is synchronised.
  struct chain_events final : nodara::i_core_events {
    std::uint64_t get_current_blockchain_height() const override { return 1; }
    bool is_synchronized() const override { return true; }
    void on_transactions_relayed(lattis::span<const nodara::blobdata>, nodara::relay_method) override {}
  };
  nodara::i_core_events& get_core_events() override { return m_chain_events; }

  void set_own(const payload_type& own) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_own = own;
  }
  void set_accept(bool accept) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_accept = accept;
  }
  std::vector<std::pair<payload_type, bool>> received() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
  }
  // (command, body) of every notification no one else handled.
  std::vector<std::pair<int, std::string>> notifications() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_notifications;
  }

  std::mutex m_lock;  // guards the six members below (not the queue)
  payload_type m_own;
  bool m_accept = true;
  std::vector<std::pair<payload_type, bool>> m_received;
  std::vector<std::pair<int, std::string>> m_notifications;
  std::map<lattis::net_utils::zone, std::int64_t> m_max_out_peers_by_zone;
  std::list<nodara::connection_info> m_connections;
  nodara::block_queue m_block_queue;  // locks itself
  // Set before the node starts: called first for every chain summary, on
  // the network thread that handles it (a test may hold that thread there).
  std::function<void()> m_on_sync_data;
  std::atomic<int> m_callbacks{0};
  std::atomic<int> m_closes{0};
  std::atomic<bool> m_stopped{false};
  std::atomic<bool> m_no_sync{false};
  std::atomic<bool> m_synchronized{false};
  std::atomic<bool> m_busy_syncing{false};
  std::atomic<std::int64_t> m_max_out_peers{0};
  std::atomic<std::uint32_t> m_needed_stripe{0};
  std::atomic<bool> m_needs_sync_connections{false};
  chain_events m_chain_events;
};

inline boost::program_options::options_description all_options() {
  boost::program_options::options_description desc;
  command_line::add_arg(desc, nodara::arg_data_dir);
  command_line::add_arg(desc, nodara::arg_testnet_on);
  command_line::add_arg(desc, nodara::arg_stagenet_on);
  command_line::add_arg(desc, nodara::arg_regtest_on);
  command_line::add_arg(desc, nodara::arg_offline);
  nodetool::node_server::init_options(desc);
  return desc;
}

inline boost::program_options::variables_map parse(const std::vector<std::string>& args) {
  const auto desc = all_options();
  std::vector<const char*> argv{"kavreld"};
  for (const auto& a : args) argv.push_back(a.c_str());
  boost::program_options::variables_map vm;
  boost::program_options::store(
      boost::program_options::parse_command_line(static_cast<int>(argv.size()), argv.data(), desc), vm);
  boost::program_options::notify(vm);
  return vm;
}

// Waits for `done` with a deadline, looking again after each pause; false
// when it did not come.
inline bool wait_for(const std::function<bool()>& done, std::chrono::seconds deadline = test_support::PATIENCE,
                     std::chrono::microseconds pause = std::chrono::milliseconds(5)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

// A node on one loopback address, run on its own thread until stopped.
class running_node {
 public:
  // `proxy`: the daemon's "proxy" text, empty for none.
  running_node(const std::string& ip, const std::string& data_dir, std::vector<std::string> extra = {},
               const std::string& proxy = {})
      : m_ip(ip), m_data_dir(data_dir), m_node(std::make_unique<nodetool::node_server>(m_payload)) {
    std::vector<std::string> args{"--regtest", "--data-dir", data_dir, "--p2p-bind-ip", ip, "--p2p-bind-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    m_node->test_only_set_outgoing_bind_ip(ip);
    m_node->test_only_set_thread_count(2);
    if (!m_node->init(parse(args), proxy)) throw std::runtime_error("node on " + ip + " did not start");
  }
  ~running_node() { stop(); }
  running_node(const running_node&) = delete;
  running_node& operator=(const running_node&) = delete;

  void start() {
    m_thread = std::thread([this] { m_node->run(); });
  }
  void stop() {
    if (m_stopped) return;
    m_stopped = true;
    m_node->send_stop_signal();
    if (m_thread.joinable()) m_thread.join();
    m_node->deinit();
  }
  // Stops the node and destroys it, keeping its payload handler to look at.
  void destroy_node() {
    stop();
    m_node.reset();
  }

  lattis::net_utils::network_address address() const {
    return ipv4(m_ip, static_cast<std::uint16_t>(m_node->get_bound_port()));
  }
  nodetool::node_server& node() { return *m_node; }
  test_payload_handler& payload() { return m_payload; }
  const std::string& ip() const { return m_ip; }

 private:
  std::string m_ip;
  std::string m_data_dir;
  test_payload_handler m_payload;
  std::unique_ptr<nodetool::node_server> m_node;
  std::thread m_thread;
  bool m_stopped = false;
};

}  // namespace p2p_test
