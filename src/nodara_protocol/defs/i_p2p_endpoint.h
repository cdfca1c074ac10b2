// What the chain synchronisation and the RPC servers may ask of the
// peer-to-peer node: send to connections, choose where transactions go,
// walk, drop and call back connections, ban hosts, and keep the lists of
// peers used per pruning stripe. They reach peers through nothing else.
//
// The interface is a template over the connection context the caller knows
// (the synchronisation state); the node hands its own, larger contexts,
// which derive from it. Every operation may be called from any thread.
//
// p2p_endpoint_stub stands in until a node exists: it sends nothing, walks
// nothing and keeps nothing.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "blockchain_db/txpool_tx_meta.h"
#include "net/connection_context_base.h"
#include "net/ludra_message_writer.h"
#include "net/network_address.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_protocol/defs/p2p_connection_context.h"

namespace nodetool {

// One connection of a relay: its zone and its id.
using zone_connection = std::pair<lattis::net_utils::zone, boost::uuids::uuid>;

using blocked_host_map = std::map<std::string, std::time_t>;  // host text -> end of ban (s)
using blocked_subnet_map = std::map<lattis::net_utils::ipv4_network_subnet, std::time_t>;

// A day: how long a host stays banned when nobody says otherwise.
constexpr std::time_t DEFAULT_HOST_BAN_SECONDS = 86400;

template <typename t_connection_context>
struct i_p2p_endpoint {
  // Called with a connection's context, its peer id and its support flags;
  // false stops the walk of the current zone.
  using connection_visitor = std::function<bool(t_connection_context&, peerid_type, std::uint32_t)>;

  // Sends the body once finalised as a notification of `command` to every
  // listed connection. False when a connection's zone lies above every zone
  // of the node (the connections before it were still sent to).
  virtual bool relay_notify_to_list(int command, lattis::ludra::message_writer message,
                                    std::vector<zone_connection> connections) = 0;
  // Relays transactions through one zone, chosen by where they came from
  // (`origin` invalid for our own) and by which anonymity zone can carry
  // them; returns that zone, or invalid when they were not sent.
  virtual lattis::net_utils::zone send_txs(std::vector<nodara::blobdata> txs, lattis::net_utils::zone origin,
                                           const boost::uuids::uuid& source, nodara::relay_method tx_relay) = 0;
  // Whether the notification was handed to the connection; false for a
  // command its zone may not carry.
  virtual bool invoke_notify_to_peer(int command, lattis::ludra::message_writer message,
                                     const lattis::net_utils::connection_context_base& context) = 0;
  virtual bool drop_connection(const lattis::net_utils::connection_context_base& context) = 0;
  // Queues a call of the synchronisation's callback on the connection's thread.
  virtual void request_callback(const lattis::net_utils::connection_context_base& context) = 0;
  virtual std::uint64_t get_public_connections_count() = 0;
  // Every zone is walked, whatever an earlier zone's visitor returned.
  virtual void for_each_connection(const connection_visitor& visit) = 0;
  // The visitor's result on the connection with this id, false when no zone
  // has it.
  virtual bool for_connection(const boost::uuids::uuid& connection_id, const connection_visitor& visit) = 0;
  // add_only: an existing longer ban is kept.
  virtual bool block_host(const lattis::net_utils::network_address& address,
                          std::time_t seconds = DEFAULT_HOST_BAN_SECONDS, bool add_only = false) = 0;
  virtual bool unblock_host(const lattis::net_utils::network_address& address) = 0;
  virtual blocked_host_map get_blocked_hosts() = 0;      // a snapshot
  virtual blocked_subnet_map get_blocked_subnets() = 0;  // a snapshot
  virtual bool add_host_fail(const lattis::net_utils::network_address& address, unsigned int score = 1) = 0;
  // The peers this node syncs pruned blocks from, one list per stripe 1-8,
  // in the order they were last added; a context without a stripe is
  // ignored.
  virtual void add_used_stripe_peer(const t_connection_context& context) = 0;
  virtual void remove_used_stripe_peer(const t_connection_context& context) = 0;
  virtual void clear_used_stripe_peers() = 0;

  virtual ~i_p2p_endpoint() = default;
};

template <typename t_connection_context>
struct p2p_endpoint_stub final : i_p2p_endpoint<t_connection_context> {
  using connection_visitor = typename i_p2p_endpoint<t_connection_context>::connection_visitor;

  bool relay_notify_to_list(int, lattis::ludra::message_writer, std::vector<zone_connection>) override {
    return false;
  }
  lattis::net_utils::zone send_txs(std::vector<nodara::blobdata>, lattis::net_utils::zone, const boost::uuids::uuid&,
                                   nodara::relay_method) override {
    return lattis::net_utils::zone::invalid;
  }
  bool invoke_notify_to_peer(int, lattis::ludra::message_writer,
                             const lattis::net_utils::connection_context_base&) override {
    return true;
  }
  bool drop_connection(const lattis::net_utils::connection_context_base&) override { return false; }
  void request_callback(const lattis::net_utils::connection_context_base&) override {}
  std::uint64_t get_public_connections_count() override { return 0; }
  void for_each_connection(const connection_visitor&) override {}
  bool for_connection(const boost::uuids::uuid&, const connection_visitor&) override { return false; }
  bool block_host(const lattis::net_utils::network_address&, std::time_t, bool) override { return true; }
  bool unblock_host(const lattis::net_utils::network_address&) override { return true; }
  blocked_host_map get_blocked_hosts() override { return {}; }
  blocked_subnet_map get_blocked_subnets() override { return {}; }
  bool add_host_fail(const lattis::net_utils::network_address&, unsigned int) override { return true; }
  void add_used_stripe_peer(const t_connection_context&) override {}
  void remove_used_stripe_peer(const t_connection_context&) override {}
  void clear_used_stripe_peers() override {}
};

}  // namespace nodetool
