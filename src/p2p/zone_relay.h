// The transaction relay of one network zone, as the node sees it: where a
// zone stands (whether it sends over covert channels, whether those have
// their connections, whether it has outgoing peers) and the call that hands
// it transactions. The node picks the zone from these answers; the relay
// decides how the transactions travel inside it.
#pragma once

#include <vector>

#include <boost/uuid/uuid.hpp>

#include "blockchain_db/txpool_tx_meta.h"
#include "nodara_basic/blobdatatype.h"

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
};

// The relay of a zone that relays nothing: no channel, no peer to send to;
// it takes only an empty list.
class empty_zone_relay final : public i_zone_relay {
 public:
  relay_status get_status() const override { return {}; }
  bool send_txs(std::vector<nodara::blobdata> txs, const boost::uuids::uuid&, nodara::relay_method) override {
    return txs.empty();
  }
};

}  // namespace nodetool
