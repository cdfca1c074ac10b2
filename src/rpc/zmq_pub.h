// The publisher of the ZeroMQ interface: blocks that join the main chain, the
// data of the next block template and transactions that enter the pool, each
// sent as "topic:JSON" to subscribers of the XPUB socket.
//
// Events happen on many threads (block and pool callbacks), but a ZeroMQ
// socket belongs to one thread: producers hand their messages to the server
// thread over an in-process PAIR relay, under the publisher's one mutex. Chain
// and miner messages are written by the producer; a pool batch is only queued
// (with a 9-byte signal on the relay) and written on the server thread, so
// producers holding the chain's locks never serialise whole transactions.
// Subscriptions are counted per topic, and nothing is built for a topic that
// nobody listens to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "checked_mutex.h"
#include "crypto/hash.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/tx_pool.h"
#include "rpc/zmq_server.h"
#include "span.h"

namespace nodara {
namespace listener {

class zmq_pub {
 public:
  // The endpoint both ends of the relay use.
  static constexpr const char* relay_endpoint = "inproc://pub_relay";

  // Connects the producers' end of the relay. Throws std::logic_error for a
  // null context and std::system_error when the socket cannot be made.
  explicit zmq_pub(void* context);
  zmq_pub(const zmq_pub&) = delete;
  zmq_pub& operator=(const zmq_pub&) = delete;

  // Server thread: one subscription message of the XPUB socket (a tag byte,
  // 1 subscribe or 0 unsubscribe, then the filter); false when it is invalid.
  bool sub_request(std::string_view message);
  // Server thread: takes one message from the relay and publishes it on `pub`.
  bool relay_to_pub(void* relay, void* pub);

  // Producer threads; each returns the number of messages put on the relay.
  std::size_t publish_chain_main(std::uint64_t height, lattis::span<const block> blocks);
  std::size_t publish_miner_data(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                                 const crypto::hash& seed_hash, difficulty_type difficulty,
                                 std::uint64_t median_weight, std::uint64_t already_generated_coins,
                                 const std::vector<tx_block_template_backlog_entry>& backlog);
  std::size_t send_txpool_add(std::vector<txpool_event> batch);

  // The callbacks the chain keeps: each holds the publisher weakly and only
  // logs once it is gone.
  struct chain_main {
    std::weak_ptr<zmq_pub> self;
    void operator()(std::uint64_t height, lattis::span<const block> blocks) const;
  };
  struct miner_data {
    std::weak_ptr<zmq_pub> self;
    void operator()(std::uint8_t major_version, std::uint64_t height, const crypto::hash& prev_id,
                    const crypto::hash& seed_hash, difficulty_type difficulty, std::uint64_t median_weight,
                    std::uint64_t already_generated_coins,
                    const std::vector<tx_block_template_backlog_entry>& backlog) const;
  };
  struct txpool_add {
    std::weak_ptr<zmq_pub> self;
    void operator()(std::vector<txpool_event>&& batch) const;
  };

 private:
  // Lock order: m_mutex is innermost; nothing else is taken while it is held.
  lattis::checked_mutex m_mutex;
  rpc::zmq_socket m_producer_relay LATTIS_GUARDED_BY(m_mutex);
  std::deque<std::vector<txpool_event>> m_pool_batches LATTIS_GUARDED_BY(m_mutex);
  std::array<std::size_t, 2> m_chain_counts LATTIS_GUARDED_BY(m_mutex){};
  std::array<std::size_t, 1> m_miner_counts LATTIS_GUARDED_BY(m_mutex){};
  std::array<std::size_t, 2> m_pool_counts LATTIS_GUARDED_BY(m_mutex){};
};

}  // namespace listener
}  // namespace nodara
