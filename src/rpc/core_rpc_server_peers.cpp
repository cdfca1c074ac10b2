// The operator's view of the peer-to-peer side: the open connections, bans
// on hosts and subnets, and the public zone's connection limits. None of
// these calls is charged or waits for synchronisation; on a restricted
// server the request map refuses all of them.
#include <cstdint>
#include <ctime>
#include <string>

#include "clock_seam.h"
#include "net/parse.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_error_codes.h"
#include "rpc/rpc_handler_prologue.h"
#include "rpc/rpc_node.h"
#include "string_tools.h"

namespace nodara {
namespace {

using namespace rpc_errors;

// Seconds from now to a ban's end, cut to the 32 bits the answer carries.
std::uint32_t seconds_left(std::time_t end, std::time_t now) { return static_cast<std::uint32_t>(end - now); }

}  // namespace

bool core_rpc_server::on_get_connections(const COMMAND_RPC_GET_CONNECTIONS::request_t&,
                                         COMMAND_RPC_GET_CONNECTIONS::response_t& res, lattis::json_rpc::error&,
                                         const connection_context*) {
  RPC_TRACKER(get_connections);
  res.connections = m_p2p.get_connections();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_get_bans(const COMMAND_RPC_GETBANS::request_t&, COMMAND_RPC_GETBANS::response_t& res,
                                  lattis::json_rpc::error&, const connection_context*) {
  RPC_TRACKER(get_bans);
  const std::time_t now = lattis::wall_time_t();
  // A ban that has run out stays in the maps until the node next looks at
  // the host; it is simply not listed.
  for (const auto& [host, end] : m_p2p.get_blocked_hosts()) {
    if (end <= now) continue;
    COMMAND_RPC_GETBANS::ban b;
    b.host = host;
    if (!lattis::string_tools::ipv4_string_to_int(host, b.ip)) b.ip = 0;
    b.seconds = seconds_left(end, now);
    res.bans.push_back(std::move(b));
  }
  for (const auto& [subnet, end] : m_p2p.get_blocked_subnets()) {
    if (end <= now) continue;
    COMMAND_RPC_GETBANS::ban b;
    b.host = subnet.str();
    b.seconds = seconds_left(end, now);
    res.bans.push_back(std::move(b));
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_banned(const COMMAND_RPC_BANNED::request_t& req, COMMAND_RPC_BANNED::response_t& res,
                                lattis::json_rpc::error& error, const connection_context*) {
  tools::LoggingPerformanceTimer rpc_timer("on_banned", RPC_PERF_LOG_CATEGORY, RPC_PERF_UNIT_MS,
                                           tools::performance_timer_log_level);
  const auto address = net::parse_network_address(req.address, 0);
  if (!address) return fail(error, ERROR_WRONG_PARAM, "Unsupported host type");
  std::time_t seconds = 0;
  res.banned = m_p2p.is_host_blocked(*address, &seconds);
  res.seconds = res.banned ? static_cast<std::uint32_t>(seconds) : 0;
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_set_bans(const COMMAND_RPC_SETBANS::request_t& req, COMMAND_RPC_SETBANS::response_t& res,
                                  lattis::json_rpc::error& error, const connection_context*) {
  RPC_TRACKER(set_bans);
  // Entries apply one by one: a bad entry stops the call, and the entries
  // before it stay applied.
  for (const COMMAND_RPC_SETBANS::ban& entry : req.bans) {
    if (!entry.host.empty()) {
      if (const auto subnet = net::parse_ipv4_subnet(entry.host, false)) {
        if (entry.ban)
          m_p2p.block_subnet(*subnet, entry.seconds);
        else
          m_p2p.unblock_subnet(*subnet);
        continue;
      }
    }
    lattis::net_utils::network_address address;
    if (!entry.host.empty()) {
      auto parsed = net::parse_network_address(entry.host, 0);
      if (!parsed) return fail(error, ERROR_WRONG_PARAM, "Unsupported host/subnet type");
      address = std::move(*parsed);
    } else {
      if (entry.ip == 0) return fail(error, ERROR_WRONG_PARAM, "No ip/host supplied");
      address = lattis::net_utils::ipv4_network_address(entry.ip, 0);
    }
    if (entry.ban)
      m_p2p.block_host(address, entry.seconds, false);
    else
      m_p2p.unblock_host(address);
  }
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_out_peers(const COMMAND_RPC_OUT_PEERS::request_t& req,
                                   COMMAND_RPC_OUT_PEERS::response_t& res, const connection_context*) {
  RPC_TRACKER(out_peers);
  if (req.set) m_p2p.change_max_out_public_peers(req.out_peers);
  res.out_peers = m_p2p.get_max_out_public_peers();
  res.status = "OK";
  return true;
}

bool core_rpc_server::on_in_peers(const COMMAND_RPC_IN_PEERS::request_t& req, COMMAND_RPC_IN_PEERS::response_t& res,
                                  const connection_context*) {
  RPC_TRACKER(in_peers);
  if (req.set) m_p2p.change_max_in_public_peers(req.in_peers);
  res.in_peers = m_p2p.get_max_in_public_peers();
  res.status = "OK";
  return true;
}

}  // namespace nodara
