// The protocol handler: chain synchronisation with the node's peers.
//
// The peer-to-peer node handles its own commands and hands every
// notification (2001 to 2010), every connection event and every queued
// connection callback to this object. It reads the chain summary each peer
// sends, exchanges chain histories, plans and downloads spans of blocks from
// several peers at once through one shared block queue, adds the downloaded
// spans to the chain in height order, and serves the same requests for other
// nodes.
//
// Per-connection state lives in each connection's nodara_connection_context
// and is changed only on that connection's strand; the idle jobs of other
// threads only read it, set its atomic flags, request callbacks or drop it.
//
// Locks: m_sync_lock is held by whichever thread adds downloaded spans and is
// only ever tried, never waited for. m_max_out_peers_lock and
// m_avg_buffer_lock are leaf locks. The block queue, the clock wait and the
// peers' clocks take their own locks per operation. No lock of this object is
// held while calling the endpoint.
//
// Durations (request ages, span ages, interval jobs, the wedge test) are read
// from the steady clock: a system clock set forward must not make every peer
// look idle.
#pragma once

#include <atomic>
#include <boost/program_options.hpp>
#include <boost/uuid/uuid.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "byte_stream.h"
#include "checked_mutex.h"
#include "clock_seam.h"
#include "common/perf_timer.h"
#include "log/log_gate.h"
#include "log/log_rate_limit.h"
#include "net/ludra_message_writer.h"
#include "nodara_basic/connection_context.h"
#include "nodara_core/core.h"
#include "nodara_core/core_interfaces.h"
#include "nodara_protocol/block_queue.h"
#include "nodara_protocol/clock_wait.h"
#include "nodara_protocol/defs/connection_info.h"
#include "nodara_protocol/defs/core_sync_data.h"
#include "nodara_protocol/defs/i_p2p_endpoint.h"
#include "nodara_protocol/defs/i_payload_handler.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "nodara_protocol/sync_progress.h"
#include "nodara_protocol/sync_state.h"
#include "span.h"
#include "storages/portable_storage.h"

namespace nodara {

class incoming_batch;

// A cumulative difficulty as peers send it, in two 64-bit halves.
inline difficulty_type announced_difficulty(std::uint64_t low, std::uint64_t high) {
  return (difficulty_type(high) << 64) | low;
}

// The most blocks one object request may name: a peer drops a requester
// that asks for more, so our own requests stay within it too, whatever block
// sync size is configured.
constexpr std::size_t MAX_OBJECT_REQUEST_BLOCKS = 100;

// Whether a synchronizing peer's request has been outstanding too long: any
// request after 240 s, one that owes a response after 20 s.
bool is_idle_request(const nodara_connection_context& context, std::chrono::steady_clock::time_point now);

class t_nodara_protocol_handler : public i_nodara_protocol, public nodetool::i_payload_handler {
 public:
  using endpoint = nodetool::i_p2p_endpoint<connection_context>;
  using time_point = std::chrono::steady_clock::time_point;

  // A job of the idle timer: it runs when more than `interval` has passed
  // since it last ran.
  struct interval_job {
    std::chrono::microseconds interval;
    std::optional<time_point> last_run;
    template <typename F>
    void run_if_due(F&& job) {
      const time_point now = lattis::steady_now();
      if (last_run && now - *last_run <= interval) return;
      job();
      last_run = lattis::steady_now();
    }
  };

  t_nodara_protocol_handler(core& chain_core, endpoint* p2p, bool offline = false);
  // What the zone relays ask of the core.
  i_core_events& get_core_events() override { return m_core; }
  virtual ~t_nodara_protocol_handler() = default;
  t_nodara_protocol_handler(const t_nodara_protocol_handler&) = delete;
  t_nodara_protocol_handler& operator=(const t_nodara_protocol_handler&) = delete;

  bool init(const boost::program_options::variables_map& vm);
  bool deinit() { return true; }
  void set_p2p_endpoint(endpoint* p2p);
  void stop() override;
  void set_no_sync(bool value) override { m_no_sync = value; }
  bool no_sync() const { return m_no_sync; }
  bool is_busy_syncing();

  // ---- what the core calls ----
  bool is_synchronized() override { return !m_no_sync && m_synchronized; }
  bool relay_block(NOTIFY_NEW_WISPEN_BLOCK::request_t& arg, nodara_connection_context& exclude_context) override;
  lattis::net_utils::zone relay_transactions(std::vector<blobdata> tx_blobs, const boost::uuids::uuid& source,
                                             lattis::net_utils::zone origin, relay_method method) override;
  double get_avg_block_size();
  double estimate_block_size();

  // ---- what the peer-to-peer node calls ----
  bool fill_payload_sync_data(CORE_SYNC_DATA& hshd) override;
  bool process_payload_sync_data(const CORE_SYNC_DATA& hshd, connection_context& context, bool is_initial) override;
  bool on_callback(connection_context& context) override;
  void on_connection_close(connection_context& context) override;
  bool on_idle() override;
  bool needs_new_sync_connections(lattis::net_utils::zone zone) const override;
  nodetool::command_outcome handle_invoke_map(bool is_notify, int command, lattis::span<const std::uint8_t> body,
                                              lattis::byte_stream& response, connection_context& context) override;
  void set_max_out_peers(lattis::net_utils::zone zone, std::int64_t limit) override;
  unsigned get_max_out_peers(lattis::net_utils::zone zone) const;

  // ---- listings ----
  std::list<connection_info> get_connections();
  void log_connections();
  std::string get_peers_overview() const;
  const block_queue& get_block_queue() const { return m_block_queue; }
  std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const override;

  // ---- notification handlers ----
  int handle_notify_new_block(int command, NOTIFY_NEW_BLOCK::request_t& arg, connection_context& context);
  int handle_notify_new_transactions(int command, NOTIFY_NEW_TRANSACTIONS::request_t& arg,
                                     connection_context& context);
  int handle_request_get_objects(int command, NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                 connection_context& context);
  int handle_response_get_objects(int command, NOTIFY_RESPONSE_GET_OBJECTS::request_t& arg,
                                  connection_context& context);
  int handle_request_chain(int command, NOTIFY_REQUEST_CHAIN::request_t& arg, connection_context& context);
  int handle_response_chain_entry(int command, NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                  connection_context& context);
  int handle_notify_new_wispen_block(int command, NOTIFY_NEW_WISPEN_BLOCK::request_t& arg,
                                     connection_context& context);
  int handle_request_wispen_missing_tx(int command, NOTIFY_REQUEST_WISPEN_MISSING_TX::request_t& arg,
                                       connection_context& context);
  int handle_notify_get_txpool_complement(int command, NOTIFY_GET_TXPOOL_COMPLEMENT::request_t& arg,
                                          connection_context& context);

  // ---- sync steps, public for the tests that drive one step at a time ----
  bool request_missing_objects(connection_context& context, bool check_having_blocks, bool force_next_span);
  int try_add_next_blocks(connection_context& context);
  bool should_request_pruned_span(const connection_context& context, std::uint64_t first, std::uint64_t count,
                                  bool check_block_weights) const;
  std::size_t skip_unneeded_hashes(connection_context& context, bool check_block_queue) const;
  bool should_download_next_span(connection_context& context, bool standby);
  bool should_drop_connection(connection_context& context, std::uint32_t next_stripe);
  void notify_new_stripe(connection_context& source, std::uint32_t stripe);
  void drop_connection(const boost::uuids::uuid& id);
  void drop_connections(lattis::net_utils::network_address address);
  bool kick_idle_peers();
  bool check_standby_peers();
  bool update_sync_search();
  // While no peer ahead of this node keeps the next block in a form it
  // takes, says which blocks it lacks, once a minute.
  void report_missing_whole_blocks();
  bool on_connection_synchronized();
  // Asks the peer for the broadcast pool transactions this node lacks.
  bool request_txpool_complement(connection_context& context);
  void hit_score(connection_context& context, std::int32_t score);
  void drop_connection_with_score(connection_context& context, unsigned score, bool flush_all_spans);
  // This node's store failed while it served the peer's request (`what`
  // names the request and the read): the node's own trouble, said at the
  // default log rules. The peer asked for nothing wrong: it is neither
  // charged nor dropped, and gets no answer. Returns the handler's result.
  int unserved_for_own_store(const connection_context& context, const std::string& what);

  // Counters of the current sync run, for the statistics line and tests.
  std::uint64_t spans_downloaded() const { return m_spans_downloaded; }
  std::uint64_t bad_spans_downloaded() const { return m_bad_spans_downloaded; }
  std::uint64_t old_spans_downloaded() const { return m_old_spans_downloaded; }

  template <typename T>
  bool post_notify(typename T::request_t& arg, connection_context& context);

 private:
  // Marks the connection as owed a callback and asks the endpoint for it.
  void request_callback(connection_context& context);
  // A connection settled with nothing to download from its peer, by any
  // road (a handshake naming a top we have, the planner finding nothing
  // more, or a fork no heavier than ours that we stopped syncing from). The
  // node is synchronised when its chain reached the target, as the road
  // judges it (`reached_target`), or, with a public-zone peer, when no peer
  // is ahead of it (no_peer_ahead).
  void on_connection_settled(const connection_context& context, bool reached_target);
  // Whether no public-zone peer past its handshake announced a heavier
  // chain than ours; one of our own weight is not ahead. Then there is
  // nothing to download: a node whose peers are all level with it, behind
  // it or on forks no heavier than its chain is in step with the network
  // (the handshake rule alone waits for a taller peer that may never come,
  // and meanwhile drops the blocks its peers relay and refuses to mine).
  bool no_peer_ahead() { return !public_peers(nullptr).any_ahead; }
  // The public-zone peers past their handshake, but `leaving` (may be null):
  // how many, and whether one announced a heavier chain than ours (a peer
  // whose clock looks wrong, its blocks ahead of ours while others' fit it,
  // not counted).
  struct public_peers_seen {
    std::size_t count = 0;
    bool any_ahead = false;
  };
  public_peers_seen public_peers(const boost::uuids::uuid* leaving);
  // A public-zone peer past its handshake closed: when it was the last one
  // ahead and peers stay, none of them heavier, the node has nothing left
  // to download from anyone (it would otherwise wait for a timed sync).
  void on_peer_ahead_gone(const connection_context& context);
  std::set<boost::uuids::uuid> live_connection_ids();
  // The steps of request_missing_objects, in protocol_download_plan.cpp.
  class download_plan;
  // Checks and queues one received span; false after dropping the sender.
  int reject_bad_span(connection_context& context, const std::string& reason);
  // The steps of handle_response_get_objects, in protocol_blocks_in.cpp.
  class objects_response;
  // The span-connection side of a failed span: log why at `level`, charge
  // and drop it.
  void drop_span_connection(connection_context& calling, const boost::uuids::uuid& span_connection,
                            const lattis::net_utils::network_address& origin, unsigned score, el::Level level,
                            const char* reason);
  // The statistics of a sync run: all back to none, the adding timer and
  // the download counters back to a run's start, and a run that begins at
  // our height.
  void reset_sync_run_counters();
  void reset_download_statistics();
  void start_sync_run(std::uint64_t our_height);
  // The adding pass under m_sync_lock, and what the calling connection
  // does after it.
  enum class after_adding;
  after_adding add_queued_spans(connection_context& context) LATTIS_REQUIRES(m_sync_lock);
  // The steps of add_queued_spans, in protocol_blocks_in.cpp.
  class adding_pass;
  // How handing one span's blocks to the core went.
  enum class span_handed;
  struct handed_span;
  // One span's blocks to the core in its batch.
  handed_span hand_span_blocks(connection_context& context, const std::vector<block_complete_entry>& entries,
                               incoming_batch& batch,
                               const boost::uuids::uuid& span_connection,
                               const lattis::net_utils::network_address& origin) LATTIS_REQUIRES(m_sync_lock);
  // After the local store was found damaged: adding stops for good, on every
  // road.
  void stop_adding_for_damage();
  // Whether all adding waits: for the store or for this machine.
  bool adding_waits(time_point now) const;
  // After a block of the span `entries` from `start`, delivered by
  // `span_connection` (at `origin`), was found to lie ahead of this node's
  // clock: that connection's chain waits clock_wait::RETRY_INTERVAL, nobody
  // is charged, and adding goes on.
  void wait_for_clock(const connection_context& context, const boost::uuids::uuid& span_connection,
                      const lattis::net_utils::network_address& origin, std::uint64_t start,
                      const std::vector<block_complete_entry>& entries) LATTIS_REQUIRES(m_sync_lock);
  // What a connection's planning does while its chain waits for the clock:
  // nothing, standing by until the wait is over, then it asks for the
  // peer's chain again. False when its chain does not wait.
  bool plan_while_clock_waits(connection_context& context);
  // A block from `connection` (at `address`) lay `lead` s ahead of this
  // node's clock, or one fit it: the operator hears whose clock looks wrong
  // when that changes.
  void note_block_ahead(const boost::uuids::uuid& connection, const std::string& address, std::uint64_t lead);
  void note_block_fits(const boost::uuids::uuid& connection);
  // Connections past their handshake in the public zone, which blocks come from.
  std::size_t block_peer_count();
  // Whether a span whose first block's parent is not our top may go to the
  // core: see protocol_alt_chain_bound.cpp.
  bool alternative_span_allowed(const boost::uuids::uuid& span_connection, std::uint64_t start,
                                std::size_t count);
  // Charges the span connection when its delivered chain ends below the
  // cumulative difficulty it announced.
  void charge_short_chain(const boost::uuids::uuid& span_connection, std::uint64_t span_end);
  // The steps of handle_notify_new_wispen_block, in protocol_new_blocks.cpp.
  class relayed_block;
  // Whether a relayed block's parent lies too far below our top to be taken
  // straight from a relay rather than through the chain exchange.
  bool relayed_parent_too_deep(const block& b, std::uint64_t claimed_height) const;
  // The "Synced" line for a span that made the chain grow.
  void report_progress(connection_context& context, std::uint64_t previous_height, time_point span_start)
      LATTIS_REQUIRES(m_sync_lock);
  void record_response_size(std::size_t size);
  // The peer-state line: "[seed] state: event in state name".
  void log_peer_state(const connection_context& context, const std::string& event) const;
  // Sends a chain request built from our short history; with
  // `resume_from_peer_block` it starts from the peer's last block instead.
  // A peer that does not keep the next blocks is not asked: it is set normal.
  bool send_chain_request(connection_context& context, bool resume_from_peer_block);
  // Whether the peer can answer a chain request with the block this node
  // needs next, in a form it takes: whole, unless this node prunes and takes
  // pruned blocks.
  bool peer_keeps_next_blocks(const connection_context& context) const;
  // A compact block's transactions this node has neither in its pool nor in
  // its chain, as positions in the block's list.
  std::vector<std::uint64_t> missing_tx_indices(const block& b) const;
  // Asks the peer for a compact block's missing transactions, once per
  // block; a block still incomplete after that comes by the chain exchange.
  void request_missing_txs(connection_context& context, const block& b, const crypto::hash& hash,
                           std::uint64_t height);
  // Drops what the connection expected and asks it for its chain.
  void resync_with(connection_context& context);
  std::uint32_t local_pruning_seed() const { return m_core.get_blockchain_pruning_seed(); }

  core& m_core;
  nodetool::p2p_endpoint_stub<connection_context> m_p2p_stub;
  std::atomic<endpoint*> m_p2p;
  std::atomic<bool> m_synchronized;
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_no_sync{false};
  std::atomic<bool> m_ask_for_txpool_complement{true};
  lattis::checked_mutex m_sync_lock;  // held while downloaded spans are added to the chain
  block_queue m_block_queue;

  // Run by on_idle on the idle timer's thread only.
  interval_job m_idle_kick_timer{std::chrono::seconds(8), std::nullopt};
  interval_job m_standby_timer{std::chrono::milliseconds(100), std::nullopt};
  interval_job m_sync_search_timer{std::chrono::seconds(101), std::nullopt};

  mutable lattis::checked_mutex m_max_out_peers_lock;
  std::map<lattis::net_utils::zone, unsigned> m_max_out_peers LATTIS_GUARDED_BY(m_max_out_peers_lock);

  // The statistics of a sync run; written on network threads, read by the
  // synchronised event.
  tools::PerformanceTimer m_sync_timer;
  tools::PerformanceTimer m_add_timer;
  std::atomic<std::uint64_t> m_last_add_end_ticks{0};
  std::atomic<std::uint64_t> m_spans_downloaded{0};
  std::atomic<std::uint64_t> m_old_spans_downloaded{0};
  std::atomic<std::uint64_t> m_bad_spans_downloaded{0};
  std::atomic<std::uint64_t> m_chain_bytes_downloaded{0};
  std::atomic<std::uint64_t> m_object_bytes_downloaded{0};
  std::uint64_t m_block_download_max_size = 0;
  bool m_sync_pruned_blocks = false;

  // The progress of the current adding pass.
  sync_progress m_progress LATTIS_GUARDED_BY(m_sync_lock);
  // The store's wait: adding waits after the local store failed to keep
  // blocks, and for good once it was found damaged. And this machine's
  // wait: adding waits after this machine could not check blocks (the
  // memory a proof-of-work hash needs). Read by the adding pass, the
  // download planner and the handling of relayed blocks.
  adding_wait m_store_wait;
  adding_wait m_machine_wait;
  // Which connections' chains wait for this node's clock, and what their
  // blocks said of whose clock is wrong.
  clock_wait m_clock_wait;
  peer_clocks m_peer_clocks;
  // Where and when the current sync run began: the summary at its end
  // counts every block of the run, not only those of the last adding pass.
  std::atomic<std::uint64_t> m_run_start_height{0};
  std::atomic<time_point::rep> m_run_start_time{0};
  // The once-a-minute line of report_missing_whole_blocks.
  lattis::log::rate_limit m_missing_blocks_report;

  mutable lattis::checked_mutex m_avg_buffer_lock;
  // The last AVG_BUFFER_SAMPLES response sizes.
  std::deque<std::size_t> m_avg_buffer LATTIS_GUARDED_BY(m_avg_buffer_lock);
};

}  // namespace nodara
