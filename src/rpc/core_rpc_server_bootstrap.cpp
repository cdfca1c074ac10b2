// The RPC server's side of answering through a bootstrap daemon: which
// daemon is set, whether a call is forwarded, and what the forward's answer
// is worth.
//
// While a daemon is set and our chain has not been found within
// BOOTSTRAP_LEAD blocks of it, forwardable calls go to it. Its height is
// asked at most every BOOTSTRAP_CHECK_INTERVAL_US; once a check finds us
// caught up, forwarding stops until a daemon is set again. Forwards run one
// at a time (m_bootstrap_forward_lock); a call that will not be forwarded
// (no daemon, caught up, daemon marked failing) is answered under shared
// ownership of m_bootstrap_lock and never waits for a forward.
//
// A daemon that fails a check or a forward (no usable answer) is marked
// failing until its next height check: meanwhile every forwardable call is
// answered here at once, so that a stalling daemon costs one call's time
// per interval instead of one per call, each holding the forward lock. The
// mark never delays the check: the first call after the interval makes it,
// and a check that passes clears the mark. Calls that waited for the
// forward lock while the daemon failed look at the mark once they hold it.
// A daemon that answered with a refusal ("BUSY", "Failed", a JSON-RPC
// error) is in working order and is not marked.
//
// A node that is synchronised answers from its own chain whatever the
// daemon says or fails to say: the first forwardable call that finds it
// synchronised clears the flag as a height check that found it caught up
// would. A daemon that cannot be reached therefore never keeps a
// synchronised node from serving its chain, and while it fails, the calls
// that are never forwarded are answered locally too.
#include "clock_seam.h"
#include "log/escape_for_log.h"
#include "log/misc_log_ex.h"
#include "nodara_core/core.h"
#include "rpc/core_rpc_server.h"
#include "rpc/bootstrap_invoke.h"
#include "rpc/json_rpc_dispatch.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_node.h"

namespace nodara {

namespace {

// A check is made when more than 30 s have passed since the last one.
constexpr std::int64_t BOOTSTRAP_CHECK_INTERVAL_US = 30000000;
// Forwarding goes on only while the daemon is strictly more than this many
// blocks ahead of our chain.
constexpr std::uint64_t BOOTSTRAP_LEAD = 10;
constexpr const char* AUTO_ADDRESS = "auto";
// The status of a refused /set_bootstrap_daemon, before the reason.
constexpr const char* SET_BOOTSTRAP_FAILED = "Failed to set bootstrap daemon: ";

// Whether a call at `now` makes a height check, the last one made at
// `last_check` (both wall clock, µs).
bool height_check_due(std::int64_t last_check, std::int64_t now) {
  return now - last_check > BOOTSTRAP_CHECK_INTERVAL_US;
}

// The remote node's height and target height, when it answered "OK".
std::optional<std::pair<std::uint64_t, std::uint64_t>> query_height(i_bootstrap_daemon& daemon) {
  COMMAND_RPC_GET_INFO::request req;
  COMMAND_RPC_GET_INFO::response res;
  if (bootstrap_invoke::invoke(daemon, invoke_http_mode::JSON, "/getinfo", req, res) != call_outcome::loaded ||
      res.status != "OK")
    return std::nullopt;
  return std::make_pair(res.height, res.target_height);
}

}  // namespace

bool core_rpc_server::set_bootstrap_daemon(const std::string& address,
                                           const std::optional<lattis::net_utils::http::login>& login,
                                           const std::string& proxy, std::string* error) {
  // The daemon is made before anything is replaced, so that a refused
  // address or proxy leaves the daemon in use as it was.
  // A node told to reach the network through a proxy keeps to it: its own
  // proxy goes before the one given here.
  const std::string& used_proxy = m_node_proxy.empty() ? proxy : m_node_proxy;
  std::unique_ptr<i_bootstrap_daemon> daemon;
  try {
    if (address == AUTO_ADDRESS) {
      auto selector = std::make_unique<bootstrap_node::selector_auto>([this] { return bootstrap_candidates(); });
      daemon = make_bootstrap_daemon(std::move(selector), used_proxy);
    } else if (!address.empty()) {
      daemon = make_bootstrap_daemon(address, login, used_proxy);
    }
  } catch (const std::exception& e) {
    MCERROR(json_rpc_frame::LOG_CATEGORY, "Failed to set bootstrap daemon: " << lattis::escape_for_log(e.what()));
    if (error != nullptr) *error = e.what();
    return false;
  }
  lattis::scoped_lock forward(m_bootstrap_forward_lock);
  lattis::scoped_lock lock(m_bootstrap_lock);
  m_bootstrap_daemon = std::move(daemon);
  m_bootstrap_active = m_bootstrap_daemon != nullptr;
  m_bootstrap_failing = false;
  // A daemon just set has not been checked: its first forward asks its height.
  m_last_height_check = 0;
  return true;
}

bool core_rpc_server::set_bootstrap_daemon(const std::string& address, const std::string& username_password,
                                           const std::string& proxy, std::string* error) {
  std::optional<lattis::net_utils::http::login> login;
  const std::size_t colon = username_password.find(':');
  if (colon != std::string::npos)
    login.emplace(username_password.substr(0, colon), lattis::wipeable_string(username_password.substr(colon + 1)));
  return set_bootstrap_daemon(address, login, proxy, error);
}

bool core_rpc_server::on_set_bootstrap_daemon(const COMMAND_RPC_SET_BOOTSTRAP_DAEMON::request_t& req,
                                              COMMAND_RPC_SET_BOOTSTRAP_DAEMON::response_t& res,
                                              const connection_context*) {
  tools::LoggingPerformanceTimer timer("on_set_bootstrap_daemon", RPC_PERF_LOG_CATEGORY, RPC_PERF_UNIT_MS,
                                       tools::performance_timer_log_level);
  // An empty user name with a password is still a login.
  std::optional<lattis::net_utils::http::login> login;
  if (!req.username.empty() || !req.password.empty())
    login.emplace(req.username, lattis::wipeable_string(req.password));
  // A refused address or proxy leaves the daemon in use as it was, and the
  // caller learns why instead of reading "OK".
  std::string error;
  res.status = set_bootstrap_daemon(req.address, login, req.proxy, &error) ? "OK" : SET_BOOTSTRAP_FAILED + error;
  return true;
}

bool core_rpc_server::bootstrap_active() const {
  const lattis::scoped_shared_lock lock(m_bootstrap_lock);
  return m_bootstrap_daemon != nullptr && m_bootstrap_active;
}

std::string core_rpc_server::bootstrap_daemon_address() {
  const lattis::scoped_shared_lock lock(m_bootstrap_lock);
  return m_bootstrap_daemon ? m_bootstrap_daemon->address() : std::string();
}

bool core_rpc_server::was_bootstrap_ever_used() const {
  const lattis::scoped_shared_lock lock(m_bootstrap_lock);
  return m_bootstrap_ever_used;
}

bool core_rpc_server::bootstrap_stands_in() {
  {
    const lattis::scoped_shared_lock lock(m_bootstrap_lock);
    if (!m_bootstrap_daemon || !m_bootstrap_active || m_bootstrap_failing) return false;
  }
  // Asked after the lock: no handler calls out while holding it.
  return !is_core_ready();
}

bool core_rpc_server::bootstrap_declined_early() {
  bool awaiting_check = false;
  {
    const lattis::scoped_shared_lock lock(m_bootstrap_lock);
    if (!m_bootstrap_daemon) return true;
    if (!m_bootstrap_active) {
      MCINFO(json_rpc_frame::LOG_CATEGORY,
             "The local daemon is fully synced. Not switching back to the bootstrap daemon");
      return true;
    }
    awaiting_check = m_bootstrap_failing && !height_check_due(m_last_height_check, lattis::wall_us());
  }
  if (!is_core_ready()) return awaiting_check;
  m_bootstrap_active = false;
  MCINFO(json_rpc_frame::LOG_CATEGORY, "The local daemon is synchronized. Not using the bootstrap daemon");
  return true;
}

i_bootstrap_daemon* core_rpc_server::prepare_bootstrap_forward() {
  // The daemon cannot be replaced while the forward lock is held.
  i_bootstrap_daemon* daemon = nullptr;
  std::int64_t last_check = 0;
  {
    const lattis::scoped_shared_lock lock(m_bootstrap_lock);
    if (!m_bootstrap_daemon) return nullptr;
    if (!m_bootstrap_active) {
      MCINFO(json_rpc_frame::LOG_CATEGORY, "The local daemon is fully synced. Not switching back to the bootstrap daemon");
      return nullptr;
    }
    daemon = m_bootstrap_daemon.get();
    last_check = m_last_height_check;
  }
  const std::int64_t now = lattis::wall_us();
  // Looked at again here: the forward this call waited for may have failed.
  if (!height_check_due(last_check, now)) return m_bootstrap_failing ? nullptr : daemon;
  {
    // Stored before the query, so that a failed check is not repeated
    // within the interval.
    lattis::scoped_lock lock(m_bootstrap_lock);
    m_last_height_check = now;
  }

  const auto heights = query_height(*daemon);
  if (!heights) {
    MCERROR(json_rpc_frame::LOG_CATEGORY, "Failed to fetch bootstrap daemon height");
    m_bootstrap_failing = true;
    return nullptr;
  }
  const auto [remote_height, remote_target] = *heights;
  if (remote_height < remote_target) {
    MCINFO(json_rpc_frame::LOG_CATEGORY, "Bootstrap daemon is out of sync");
    daemon->report_call_result(false, {});
    m_bootstrap_failing = true;
    return nullptr;
  }
  if (remote_height < m_core.get_checkpoints().get_max_height()) {
    MCINFO(json_rpc_frame::LOG_CATEGORY, "Bootstrap daemon height is lower than the latest checkpoint");
    daemon->report_call_result(false, {});
    m_bootstrap_failing = true;
    return nullptr;
  }
  m_bootstrap_failing = false;
  // A node told not to synchronise keeps forwarding whatever its height.
  if (m_p2p.no_sync()) return daemon;

  const std::uint64_t local_height = m_core.get_current_blockchain_height();
  const bool behind = local_height + BOOTSTRAP_LEAD < remote_height;
  m_bootstrap_active = behind;
  MCINFO(json_rpc_frame::LOG_CATEGORY, (behind ? "Using" : "Not using") << " the bootstrap daemon (our height: " << local_height
                                                        << ", bootstrap daemon's height: " << remote_height << ")");
  return behind ? daemon : nullptr;
}

void core_rpc_server::mark_bootstrap_used(const std::string& command_name, bool failed) {
  if (failed) {
    MCINFO(json_rpc_frame::LOG_CATEGORY, "Bootstrap daemon failed RPC " << command_name
                                        << ", answering locally until its next height check");
    m_bootstrap_failing = true;
  }
  lattis::scoped_lock lock(m_bootstrap_lock);
  m_bootstrap_ever_used = true;
}

bool core_rpc_server::accept_bootstrap_status(bool ok, const std::string& command_name, const std::string& status) {
  if (!ok || status == "OK" || status == i_bootstrap_daemon::PAYMENT_REQUIRED) return ok;
  MCINFO(json_rpc_frame::LOG_CATEGORY, "Failing RPC " << command_name << " due to peer return status "
                                      << lattis::escape_for_log(status));
  return false;
}

// The public nodes our peers announced, free ones only, without those whose
// address points at this machine or its link: strangers must not be able to
// aim our client at local services.
std::map<std::string, bool> core_rpc_server::bootstrap_candidates() {
  std::map<std::string, bool> nodes = list_public_nodes(0);
  for (auto it = nodes.begin(); it != nodes.end();) {
    if (bootstrap_node::is_dialable_announced_address(it->first))
      ++it;
    else
      it = nodes.erase(it);
  }
  return nodes;
}

}  // namespace nodara
