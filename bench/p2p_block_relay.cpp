// A block of 20 transactions that every pool already holds, from the node
// that found it to four peers over loopback as a compact block, timed from
// the moment the finding node hands it to its relay until the last peer
// holds it; beside one node accepting the same kind of block from its blob
// with the transactions in its pool. The compact block costs one parse and
// one verification per peer plus the wire; the goal is the last peer within
// 2x of the single acceptance. The time that also counts the finding node's
// own acceptance (its verification and forced store sync) is reported beside
// it as the counter with_origin_ms; the times until the first and the last
// peer's chain added the block, before its store committed it, as
// first_added_ms and last_added_ms: a wide gap between the two means the peers
// did not work at once.
//
// They do not, on one machine: the finding node's sends wake the four
// peers' network threads within a tenth of a millisecond, and the kernel
// often puts two of them on one processor while others sit idle; the second
// then waits for the first one's whole verification (a millisecond and
// more), until the load balancer, on its next tick, moves it if at all. No
// lock or pool the nodes share in this process holds them up: a peer's
// acceptance, once it runs, takes as long beside three others as alone.
// Nodes of a real network each have processors of their own, so the relay
// is measured both ways: as the kernel places the peers, and with each
// peer's threads on a share of the processors that no other peer uses
// (processors_per_peer; the finding node and the watcher run anywhere).
// On a busy machine the shares can cost more than they save: a peer cannot
// leave its share while another program runs there. The relay to one peer
// alone is the least that four can take.
//
// The four peers are synchronised nodes, and a synchronised node's store
// makes each block durable before the block counts as added. The single
// node is measured both ways: as a node that has not caught up (its store
// syncs in the background, after the block is added) and as a synchronised
// one, doing the same work as each peer. The five nodes of the relay share
// this machine's processors and its one disk, which nodes of a real network
// do not: four durable commits at once queue on the disk.
//
// Every benchmark here logs under the rules a node starts with (its default
// level). Left unconfigured, the log gate asks the rules, under the logger's
// process-wide lock, about every statement, trace ones included (each store
// read has one), and the five nodes of one process queue on that lock while
// they verify; a node under its default rules refuses trace and debug
// statements without taking it. Every statement is still evaluated as in a
// node.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/threadpool.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core_test_support.h"
#include "p2p/syncing_node.h"
#include "support/chain_fixture.h"
#include "support/processor_share.h"
#include "support/temp_dir.h"

namespace {

using p2p_test::loopback_scope;

constexpr std::size_t TXS_PER_BLOCK = 20;
constexpr int ROUNDS = 6;

// One round: the transfers and the block that holds them.
struct relay_round {
  std::vector<nodara::blobdata> txs;
  nodara::block block;
};

// The chain the nodes start from and, built on it in advance, ROUNDS blocks
// of 20 transfers each.
struct relay_chain {
  test_support::chain_fixture start;
  std::uint64_t start_height = 0;
  std::vector<relay_round> rounds;
};

const relay_chain& chain() {
  static const relay_chain* built = [] {
    auto* c = new relay_chain;
    c->start.add_blocks_until_spendable(0, TXS_PER_BLOCK * ROUNDS);
    c->start_height = c->start.height();
    test_support::chain_fixture grown = c->start;
    for (int r = 0; r < ROUNDS; ++r) {
      std::vector<nodara::transaction> txs;
      relay_round round;
      for (std::size_t i = 0; i < TXS_PER_BLOCK; ++i) {
        txs.push_back(grown.transfer(0, 1 + i % 3, 1000000 + i));
        round.txs.push_back(nodara::tx_to_blob(txs.back()));
      }
      round.block = grown.add_block(0, txs);
      c->rounds.push_back(std::move(round));
    }
    return c;
  }();
  return *built;
}

void fill_pool(nodara::core& core, const std::vector<nodara::blobdata>& txs) {
  for (const nodara::blobdata& blob : txs) {
    nodara::tx_verification_context tvc{};
    // Kept as already broadcast, so that nothing is relayed while the pools fill.
    if (!core.handle_incoming_tx(blob, tvc, nodara::relay_method::fluff, true) || tvc.m_verification_failed)
      throw std::runtime_error("a pool refused a round's transaction");
  }
}

// Stands between the finding node's core and its protocol handler to note
// when the core hands a new block to the relay.
class relay_stamp final : public nodara::i_nodara_protocol {
 public:
  void forward_to(nodara::i_nodara_protocol& relay) { m_relay = &relay; }
  bool is_synchronized() override { return m_relay->is_synchronized(); }
  bool relay_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t& arg,
                   nodara::nodara_connection_context& exclude_context) override {
    m_handed_over.store(std::chrono::steady_clock::now());
    return m_relay->relay_block(arg, exclude_context);
  }
  lattis::net_utils::zone relay_transactions(std::vector<nodara::blobdata> tx_blobs, const boost::uuids::uuid& source,
                                             lattis::net_utils::zone origin, nodara::relay_method method) override {
    return m_relay->relay_transactions(std::move(tx_blobs), source, origin, method);
  }
  std::chrono::steady_clock::time_point handed_over() const { return m_handed_over.load(); }

 private:
  nodara::i_nodara_protocol* m_relay = nullptr;
  std::atomic<std::chrono::steady_clock::time_point> m_handed_over{};
};

// Hears from each peer's chain, through the listener a chain offers for the
// blocks it adds (the one the block-notify program and the publisher use), the
// height it reached and when, so that the watcher sleeps until every peer
// added the block instead of looking at each peer's chain under its lock
// while the peer verifies. The listener runs on the peer's thread under its
// chain lock: it notes the height and wakes the watcher, nothing more. It
// outlives the nodes, whose chains keep it to the end.
class added_blocks {
 public:
  explicit added_blocks(std::size_t nodes) : m_nodes(nodes) {}
  added_blocks(const added_blocks&) = delete;
  added_blocks& operator=(const added_blocks&) = delete;

  void listen_to(std::size_t node, nodara::core& core) {
    core.get_blockchain_storage().add_block_notify([this, node](std::uint64_t height,
                                                                lattis::span<const nodara::block> blocks) {
      if (blocks.empty()) return;
      const auto now = std::chrono::steady_clock::now();
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nodes.at(node) = {height + blocks.size() - 1, now};
      }
      m_added.notify_all();
    });
  }

  // When `node` added the block at `height`; throws after a minute without it.
  std::chrono::steady_clock::time_point wait_for(std::size_t node, std::uint64_t height) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_added.wait_for(guard, std::chrono::seconds(60), [&] { return m_nodes.at(node).height >= height; }))
      throw std::runtime_error("a peer did not add the block");
    return m_nodes.at(node).when;
  }

 private:
  struct last_added {
    std::uint64_t height = 0;
    std::chrono::steady_clock::time_point when{};
  };
  std::mutex m_lock;
  std::condition_variable m_added;
  std::vector<last_added> m_nodes;  // under m_lock
};

// The log rules of a node started without a log level.
void log_as_a_node() { mlog_set_log("0"); }

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The listener hears of a block before the peer's store commits it (durably,
// on a synchronised node), and the peer holds the block only once the commit
// is done. The chain commits under its lock and answers for the block after
// that: the first look waits the commit out, and a look that came in just
// before the commit began (rare) is made again after a short sleep.
void wait_until_held(nodara::core& peer, const crypto::hash& hash) {
  if (!p2p_test::wait_for([&] { return peer.have_block(hash); }, std::chrono::seconds(60),
                          std::chrono::microseconds(20)))
    throw std::runtime_error("a peer added the block but never held it");
}

// The processors of each of `peers` peers, none shared with another peer;
// the finding node and the watcher run anywhere. Empty shares: the peers run
// wherever the kernel puts them.
std::vector<test_support::processor_list> peer_processors(std::size_t peers, bool own_processors) {
  if (!own_processors) return std::vector<test_support::processor_list>(peers);
  return test_support::disjoint_shares(test_support::usable_processors(), peers);
}

// The finding node relays each round's block to `peers` peers; with
// `own_processors`, each peer's threads run on processors of their own.
void relay_to_peers(benchmark::State& state, std::size_t peers, bool own_processors) {
  log_as_a_node();
  loopback_scope scope;
  const relay_chain& c = chain();
  // The process-wide compute pool starts its workers with the processors of
  // the thread that first uses it: this one, which may use all of them.
  tools::threadpool::compute_instance();
  const std::vector<test_support::processor_list> shares = peer_processors(peers, own_processors);
  if (shares.size() != peers) {
    state.SkipWithError("fewer processors than peers");
    return;
  }
  test_support::temp_dir dir;
  relay_stamp stamp;  // outlives the nodes, which drop it from their core when they stop
  added_blocks added(peers + 1);
  std::vector<std::unique_ptr<p2p_test::syncing_node>> nodes;
  for (std::size_t i = 0; i <= peers; ++i)
    nodes.push_back(std::make_unique<p2p_test::syncing_node>("127.0.0." + std::to_string(2 + i), dir, c.start,
                                                             c.start_height,
                                                             i == 0 ? test_support::processor_list{} : shares[i - 1]));
  for (std::size_t i = 1; i <= peers; ++i)
    if (!nodes[0]->connect_to(*nodes[i])) throw std::runtime_error("no connection");
  for (auto& n : nodes)
    if (!p2p_test::wait_for([&] { return n->handler().is_synchronized(); }, std::chrono::seconds(60)))
      throw std::runtime_error("a node did not synchronise");
  for (std::size_t i = 1; i <= peers; ++i) added.listen_to(i, nodes[i]->chain());
  stamp.forward_to(nodes[0]->handler());
  nodes[0]->chain().set_nodara_protocol(&stamp);
  std::size_t round = 0;
  double with_origin = 0;
  double first_added = 0;
  double last_added = 0;
  for (auto _ : state) {
    const relay_round& r = c.rounds.at(round++);
    for (auto& n : nodes) fill_pool(n->chain(), r.txs);
    nodara::block b = r.block;
    const crypto::hash hash = nodara::get_block_hash(b);
    const std::uint64_t height = nodara::get_block_height(b);
    const auto found = std::chrono::steady_clock::now();
    nodara::block_verification_context bvc{};
    if (!nodes[0]->chain().handle_block_found(b, bvc)) throw std::runtime_error("the block was refused");
    auto first_added_at = std::chrono::steady_clock::time_point::max();
    std::chrono::steady_clock::time_point last_added_at{};
    for (std::size_t peer = 1; peer <= peers; ++peer) {
      const auto added_at = added.wait_for(peer, height);
      first_added_at = std::min(first_added_at, added_at);
      last_added_at = std::max(last_added_at, added_at);
      wait_until_held(nodes[peer]->chain(), hash);
    }
    const auto last_peer = std::chrono::steady_clock::now();
    state.SetIterationTime(seconds_between(stamp.handed_over(), last_peer));
    with_origin += seconds_between(found, last_peer) * 1000;
    first_added += seconds_between(stamp.handed_over(), first_added_at) * 1000;
    last_added += seconds_between(stamp.handed_over(), last_added_at) * 1000;
  }
  state.counters["with_origin_ms"] = benchmark::Counter(with_origin, benchmark::Counter::kAvgIterations);
  state.counters["first_added_ms"] = benchmark::Counter(first_added, benchmark::Counter::kAvgIterations);
  state.counters["last_added_ms"] = benchmark::Counter(last_added, benchmark::Counter::kAvgIterations);
  state.counters["processors_per_peer"] = static_cast<double>(shares[0].size());
}

void BM_CompactBlockToFourPeers(benchmark::State& state) { relay_to_peers(state, 4, false); }
BENCHMARK(BM_CompactBlockToFourPeers)->Iterations(ROUNDS)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_CompactBlockToFourPeersOnProcessorsOfTheirOwn(benchmark::State& state) { relay_to_peers(state, 4, true); }
BENCHMARK(BM_CompactBlockToFourPeersOnProcessorsOfTheirOwn)
    ->Iterations(ROUNDS)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

void BM_CompactBlockToOnePeer(benchmark::State& state) { relay_to_peers(state, 1, false); }
BENCHMARK(BM_CompactBlockToOnePeer)->Iterations(ROUNDS)->Unit(benchmark::kMillisecond)->UseManualTime();

// One node accepting each round's block from its blob; `synchronised`: in
// the state of a node that caught up with its peers, whose store then makes
// every block durable before it counts as added (as each of the four peers
// above does), rather than syncing it later in the background.
void accept_blocks_from_their_blobs(benchmark::State& state, bool synchronised) {
  log_as_a_node();
  test_support::cheap_pow_hash_scope cheap_pow;
  const relay_chain& c = chain();
  test_support::temp_dir dir;
  nodara::core core(nullptr, test_support::test_pow_hash());
  if (!core.init(core_test::core_options({"--data-dir", dir / "core"}), &c.start.options(), nullptr, false))
    throw std::runtime_error("core did not start");
  core_test::sync_core(core, c.start, 1, c.start_height);
  if (synchronised) core.safesyncmode(true);
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const relay_round& r = c.rounds.at(round++);
    fill_pool(core, r.txs);
    const nodara::blobdata blob = nodara::block_to_blob(r.block);
    state.ResumeTiming();
    nodara::block_verification_context bvc{};
    nodara::pool_supplement none;
    if (!core.handle_single_incoming_block(blob, &r.block, bvc, none) || !bvc.m_added_to_main_chain)
      throw std::runtime_error("the block was refused");
  }
  core.deinit();
}

void BM_OneNodeAcceptsTheBlockFromItsBlob(benchmark::State& state) { accept_blocks_from_their_blobs(state, false); }
BENCHMARK(BM_OneNodeAcceptsTheBlockFromItsBlob)->Iterations(ROUNDS)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OneSynchronisedNodeAcceptsTheBlockFromItsBlob(benchmark::State& state) {
  accept_blocks_from_their_blobs(state, true);
}
BENCHMARK(BM_OneSynchronisedNodeAcceptsTheBlockFromItsBlob)
    ->Iterations(ROUNDS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
