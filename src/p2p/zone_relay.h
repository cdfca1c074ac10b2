// The transaction relay of one network zone, as the node sees it: where a
// zone stands (whether it sends over covert channels, whether those have
// their connections, whether it has outgoing peers) and the call that hands
// it transactions. The node picks the zone from these answers; the relay
// decides how the transactions travel inside it.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include <boost/uuid/uuid.hpp>

#include "blockchain_db/txpool_tx_meta.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_protocol/ludra_notify.h"

namespace nodetool {

struct relay_status {
  bool uses_noise = false;          // sends fixed-size packets over covert channels
  bool channels_filled = false;     // both covert channels have a connection
  bool outgoing_available = false;  // some outgoing connection can carry transactions
};

class i_zone_relay {
 public:
  virtual ~i_zone_relay() = default;
  virtual relay_status get_status() const = 0;
  // `source` is the connection they came from, nil for our own. True when
  // the relay took them.
  virtual bool send_txs(std::vector<nodara::blobdata> txs, const boost::uuids::uuid& source,
                        nodara::relay_method tx_relay) = 0;
  // The connection events the relay follows.
  virtual void on_handshake_complete(const boost::uuids::uuid& id, bool incoming) = 0;
  virtual void new_out_connection() = 0;
  virtual void on_connection_close(const boost::uuids::uuid& id) = 0;
};

// The relay of a zone that relays nothing: no channel, no peer to send to;
// it takes only an empty list.
class empty_zone_relay final : public i_zone_relay {
 public:
  relay_status get_status() const override { return {}; }
  bool send_txs(std::vector<nodara::blobdata> txs, const boost::uuids::uuid&, nodara::relay_method) override {
    return txs.empty();
  }
  void on_handshake_complete(const boost::uuids::uuid&, bool) override {}
  void new_out_connection() override {}
  void on_connection_close(const boost::uuids::uuid&) override {}
};

// A zone's connection map as the relay sees it. Holds the map's shared
// state, so the relay's tasks never outlive it.
template <typename t_config>
class zone_connections final : public nodara::ludra::i_relay_connections {
 public:
  explicit zone_connections(std::shared_ptr<t_config> config) : m_config(std::move(config)) {}
  std::vector<peer> peers() override {
    std::vector<peer> out;
    m_config->foreach_connection([&out](const typename t_config::connection_context& context) {
      out.push_back({context.m_connection_id, context.m_is_income, context.m_remote_blockchain_height.load()});
      return true;
    });
    return out;
  }
  std::size_t out_count() override { return m_config->get_out_connections_count(); }
  bool send(lattis::byte_slice packet, const boost::uuids::uuid& id) override {
    return m_config->send(std::move(packet), id) != 0;
  }

 private:
  std::shared_ptr<t_config> m_config;
};

// The relay the node runs on each zone it serves.
class notify_zone_relay final : public i_zone_relay {
 public:
  explicit notify_zone_relay(nodara::ludra::notify relay) : m_relay(std::move(relay)) {}
  relay_status get_status() const override {
    const nodara::ludra::notify::status status = m_relay.get_status();
    return {status.uses_noise, status.channels_filled, status.outgoing_available};
  }
  bool send_txs(std::vector<nodara::blobdata> txs, const boost::uuids::uuid& source,
                nodara::relay_method tx_relay) override {
    return m_relay.send_txs(std::move(txs), source, tx_relay);
  }
  void on_handshake_complete(const boost::uuids::uuid& id, bool incoming) override {
    m_relay.on_handshake_complete(id, incoming);
  }
  void new_out_connection() override { m_relay.new_out_connection(); }
  void on_connection_close(const boost::uuids::uuid& id) override { m_relay.on_connection_close(id); }

 private:
  nodara::ludra::notify m_relay;
};

}  // namespace nodetool
