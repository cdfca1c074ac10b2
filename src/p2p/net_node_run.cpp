// The node at work and at its end: the event loop with its timed jobs, the
// thread that counts the zones' connections, the stop and the state file
// written at intervals and at the end.

#include "p2p/net_node.h"

#include <unistd.h>

#include <condition_variable>

#include <boost/filesystem.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "clock_seam.h"
#include "log/misc_log_ex.h"
#include "p2p/net_node_detail.h"

namespace nodetool {

namespace node_detail {

constexpr std::size_t WORKER_STACK_SIZE = 5 * 1024 * 1024;
// Rounds of ending the connections left after a stop: each ends what the
// round before let complete, and one or two suffice (a close, then the
// completions it queued); the bound only keeps a deinit from spinning.
constexpr std::size_t MAX_END_ROUNDS = 16;

}  // namespace node_detail

void node_server::count_connections() {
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

void node_server::peers_monitor() {
  MCDEBUG("net.p2p", "Thread monitor number of peers - start");
  network_zone& pub = zone_of(zone::public_);
  while (!m_closing && !pub.m_net_server.is_stop_signal_sent()) {
    count_connections();
    lattis::scoped_lock lock(m_monitor_lock);
    m_monitor_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_closing.load(); });
  }
  MCDEBUG("net.p2p", "Thread monitor number of peers - done");
}

bool node_server::run() {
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
  if (!pub.m_net_server.run_server(m_thread_count, true, attrs))
    MCERROR("net.p2p.state", "Failed to run net tcp server!");
  MCINFO("net.p2p", "net_service loop stopped.");
  abandon_pending_invokes();
  return true;
}

void node_server::abandon_pending_invokes() {
  for (auto& z : m_network_zones) z.second->m_net_server.get_config().abandon_pending_invokes();
}

bool node_server::run_timed_jobs() {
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

bool node_server::send_stop_signal() {
  if (m_stop_signal_sent.exchange(true)) {
    MCDEBUG("net.p2p", "[node] Stop signal already sent");
    return true;
  }
  {
    // Wakes the connection maker out of its pause.
    lattis::scoped_lock lock(m_monitor_lock);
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
      config.close(id, true /*wait_for_shutdown*/);
      MCDEBUG("net.p2p", "Closed connection " << id);
    }
  }
  MCDEBUG("net.p2p", "[node] stopping net server io_contexts");
  for (auto& z : m_network_zones) z.second->m_net_server.stop_io_context();
  MCDEBUG("net.p2p", "[node] Stop signal sent");
  return true;
}

void node_server::kill() {
  MCINFO("net", "Killing the net_node");
  {
    lattis::scoped_lock lock(m_monitor_lock);
    m_closing = true;
  }
  m_monitor_wake.notify_all();
  if (m_peers_monitor_thread.joinable()) m_peers_monitor_thread.join();
  MCINFO("net", "Joined extra background net_node threads");
}

bool node_server::deinit() {
  kill();
  end_connections_left();
  return store_config();
}

void node_server::end_connections_left() {
  // Without a stop the loops may still run; a loop never run holds none.
  if (!m_stop_signal_sent) return;
  const auto pub = m_network_zones.find(zone::public_);
  if (pub == m_network_zones.end()) return;
  // A connection accepted or made while the stop closed the others, or one
  // whose handler was still at work then, waits in a loop nobody runs any
  // more: ended, it goes once its cancelled reads and timers complete. Each
  // round runs those (every zone's, on the public zone's loop) and what they
  // post; a round that runs nothing leaves the rest to the loop's end.
  for (std::size_t round = 0; round < node_detail::MAX_END_ROUNDS; ++round) {
    std::size_t left = 0;
    for (auto& z : m_network_zones) left += z.second->m_net_server.get_config().end_connections_left();
    if (left == 0) return;
    if (pub->second->m_net_server.run_ready_handlers() == 0) {
      MCWARNING("net.p2p", left << " connections still open after the stop");
      return;
    }
  }
}

std::string node_server::get_state_file_path() const {
  return m_state_folder + "/" + node_detail::P2P_NET_DATA_FILENAME;
}

void node_server::note_store_failure(const std::string& path, const std::string& reason) {
  // The default rules show errors of this category, not those of net.p2p;
  // the next save is half an hour away and would say the same.
  if (!m_store_failing.exchange(true))
    MCERROR("net.p2p.state", "Failed to save config to file " << path << ": " << reason);
  else
    MCDEBUG("net.p2p", "Failed to save config to file " << path << " again: " << reason);
}

bool node_server::store_config() {
  try {
    const std::string path = get_state_file_path();
    boost::system::error_code ec;
    boost::filesystem::create_directories(m_state_folder, ec);
    if (ec || !boost::filesystem::is_directory(m_state_folder, ec)) {
      note_store_failure(path, "Failed to create data directory \"" + m_state_folder + "\"" +
                                   (ec ? ": " + ec.message() : std::string()));
      return false;
    }
    peerlist_types lists;
    for (auto& z : m_network_zones) z.second->m_peerlist.get_peerlist(lists);
    const tools::replace_result saved = m_peerlist_storage.store(path, lists);
    if (!saved.replaced()) {
      note_store_failure(path, saved.failure);
      return false;
    }
    m_store_failing = false;
    return true;
  } catch (...) {
    node_detail::log_exception_at("node_server::store");
    return false;
  }
}

}  // namespace nodetool
