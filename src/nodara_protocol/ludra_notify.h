// The transaction relay of one network zone.
//
// The peer-to-peer node owns one notify per zone and tells it when a
// connection completes its handshake, when an outgoing connection becomes
// ready and when a connection closes; it asks it for the zone's relay status
// and hands it transactions. The relay works in one of two modes, fixed at
// construction:
// - Dandelion++ (no noise packet). The public zone runs epochs of 600-630 s;
//   each is a stem epoch (transactions go to one of at most 2 outgoing stems)
//   or, one in five, a fluff epoch (forwarded stem transactions are queued for
//   every connection and sent after random delays). Our own transactions
//   always start on a stem. An anonymity zone without noise only fluffs, and
//   only to connections this node opened.
// - Noise (anonymity zones given a noise packet). Epochs of 300-330 s pick
//   the outgoing connections of two covert channels; each channel sends one
//   packet of the noise packet's length every 10-15 s, a piece of a waiting
//   transaction message or else the noise packet itself.
//
// All zone state lives in a shared record that every queued task and timer
// wait holds, so work still queued on the event loop keeps it alive after the
// notify is gone. The record's changing fields are touched only on the zone
// strand, a covert channel's only on that channel's strand; the constant
// fields and two atomics are read from any thread. The relay holds no lock of
// its own: the connection set locks itself while walked or sent to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <boost/system/error_code.hpp>
#include <boost/uuid/uuid.hpp>

#include "blockchain_db/txpool_tx_meta.h"
#include "byte_slice.h"
#include "net/asio_declared.h"
#include "net/network_address.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_core/core_interfaces.h"

namespace nodara {
namespace ludra {

// The zone's connections as the relay sees them. The node implements it over
// its connection map; each call takes the map's lock only for its own walk or
// send.
class i_relay_connections {
 public:
  struct peer {
    boost::uuids::uuid id;
    bool incoming;
    std::uint64_t height;  // the chain height the peer reported
  };
  virtual ~i_relay_connections() = default;
  // Every connection of the zone, in walk order.
  virtual std::vector<peer> peers() = 0;
  virtual std::size_t out_count() = 0;
  // Queues a framed packet on the connection: false when it is gone or refused.
  virtual bool send(lattis::byte_slice packet, const boost::uuids::uuid& id) = 0;
};

namespace detail {
struct zone;
}

class notify {
 public:
  struct status {
    bool uses_noise = false;          // the zone sends fixed-size packets on covert channels
    bool channels_filled = false;     // both slots of the epoch hold a connection
    bool outgoing_available = false;  // some outgoing connection can carry transactions
  };

  // An empty notify: relays nothing, reports three false flags.
  notify() = default;
  // Starts the first epoch and the noise timers where the zone has them.
  // std::logic_error when `p2p` is null. `core` must outlive every task.
  notify(boost::asio::io_context& service, std::shared_ptr<i_relay_connections> p2p, lattis::byte_slice noise,
         lattis::net_utils::zone zone, bool pad_txs, i_core_events& core);
  notify(notify&&) = default;
  notify& operator=(notify&&) = default;
  notify(const notify&) = delete;
  notify& operator=(const notify&) = delete;
  ~notify();

  status get_status() const noexcept;
  // A noise zone takes a newly ready outgoing connection into an empty channel.
  void new_out_connection();
  // Creates or empties the connection's fluff queue.
  void on_handshake_complete(const boost::uuids::uuid& id, bool incoming);
  // Drops the connection's fluff queue and what waited in it.
  void on_connection_close(const boost::uuids::uuid& id);
  // Relays transactions that came from `source` (nil for our own) by
  // `method`: true when they were handed on or there were none. False, and
  // the core is not told, when the method is not relayed, a covert message
  // would be too long, or an anonymity zone has no outgoing connection (see
  // status::outgoing_available) to carry them.
  bool send_txs(std::vector<blobdata> txs, const boost::uuids::uuid& source, relay_method method);

 private:
  std::shared_ptr<detail::zone> m_zone;
  i_core_events* m_core = nullptr;
};

namespace relay_timers_test_seam {
enum class timer { epoch, noise, flush };
// Test-only: for its lifetime every wait of the named relay timer ends with
// `error` instead of its own result, so tests can show that a failing timer
// keeps its cycle going. One at a time.
class scoped_timer_error {
 public:
  scoped_timer_error(timer which, boost::system::error_code error);
  ~scoped_timer_error();
  scoped_timer_error(const scoped_timer_error&) = delete;
  scoped_timer_error& operator=(const scoped_timer_error&) = delete;
};
}  // namespace relay_timers_test_seam

// The height a peer must have reached to relay for us: ours when the core is
// synchronised, else the larger of ours and the median (the lower middle
// value) of the outgoing peers' reported heights.
std::uint64_t get_relay_height(i_relay_connections& p2p, const i_core_events& core);

// The outgoing connections, in walk order, whose peers are at most 2 blocks
// below `height`.
std::vector<boost::uuids::uuid> get_out_connections(i_relay_connections& p2p, std::uint64_t height);

}  // namespace ludra
}  // namespace nodara
