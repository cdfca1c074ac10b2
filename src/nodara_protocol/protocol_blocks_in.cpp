// Downloaded blocks: checking a peer's answer to our object request and
// queuing it as a filled span, then adding the queued spans to the chain in
// height order, one thread at a time.
#include <boost/uuid/uuid_io.hpp>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "clock_seam.h"
#include "string_tools.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_core/blocks_ahead_of_clock.h"
#include "nodara_core/incoming_batch.h"
#include "nodara_core/what_follows.h"
#include "nodara_protocol/block_entry_supplement.h"
#include "nodara_protocol/nodara_protocol_handler.h"
#include "nodara_protocol/peer_log_text.h"

namespace nodara {
namespace {

// The bytes a response stands for beyond its blobs: 32 per missed id and 8
// for the height.
std::uint64_t response_size(const NOTIFY_RESPONSE_GET_OBJECTS::request_t& arg, std::uint64_t blocks_size) {
  return blocks_size + arg.missed_ids.size() * sizeof(crypto::hash) + sizeof(std::uint64_t);
}

std::uint64_t blobs_size(const std::vector<block_complete_entry>& blocks) {
  std::uint64_t size = 0;
  for (const block_complete_entry& entry : blocks) {
    size += entry.block.size();
    for (const tx_blob_entry& tx : entry.txs) size += tx.blob.size();
  }
  return size;
}

// How far the first block of `entries` that lies further ahead of this
// node's clock than a block may lies ahead, in seconds; nothing when none
// does (any longer).
std::optional<std::uint64_t> first_lead_beyond_future_limit(const std::vector<block_complete_entry>& entries) {
  for (const block_complete_entry& entry : entries) {
    block b;
    if (!parse_and_validate_block_from_blob(to_blobdata_ref(entry.block), b)) continue;
    if (const std::optional<std::uint64_t> lead = lead_beyond_future_limit(b)) return lead;
  }
  return std::nullopt;
}

bool has_single_generation_input(const block& b) {
  return b.miner_tx.vin.size() == 1 && std::holds_alternative<txin_gen>(b.miner_tx.vin.front());
}

// The bytes of a response to our object request: its blocks' and
// transactions' blobs, and all it stands for.
struct response_bytes {
  std::uint64_t blobs = 0;  // the blocks' and transactions' blobs
  std::uint64_t size = 0;   // the blobs with the missed ids and the height
};

// The run of blocks a response delivers, as its blocks are checked in turn.
struct received_run {
  std::uint64_t start_height = 0;  // the first block's, set when it is checked
  crypto::hash last_id{};          // the last block checked and found good
};

// When our request went out (if it is known) and when its answer arrived.
struct response_times {
  std::optional<std::chrono::steady_clock::time_point> requested;
  std::chrono::steady_clock::time_point arrived;
};

// Why the `index`th block of the response cannot be taken, or nothing once
// it is checked: it must parse, be one we announced and requested, follow
// the block before it, and come with its transactions. A good block is no
// longer owed.
std::optional<std::string> received_block_fault(const block_complete_entry& entry, std::size_t index,
                                                nodara_connection_context& context, received_run& run) {
  block b;
  crypto::hash id;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(entry.block), b, id)) {
    return "sent wrong block: failed to parse and validate block: " + peer_blob_text(entry.block) +
           ", dropping connection";
  }
  if (!has_single_generation_input(b)) {
    return "sent wrong block: block: miner tx does not have exactly one txin_gen input" +
           peer_blob_text(entry.block) + ", dropping connection";
  }
  const std::uint64_t height = get_block_height(b);
  const std::optional<crypto::hash> announced = context.get_expected_hash(height);
  if (!announced || *announced != id) return std::string("Sent invalid chain");
  if (index == 0) {
    if (context.m_expected_height < height) return std::string("sent block ahead of expected height, dropping connection");
    const std::optional<crypto::hash> parent = height == 0 ? std::nullopt : context.get_expected_hash(height - 1);
    if (!parent || *parent != b.prev_id) return std::string("Sent invalid chain");
    run.start_height = height;
  } else if (b.prev_id != run.last_id) {
    return std::string("Sent invalid chain");
  }
  if (height != run.start_height + index) return std::string("Sent invalid chain");
  const crypto::hash blob_hash = get_blob_hash(entry.block);
  if (context.m_requested_objects.find(id) == context.m_requested_objects.end()) {
    return "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" + lattis::string_tools::pod_to_hex(blob_hash) +
           " wasn't requested, dropping connection";
  }
  if (b.tx_hashes.size() != entry.txs.size()) {
    return "sent wrong NOTIFY_RESPONSE_GET_OBJECTS: block with id=" + lattis::string_tools::pod_to_hex(blob_hash) +
           ", tx_hashes.size()=" + std::to_string(b.tx_hashes.size()) +
           " mismatch with block_complete_entry.m_txs.size()=" + std::to_string(entry.txs.size()) +
           ", dropping connection";
  }
  context.m_requested_objects.erase(id);
  run.last_id = id;
  return std::nullopt;
}

// Whether the response answers the object request the idle kick gave up
// on: its first block is one that request asked for, and not one of the
// request awaited now (a span asked for again takes either answer). A peer
// answers its requests in order, so such an answer comes before any to a
// later request.
bool answers_given_up_request(const NOTIFY_RESPONSE_GET_OBJECTS::request_t& arg,
                              const nodara_connection_context& context) {
  if (context.m_given_up_objects.empty() || arg.blocks.empty()) return false;
  block b;
  crypto::hash id;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(arg.blocks.front().block), b, id)) return false;
  if (context.m_given_up_objects.count(id) == 0) return false;
  return context.m_expected_response != NOTIFY_RESPONSE_GET_OBJECTS::ID || context.m_requested_objects.count(id) == 0;
}

// Why the blocks are not of the kind (pruned with weights, or full) we
// asked for, or nothing when they are.
std::optional<std::string> received_pruning_fault(const NOTIFY_RESPONSE_GET_OBJECTS::request_t& arg,
                                                  bool pruned_expected) {
  if (pruned_expected) {
    for (const block_complete_entry& entry : arg.blocks)
      if (entry.pruned && entry.block_weight == 0)
        return std::string("returned at least one pruned block with 0 weight, dropping connection");
    return std::nullopt;
  }
  for (const block_complete_entry& entry : arg.blocks) {
    if (entry.pruned) return std::string("returned a pruned block, dropping connection");
    if (entry.block_weight != 0)
      return std::string("returned a block weight for a non pruned block, dropping connection");
    for (const tx_blob_entry& tx : entry.txs)
      if (tx.prunable_hash != crypto::null_hash)
        return std::string("returned at least one pruned object which we did not expect, dropping connection");
  }
  return std::nullopt;
}

// A filled span taken from the queue to be added; it stays queued until it
// is added or removed. Every field is set when the queue hands the span out.
struct queued_span {
  std::uint64_t start = 0;                    // the height of its first block
  std::vector<block_complete_entry> entries;  // its blocks, in height order
  boost::uuids::uuid connection{};            // the connection that delivered it
  lattis::net_utils::network_address origin;  // that connection's address
};

// Where the time of adding one span went, for its process-time line.
struct span_add_times {
  std::uint64_t tx_ms = 0;     // reading the blocks' transactions
  std::uint64_t block_ms = 0;  // the core's handling of the blocks
};

// How the adding pass goes on after one span.
enum class adding_step {
  next_span,            // on to the next queued span
  stop_adding,          // the pass ends, the connection may request more
  end_without_request,  // the pass ends, the connection requests nothing
  end_with_request,     // the pass ends, the connection requests more
};

}  // namespace

int t_nodara_protocol_handler::reject_bad_span(connection_context& context, const std::string& reason) {
  MCERROR("net.nd", context << reason);
  drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
  ++m_bad_spans_downloaded;
  return -1;
}

// Taking in one response to our object request: the steps that need the
// handler's counters, sends and queue.
class t_nodara_protocol_handler::objects_response {
 public:
  objects_response(t_nodara_protocol_handler& handler, const NOTIFY_RESPONSE_GET_OBJECTS::request_t& arg,
                   connection_context& context)
      : m_handler(handler), m_arg(arg), m_context(context) {}

  response_bytes account();
  bool take_claims();
  void queue_span(const response_bytes& bytes, const received_run& run, const response_times& times);

 private:
  t_nodara_protocol_handler& m_handler;
  const NOTIFY_RESPONSE_GET_OBJECTS::request_t& m_arg;
  connection_context& m_context;
};

int t_nodara_protocol_handler::handle_response_get_objects(int, NOTIFY_RESPONSE_GET_OBJECTS::request_t& arg,
                                                           connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_RESPONSE_GET_OBJECTS (" << arg.blocks.size() << " blocks)");
  log_peer_state(context, "received objects");
  if (answers_given_up_request(arg, context)) {
    // Slow, not wrong: its span was left to other peers when the request
    // was given up, and what is awaited of the peer now stays awaited.
    MCDEBUG("net.nd", context << "An answer of " << arg.blocks.size()
                              << " blocks came after its request was given up, nothing is taken from it");
    context.m_given_up_objects.clear();
    return 1;
  }
  const std::optional<time_point> requested = context.request_time();
  context.clear_request_time();
  if (context.m_expected_response != NOTIFY_RESPONSE_GET_OBJECTS::ID) {
    MCERROR("net.nd", context << "Got NOTIFY_RESPONSE_GET_OBJECTS out of the blue, dropping connection");
    drop_connection_with_score(context, 1, /*flush_all_spans=*/false);
    return -1;
  }
  context.m_expected_response = 0;
  objects_response response(*this, arg, context);
  const response_bytes bytes = response.account();
  if (!response.take_claims()) return -1;

  const response_times times{requested, lattis::steady_now()};
  received_run run;
  for (std::size_t i = 0; i < arg.blocks.size(); ++i) {
    if (m_stopping) return 1;
    if (const std::optional<std::string> fault = received_block_fault(arg.blocks[i], i, context, run))
      return reject_bad_span(context, *fault);
  }
  if (!context.m_requested_objects.empty()) {
    return reject_bad_span(context, "returned not all requested objects (context.m_requested_objects.size()=" +
                                        std::to_string(context.m_requested_objects.size()) + "), dropping connection");
  }
  const bool pruned_expected =
      should_request_pruned_span(context, run.start_height, arg.blocks.size(), /*check_block_weights=*/true);
  if (const std::optional<std::string> fault = received_pruning_fault(arg, pruned_expected))
    return reject_bad_span(context, *fault);
  response.queue_span(bytes, run, times);
  return 1;
}

// Counts the response in the download statistics and the average block size.
response_bytes t_nodara_protocol_handler::objects_response::account() {
  response_bytes bytes;
  bytes.blobs = blobs_size(m_arg.blocks);
  bytes.size = response_size(m_arg, bytes.blobs);
  m_handler.record_response_size(bytes.size);
  ++m_handler.m_spans_downloaded;
  m_handler.m_object_bytes_downloaded += bytes.size;
  MCDEBUG("net.nd", m_context << " downloaded " << bytes.size << " bytes worth of blocks");
  return bytes;
}

// A response must hold blocks and a chain no shorter than the one the peer
// answered our chain request with; the height it claims now is recorded,
// charging a peer that claims less than before. False when the peer was
// dropped for it.
bool t_nodara_protocol_handler::objects_response::take_claims() {
  if (m_arg.blocks.empty()) {
    MCERROR("net.nd", m_context << "sent wrong NOTIFY_HAVE_OBJECTS: no blocks");
    m_handler.drop_connection_with_score(m_context, 1, /*flush_all_spans=*/false);
    ++m_handler.m_bad_spans_downloaded;
    return false;
  }
  if (m_context.m_last_response_height > m_arg.current_blockchain_height) {
    m_handler.reject_bad_span(m_context,
                              "sent wrong NOTIFY_HAVE_OBJECTS: arg.m_current_blockchain_height=" +
                                  std::to_string(m_arg.current_blockchain_height) + " < m_last_response_height=" +
                                  std::to_string(m_context.m_last_response_height) + ", dropping connection");
    return false;
  }
  if (m_arg.current_blockchain_height < m_context.m_remote_blockchain_height) {
    MCINFO("net.nd", m_context << "Claims " << m_arg.current_blockchain_height << ", claimed "
                               << m_context.m_remote_blockchain_height.load() << " before");
    m_handler.hit_score(m_context, 1);
    if (m_context.m_score < -1) return false;
  }
  m_context.m_remote_blockchain_height = m_arg.current_blockchain_height;
  if (m_arg.current_blockchain_height > m_handler.m_core.get_target_blockchain_height())
    m_handler.m_core.set_target_blockchain_height(m_arg.current_blockchain_height);
  return true;
}

// Queues the checked blocks as a filled span, and adds them at once when
// the core keeps downloaded blocks below its drop height.
void t_nodara_protocol_handler::objects_response::queue_span(const response_bytes& bytes, const received_run& run,
                                                             const response_times& times) {
  const std::uint64_t start_height = run.start_height;
  const std::uint64_t last_height = start_height + m_arg.blocks.size() - 1;
  MCLOG_YELLOW(el::Level::Debug, "net.nd",
               m_context << " Got NEW BLOCKS inside of handle_response_get_objects: size: " << m_arg.blocks.size()
                         << ", blocks: " << start_height << " - " << last_height << " (pruning seed " << std::hex
                         << m_context.m_pruning_seed.load() << std::dec << ")");
  const std::int64_t elapsed_us =
      times.requested ? std::chrono::duration_cast<std::chrono::microseconds>(times.arrived - *times.requested).count()
                      : 0;
  const float rate = static_cast<float>(bytes.size) * 1000000.f / static_cast<float>(elapsed_us + 1);
  block_queue& queue = m_handler.m_block_queue;
  MCDEBUG("net.nd", m_context << " adding span: " << m_arg.blocks.size() << " at height " << start_height << ", "
                              << static_cast<double>(elapsed_us) / 1e6 << " seconds, " << rate / 1024
                              << " kB/s, size now "
                              << static_cast<float>(queue.queued_bytes() + bytes.blobs) / 1048576.f << " MB");
  queue.add_blocks(start_height, m_arg.blocks, m_context.m_connection_id, m_context.m_remote_address, rate,
                   bytes.blobs);
  m_context.m_last_peer_block_hash = run.last_id;
  core& chain_core = m_handler.m_core;
  if (chain_core.keeps_downloaded_blocks() && chain_core.below_drop_download_height())
    m_handler.try_add_next_blocks(m_context);
}

void t_nodara_protocol_handler::drop_connections(lattis::net_utils::network_address address) {
  MCWARNING("net.nd", "dropping connections to " << address.str());
  endpoint* p2p = m_p2p.load();
  p2p->add_host_fail(address, 5);
  std::vector<boost::uuids::uuid> ids;
  p2p->for_each_connection([&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
    if (context.m_remote_address.same_host_as(address)) ids.push_back(context.m_connection_id);
    return true;
  });
  for (const boost::uuids::uuid& id : ids) {
    m_block_queue.flush_connection_spans(id, /*all=*/true);
    p2p->for_connection(id, [&](connection_context& context, nodetool::peerid_type, std::uint32_t) {
      drop_connection_with_score(context, 1, /*flush_all_spans=*/false);
      return true;
    });
  }
}

// A span that failed verification costs its sender: the sender is charged
// before its host's connections are closed, since a closed connection can no
// longer be found to charge.
void t_nodara_protocol_handler::drop_span_connection(connection_context& calling,
                                                     const boost::uuids::uuid& span_connection,
                                                     const lattis::net_utils::network_address& origin,
                                                     unsigned score, el::Level level, const char* reason) {
  const bool found =
      m_p2p.load()->for_connection(span_connection, [&](connection_context& context, nodetool::peerid_type,
                                                        std::uint32_t) {
        MCLOG(level, "net.nd", el::Color::Default, context << reason);
        drop_connection_with_score(context, score, /*flush_all_spans=*/true);
        return true;
      });
  if (!found) {
    MCERROR("net.nd", calling << "span connection id not found");
    // The sender is gone; its host still answers for the span.
    if (score > 0) m_p2p.load()->add_host_fail(origin, score);
    m_block_queue.flush_connection_spans(span_connection, /*all=*/true);
  }
  drop_connections(origin);
}

// How far handing one span's blocks to the core went, before its batch ends.
enum class t_nodara_protocol_handler::span_handed {
  all,        // every block went to the core
  bad_block,  // a block (or its transactions) was bad: its sender was dropped
  kept_off,   // a block was kept off the chain with nobody to blame (its context says why): the span stays queued
  stopped,    // the handler is stopping: the span stays queued
};

// How handing one span's blocks went, and the context of the block it
// stopped at (of its last block when it went through), into which the
// batch's end folds what the store made of the batch.
struct t_nodara_protocol_handler::handed_span {
  span_handed how = span_handed::all;
  block_verification_context last{};
};

void t_nodara_protocol_handler::stop_adding_for_damage() {
  // The core said it once, with what the operator can do.
  m_store_wait.for_good();
}

bool t_nodara_protocol_handler::adding_waits(time_point now) const {
  return m_store_wait.waiting(now) || m_machine_wait.waiting(now);
}

void t_nodara_protocol_handler::wait_for_clock(const connection_context& context,
                                               const boost::uuids::uuid& span_connection,
                                               const lattis::net_utils::network_address& origin,
                                               std::uint64_t start, const std::vector<block_complete_entry>& entries) {
  m_clock_wait.wait_from(span_connection, lattis::steady_now());
  // The verdict on whose clock is wrong is said where it changes: one line
  // per try at debug level is all the rest needs.
  MCDEBUG("net.nd", context << "Blocks " << start << " - " << start + entries.size() - 1 << " from " << origin.str()
                            << " lie ahead of this node's clock: its chain waits "
                            << clock_wait::RETRY_INTERVAL.count()
                            << " s for the clock, other peers' blocks are tried meanwhile");
  if (const std::optional<std::uint64_t> lead = first_lead_beyond_future_limit(entries))
    note_block_ahead(span_connection, origin.str(), *lead);
}

// What the calling connection does once the adding pass ends.
enum class t_nodara_protocol_handler::after_adding {
  request_nothing,  // it was dropped, or gives its slot to another peer
  request_more,     // it plans its download on
  race_next_span,   // it races for the span the chain needs next as well
};

int t_nodara_protocol_handler::try_add_next_blocks(connection_context& context) {
  after_adding next = after_adding::request_more;
  if (!m_sync_lock.try_lock()) {
    MCINFO("net.nd", context << "Failed to lock m_sync_lock, going back to download");
  } else {
    lattis::scoped_lock lock(m_sync_lock, std::adopt_lock);
    // A connection whose chain waits for the clock comes back on the standby
    // timer to see whether its wait is over, not to add others' spans: their
    // own connections add those.
    const bool clock_waits =
        m_clock_wait.hold_of(context.m_connection_id, lattis::steady_now()) == clock_wait::hold::waiting;
    if (!adding_waits(lattis::steady_now()) && !clock_waits) next = add_queued_spans(context);
    // While the store cannot keep blocks, or this machine check them,
    // downloading more is of no use: the connection waits in standby, and
    // the standby timer wakes it to try again once the wait is over (a
    // connection that found nothing more to download would otherwise never
    // come back to add).
    if (adding_waits(lattis::steady_now())) {
      context.m_state = connection_context::state_standby;
      next = after_adding::request_nothing;
    }
  }
  if (next == after_adding::request_nothing) return 1;
  if (!request_missing_objects(context, /*check_having_blocks=*/true,
                               /*force_next_span=*/next == after_adding::race_next_span)) {
    MCERROR("net.nd", context << "Failed to request missing objects, dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
  }
  return 1;
}

// One adding pass for the calling connection: the steps that take the
// queued spans in height order and hand them to the core.
class t_nodara_protocol_handler::adding_pass {
 public:
  adding_pass(t_nodara_protocol_handler& handler, connection_context& context)
      : m_handler(handler), m_core(handler.m_core), m_block_queue(handler.m_block_queue), m_context(context) {}

  adding_step add_next_queued_span();
  after_adding finish_adding_pass();
  // Whether no span has been prepared yet in this pass.
  bool starting() const { return m_starting; }

 private:
  std::optional<block> take_span_first_block(const queued_span& span, std::uint64_t previous_height);
  adding_step place_span_without_parent(const queued_span& span, const crypto::hash& parent,
                                        std::uint64_t previous_height);
  adding_step add_prepared_span(const queued_span& span, std::uint64_t previous_height);
  adding_step after_failed_preparation(const queued_span& span, failure_kind why);
  adding_step after_handed_span(const queued_span& span, const handed_span& handed, std::uint64_t previous_height,
                                time_point span_start);
  adding_step put_off_span(const queued_span& span, const what_follows& next, const char* what);
  void note_pass_start();

  t_nodara_protocol_handler& m_handler;
  core& m_core;
  block_queue& m_block_queue;
  connection_context& m_context;
  bool m_starting = true;  // until the pass prepares its first span
};

t_nodara_protocol_handler::after_adding t_nodara_protocol_handler::add_queued_spans(connection_context& context) {
  MCDEBUG("net.nd", context << " lock m_sync_lock, adding blocks to chain...");
  log_peer_state(context, "adding blocks");
  m_core.pause_mine();
  m_add_timer.resume();
  adding_pass pass(*this, context);
  struct pass_exit {
    t_nodara_protocol_handler& self;
    const adding_pass& pass;
    ~pass_exit() {
      try {
        self.m_add_timer.pause();
        self.m_core.resume_mine();
        if (!pass.starting()) self.m_last_add_end_ticks = tools::get_tick_count();
      } catch (...) {
      }
    }
  } exit_work{*this, pass};
  m_progress.start_pass(m_core.get_nettype(), m_core.get_current_blockchain_height());

  for (;;) {
    const adding_step step = pass.add_next_queued_span();
    if (step == adding_step::next_span) continue;
    if (step == adding_step::stop_adding) break;
    return step == adding_step::end_with_request ? after_adding::request_more : after_adding::request_nothing;
  }
  return pass.finish_adding_pass();
}

// One turn of the adding pass: the next filled span, added when its parent
// is our top or an allowed alternative.
adding_step t_nodara_protocol_handler::adding_pass::add_next_queued_span() {
  const std::uint64_t previous_height = m_core.get_current_blockchain_height();
  queued_span span;
  if (!m_block_queue.next_span(span.start, span.entries, span.connection, span.origin, /*filled=*/true)) {
    MCDEBUG("net.nd", m_context << " no next span found, going back to download");
    return adding_step::stop_adding;
  }
  if (m_handler.m_clock_wait.hold_of(span.connection, lattis::steady_now()) == clock_wait::hold::waiting) {
    // Delivered after its chain was found ahead of the clock: of that chain.
    MCDEBUG("net.nd", m_context << " blocks " << span.start << " - " << span.start + span.entries.size() - 1
                                << " are of a chain that waits for this node's clock, not tried yet");
    m_block_queue.flush_connection_spans(span.connection, /*all=*/true);
    return adding_step::next_span;
  }
  const std::optional<block> first_block = take_span_first_block(span, previous_height);
  if (!first_block) return adding_step::next_span;
  if (!m_core.have_block(first_block->prev_id))
    return place_span_without_parent(span, first_block->prev_id, previous_height);
  if (first_block->prev_id != m_core.get_tail_id() &&
      !m_handler.alternative_span_allowed(span.connection, span.start, span.entries.size()))
    return adding_step::next_span;
  return add_prepared_span(span, previous_height);
}

// The span's first block, once the span is known to hold blocks we do not
// have; nothing after removing a span that is empty, unparsable or old.
std::optional<block> t_nodara_protocol_handler::adding_pass::take_span_first_block(const queued_span& span,
                                                                                   std::uint64_t previous_height) {
  if (span.entries.empty()) {
    MCERROR("net.nd", m_context << "Next span has no blocks");
    m_block_queue.remove_spans_up_to(span.connection, span.start);
    return std::nullopt;
  }
  const std::uint64_t last = span.start + span.entries.size() - 1;
  MCDEBUG("net.nd", m_context << " next span in the queue has blocks " << span.start << "-" << last << ", we need "
                              << previous_height);
  block last_block;
  crypto::hash last_id;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(span.entries.back().block), last_block, last_id)) {
    MCERROR("net.nd.state", m_context << "Failed to parse block, but it should already have been parsed");
    m_block_queue.remove_spans_up_to(span.connection, span.start);
    return std::nullopt;
  }
  if (m_core.have_block(last_id)) {
    MCDEBUG("net.nd", m_context << "These are old blocks, ignoring: blocks " << span.start << " - " << last
                                << ", blockchain height " << m_core.get_current_blockchain_height());
    m_block_queue.remove_spans_up_to(span.connection, span.start);
    ++m_handler.m_old_spans_downloaded;
    return std::nullopt;
  }
  block first_block;
  if (!parse_and_validate_block_from_blob(to_blobdata_ref(span.entries.front().block), first_block)) {
    MCERROR("net.nd.state", m_context << "Failed to parse block, but it should already have been parsed");
    m_block_queue.remove_spans_up_to(span.connection, span.start);
    return std::nullopt;
  }
  return first_block;
}

// A span whose parent we do not have: its sender lied about heights, its
// parent is on its way, or the chain must be asked for again.
adding_step t_nodara_protocol_handler::adding_pass::place_span_without_parent(const queued_span& span,
                                                                              const crypto::hash& parent,
                                                                              std::uint64_t previous_height) {
  const std::uint64_t parent_height = m_block_queue.block_height_of(parent);
  if (parent_height != std::numeric_limits<std::uint64_t>::max() && parent_height + 1 != span.start) {
    MCERROR("net.nd", m_context << "Found incorrect height for " << parent << " provided by " << span.connection);
    m_block_queue.flush_connection_spans(span.connection, /*all=*/true);
    m_handler.m_p2p.load()->for_connection(span.connection,
                                           [&](connection_context& other, nodetool::peerid_type, std::uint32_t) {
                                             m_handler.drop_connection_with_score(other, 1, /*flush_all_spans=*/false);
                                             return true;
                                           });
    return adding_step::end_without_request;
  }
  if (m_block_queue.is_requested(parent)) {
    MCINFO("net.nd", m_context << " parent was requested, we'll get back to it");
    return adding_step::stop_adding;
  }
  if (span.start > previous_height) {
    if (m_handler.should_drop_connection(m_context, m_handler.get_next_needed_pruning_stripe().first)) {
      MCDEBUG("net.nd", m_context << "Got block with unknown parent which was not requested, but peer does not "
                                     "have that block - dropping connection");
      if (!m_context.m_is_income) m_handler.m_p2p.load()->add_used_stripe_peer(m_context);
      m_handler.drop_connection_with_score(m_context, 0, /*flush_all_spans=*/true);
      return adding_step::end_without_request;
    }
    MCDEBUG("net.nd", m_context << "Got block with unknown parent which was not requested, but peer does not have "
                                   "that block - back to download");
    return adding_step::end_with_request;
  }
  MCERROR("net.nd", m_context << "Got block with unknown parent which was not requested - querying block hashes");
  m_block_queue.remove_spans_up_to(span.connection, span.start);
  m_context.m_needed_objects.clear();
  m_context.m_last_response_height = 0;
  return adding_step::end_with_request;
}

// Adds the span's blocks in one batch of the core; the pass goes on with the
// next span unless this one was bad or the store did not keep it. The span
// leaves the queue once the store kept it, or once its sender was dropped.
adding_step t_nodara_protocol_handler::adding_pass::add_prepared_span(const queued_span& span,
                                                                      std::uint64_t previous_height) {
  m_handler.m_sync_lock.assert_held();  // a pass runs inside add_queued_spans only
  const time_point span_start = lattis::steady_now();
  note_pass_start();
  incoming_batch batch(m_core, span.entries);
  if (!batch.prepared()) {
    block_verification_context bvc{};
    return after_failed_preparation(span, batch.end(bvc));
  }
  if (!batch.parsed_blocks().empty() && batch.parsed_blocks().size() != span.entries.size()) {
    batch.end();
    MCERROR("net.nd.state", m_context << "Internal error: blocks.size() != block_entry.txs.size()");
    return adding_step::end_without_request;
  }
  handed_span handed = m_handler.hand_span_blocks(m_context, span.entries, batch, span.connection, span.origin);
  batch.end(handed.last);
  return after_handed_span(span, handed, previous_height, span_start);
}

// A span whose batch could not be prepared (`why`: as its end said): put
// off when that was nobody's fault, its sender dropped otherwise.
adding_step t_nodara_protocol_handler::adding_pass::after_failed_preparation(const queued_span& span,
                                                                             failure_kind why) {
  m_handler.m_sync_lock.assert_held();  // as in add_prepared_span, its only caller
  const what_follows next = what_follows_from(why);
  if (!next.charged) return put_off_span(span, next, "Failure in prepare_handle_incoming_blocks");
  // Cut short by the node's stop (which may come from this very
  // preparation, when its hash found no memory): nothing is known against
  // the span, and its sender is not charged.
  if (m_handler.m_stopping) return adding_step::stop_adding;
  MCERROR_LIMITED("net.nd.state", m_context << "Failure in prepare_handle_incoming_blocks");
  m_block_queue.flush_connection_spans(span.connection, /*all=*/true);
  m_handler.drop_connections(span.origin);
  return adding_step::end_without_request;
}

// The span's blocks handed and its batch ended: the context of the block
// the handing stopped at says whether the store kept the batch.
adding_step t_nodara_protocol_handler::adding_pass::after_handed_span(const queued_span& span,
                                                                      const handed_span& handed,
                                                                      std::uint64_t previous_height,
                                                                      time_point span_start) {
  m_handler.m_sync_lock.assert_held();  // as in add_prepared_span, its only caller
  const what_follows next = what_follows_from(failure_of(handed.last));
  if (handed.how == span_handed::stopped) return adding_step::end_without_request;
  if (handed.how == span_handed::bad_block) {
    // Its sender was dropped; unless the store failed the blocks before the
    // bad one, they are done with.
    if (next.wait == wait_cause::none) m_block_queue.remove_spans_up_to(span.connection, span.start);
    return adding_step::end_without_request;
  }
  if (next.wait != wait_cause::none) return put_off_span(span, next, "Failure in cleanup_handle_incoming_blocks");
  m_block_queue.remove_spans_up_to(span.connection, span.start);
  m_handler.note_block_fits(span.connection);
  m_handler.charge_short_chain(span.connection, span.start + span.entries.size());
  m_handler.report_progress(m_context, previous_height, span_start);
  return adding_step::next_span;
}

// A span kept off the chain with nobody to blame (`what`: the step, for the
// store's line), as `next` says: for the node's own failure it stays queued,
// and adding stops, until the wait is over, or for good after damage. A span
// whose sender's chain waits for this node's clock leaves the queue, and
// adding goes on with the other peers' spans.
adding_step t_nodara_protocol_handler::adding_pass::put_off_span(const queued_span& span, const what_follows& next,
                                                                 const char* what) {
  m_handler.m_sync_lock.assert_held();  // called from add_prepared_span's steps only
  // Every span of that connection is of the chain that waits; the heights
  // they hold are free for other peers' spans meanwhile.
  if (next.retry == retry_from::senders_chain) m_block_queue.flush_connection_spans(span.connection, /*all=*/true);
  const std::uint64_t last = span.start + span.entries.size() - 1;
  switch (next.wait) {
    case wait_cause::none:
      break;
    case wait_cause::damage:
      m_handler.stop_adding_for_damage();
      break;
    case wait_cause::store:
      m_handler.m_store_wait.started(lattis::steady_now());
      // The chain's line of the failure says what the store lacks: one line
      // per try is all an operator needs to read.
      MCDEBUG("net.nd", m_context << what << ": the store did not keep blocks " << span.start << " - " << last
                                  << ", adding them again in " << adding_wait::RETRY_INTERVAL.count() << " s");
      break;
    case wait_cause::machine:
      m_handler.m_machine_wait.started(lattis::steady_now());
      // The chain said which block this machine could not hash, and why.
      MCDEBUG("net.nd", m_context << "This machine could not compute the proof-of-work hash of a block of "
                                  << span.start << " - " << last << ", adding again in "
                                  << adding_wait::RETRY_INTERVAL.count() << " s");
      break;
    case wait_cause::clock:
      m_handler.wait_for_clock(m_context, span.connection, span.origin, span.start, span.entries);
      return adding_step::next_span;
  }
  return adding_step::stop_adding;
}

// The first span a pass prepares says how long adding was idle.
void t_nodara_protocol_handler::adding_pass::note_pass_start() {
  if (!m_starting) return;
  m_starting = false;
  const std::uint64_t last_end = m_handler.m_last_add_end_ticks;
  if (last_end != 0) {
    MCINFO("net.nd", "Restarting adding block after idle for "
                         << static_cast<double>(tools::ticks_to_ns(tools::get_tick_count() - last_end)) / 1e9
                         << " seconds");
  }
}

// The end of the adding pass: the calling connection races for the next
// span, gives its slot to a peer of the stripe needed, or downloads on.
t_nodara_protocol_handler::after_adding t_nodara_protocol_handler::adding_pass::finish_adding_pass() {
  m_handler.log_peer_state(m_context, "stopping adding blocks");
  if (m_handler.should_download_next_span(m_context, /*standby=*/false)) return after_adding::race_next_span;
  if (m_handler.should_drop_connection(m_context, m_handler.get_next_needed_pruning_stripe().first)) {
    if (!m_context.m_is_income) {
      m_handler.m_p2p.load()->add_used_stripe_peer(m_context);
      m_handler.drop_connection_with_score(m_context, 0, /*flush_all_spans=*/false);
    }
    return after_adding::request_nothing;
  }
  return after_adding::request_more;
}

// Hands one span's blocks to the core in its batch, until one fails.
t_nodara_protocol_handler::handed_span t_nodara_protocol_handler::hand_span_blocks(
    connection_context& context, const std::vector<block_complete_entry>& entries, incoming_batch& batch,
    const boost::uuids::uuid& span_connection, const lattis::net_utils::network_address& origin) {
  const std::vector<block>& parsed = batch.parsed_blocks();
  span_add_times times;
  std::size_t tx_count = 0;
  handed_span handed;
  const auto stop = [&handed](span_handed how) {
    handed.how = how;
    return handed;
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (m_stopping) return stop(span_handed::stopped);
    handed.last = block_verification_context{};
    const time_point tx_start = lattis::steady_now();
    pool_supplement supplement;
    const bool supplement_ok = make_full_pool_supplement_from_block_entry(entries[i], supplement);
    times.tx_ms += lattis::milliseconds_since(tx_start);
    if (!supplement_ok) {
      drop_span_connection(context, span_connection, origin, 0, el::Level::Error,
                           "transaction parsing failed for 1 or more txs in NOTIFY_RESPONSE_GET_OBJECTS,dropping "
                           "connections");
      return stop(span_handed::bad_block);
    }
    const time_point block_start = lattis::steady_now();
    block_verification_context& bvc = handed.last;
    batch.add(entries[i].block, parsed.empty() ? nullptr : &parsed[i], bvc, supplement);
    times.block_ms += lattis::milliseconds_since(block_start);
    const what_follows next = what_follows_from(failure_of(bvc));
    if (next.wait != wait_cause::none) return stop(span_handed::kept_off);
    if (next.charged) {
      drop_span_connection(context, span_connection, origin, bvc.m_bad_pow ? 10 : 1, el::Level::Info,
                           "Block verification failed, dropping connection");
      return stop(span_handed::bad_block);
    }
    if (bvc.m_marked_as_orphaned) {
      drop_span_connection(context, span_connection, origin, 1, el::Level::Info,
                           "Block received at sync phase was marked as orphaned, dropping connection");
      return stop(span_handed::bad_block);
    }
    tx_count += entries[i].txs.size();
  }
  MCDEBUG("net.nd", context << "Block process time (" << entries.size() << " blocks, " << tx_count
                            << " txs): " << times.block_ms + times.tx_ms << " (" << times.tx_ms << "/"
                            << times.block_ms << ") ms");
  return handed;
}

void t_nodara_protocol_handler::report_progress(connection_context& context, std::uint64_t previous_height,
                                                  time_point span_start) {
  const std::uint64_t current = m_core.get_current_blockchain_height();
  if (current <= previous_height) return;
  const auto change =
      m_progress.report_span(previous_height, current, m_core.get_target_blockchain_height(), span_start,
                             m_block_queue);
  if (change) notify_new_stripe(context, change->stripe);
}

}  // namespace nodara
