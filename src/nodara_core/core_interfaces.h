// How the node core meets the transaction relay and the protocol handler.
// The core implements i_core_events (and the miner's i_miner_handler); it
// calls the protocol handler through i_nodara_protocol, and until a handler
// is set, through the stub below, which relays nothing.
#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <vector>

#include "blockchain_db/txpool_tx_meta.h"
#include "net/network_address.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/connection_context.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "span.h"

namespace nodara {

// What the transaction relay asks of the core.
class i_core_events {
 public:
  virtual ~i_core_events() = default;
  virtual std::uint64_t get_current_blockchain_height() const = 0;
  virtual bool is_synchronized() const = 0;
  // Marks the pool's copies of these transactions as relayed by `method`.
  virtual void on_transactions_relayed(lattis::span<const blobdata> tx_blobs, relay_method method) = 0;
};

// The protocol handler, as the core sees it. The core never owns it.
class i_nodara_protocol {
 public:
  virtual bool is_synchronized() = 0;
  // Relays a new block to every peer but the one in `exclude_context`.
  virtual bool relay_block(NOTIFY_NEW_WISPEN_BLOCK::request_t& arg, nodara_connection_context& exclude_context) = 0;
  // Hands the blobs to the peer-to-peer node, which picks the zone and the
  // relay phase of `method`; the zone used, invalid when nothing was sent.
  virtual lattis::net_utils::zone relay_transactions(std::vector<blobdata> tx_blobs,
                                                      const boost::uuids::uuid& source,
                                                      lattis::net_utils::zone origin, relay_method method) = 0;

 protected:
  ~i_nodara_protocol() = default;
};

// Stands in while no protocol handler is set: never synchronised, relays
// nothing.
class nodara_protocol_stub final : public i_nodara_protocol {
 public:
  bool is_synchronized() override { return false; }
  bool relay_block(NOTIFY_NEW_WISPEN_BLOCK::request_t&, nodara_connection_context&) override { return false; }
  lattis::net_utils::zone relay_transactions(std::vector<blobdata>, const boost::uuids::uuid&,
                                             lattis::net_utils::zone, relay_method) override {
    return lattis::net_utils::zone::invalid;
  }
};

}  // namespace nodara
