// The chain exchange: answering a peer's chain history with the block ids
// that follow the newest block both chains share, and taking in the peer's
// answer to ours, strictly, as the list of blocks still to download.
#include <optional>
#include <string>
#include <unordered_set>

#include "blockchain_db/db_exceptions.h"
#include "log/log_rate_limit.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_protocol/nodara_protocol_handler.h"

namespace nodara {
namespace {

// A chain longer than this is not believed.
constexpr std::uint64_t MAX_TOTAL_HEIGHT = 500000000;
// More ids than this in one entry are not believed (a peer sends 10000).
constexpr std::size_t MAX_CHAIN_ENTRY_IDS = 25000;
// An entry is refused unless more than this many of its ids fail the
// compiled-in checksums only at its end.
constexpr std::uint64_t PREVALIDATION_SLACK = 512;

// Why a chain entry is refused, and the score its sender's host is charged.
struct entry_refusal {
  std::string reason;
  unsigned score;
};

// The refusal: why, and the sender dropped with its score.
int refuse_chain_entry(t_nodara_protocol_handler& handler, nodara_connection_context& context,
                       const entry_refusal& refusal) {
  MCERROR("net.nd", context << refusal.reason);
  handler.drop_connection_with_score(context, refusal.score, /*flush_all_spans=*/false);
  return -1;
}

// An entry must answer our chain request, overlapping by one block the
// height we asked from.
std::optional<entry_refusal> chain_entry_unexpected(const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                    nodara_connection_context& context) {
  if (context.m_expected_response != NOTIFY_RESPONSE_CHAIN_ENTRY::ID)
    return entry_refusal{"Got NOTIFY_RESPONSE_CHAIN_ENTRY out of the blue, dropping connection", 1};
  context.m_expected_response = 0;
  if (arg.start_height + 1 > context.m_expected_height)
    return entry_refusal{"Got NOTIFY_RESPONSE_CHAIN_ENTRY past expected height, dropping connection", 1};
  return std::nullopt;
}

// The entry's heights, ids and weights must fit one another and stay
// believable.
std::optional<entry_refusal> chain_entry_bounds_fault(const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                      const nodara_connection_context& context) {
  const std::size_t count = arg.m_block_ids.size();
  const char* fault = nullptr;
  if (count == 0)
    fault = "sent empty m_block_ids, dropping connection";
  else if (arg.total_height < count || arg.start_height > arg.total_height - count)
    fault = "sent invalid start/nblocks/height, dropping connection";
  else if (!arg.m_block_weights.empty() && arg.m_block_weights.size() != count)
    fault = "sent invalid block weight array, dropping connection";
  if (fault) return entry_refusal{fault, 1};
  MCDEBUG("net.nd", context << "first block hash " << arg.m_block_ids.front() << ", last " << arg.m_block_ids.back());
  if (arg.total_height >= MAX_TOTAL_HEIGHT || count > MAX_CHAIN_ENTRY_IDS) {
    return entry_refusal{"sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with total_height=" +
                             std::to_string(arg.total_height) + " and block_ids=" + std::to_string(count),
                         0};
  }
  return std::nullopt;
}

// Records the chain the peer claims, charging it for claiming less than
// before; false when that charge dropped it.
bool take_chain_entry_claims(t_nodara_protocol_handler& handler, const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                             nodara_connection_context& context) {
  if (arg.total_height < context.m_remote_blockchain_height) {
    MCINFO("net.nd", context << "Claims " << arg.total_height << ", claimed "
                             << context.m_remote_blockchain_height.load() << " before");
    handler.hit_score(context, 1);
    if (context.m_score <= -2) return false;
  }
  context.m_remote_blockchain_height = arg.total_height;
  context.m_remote_cumulative_difficulty =
      announced_difficulty(arg.cumulative_difficulty, arg.cumulative_difficulty_top64);
  context.m_last_response_height = arg.start_height + arg.m_block_ids.size() - 1;
  return true;
}

using run_block_place = Blockchain::run_block_place;

// Why a known id after the first may not stand where the chain holds it;
// nothing when it may.
std::optional<entry_refusal> known_id_fault(run_block_place place, bool only_new) {
  if (place == run_block_place::invalid)
    return entry_refusal{"Block is invalid or known without known type, dropping connection", 1};
  if (only_new)
    return entry_refusal{"Block is on the main chain, but we did not expect a known block, dropping connection", 5};
  if (place == run_block_place::main_chain_elsewhere)
    return entry_refusal{"Block is on the main chain, but not at the expected height, dropping connection", 5};
  return std::nullopt;
}

// The usable ids become the blocks to download. The first must be known
// (or queued at its height); from the first unknown id on, every id must be
// unknown, and a known id on the main chain must sit at its height there.
//
// All of it is judged against one view: the queue first, then every usable
// id in one look-up of the chain. Other connections' spans commit meanwhile;
// a span leaves the queue only after its commit, so a first id the queue no
// longer holds is on the chain by the time the chain is read, and no commit
// comes between two ids of the chain's answer.
std::optional<entry_refusal> collect_chain_entry_ids(const core& chain_core, const block_queue& queue,
                                                     const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                     nodara_connection_context& context, std::uint64_t usable) {
  const std::size_t count = arg.m_block_ids.size();
  context.m_expected_hashes_start = arg.start_height;
  context.m_expected_hashes.clear();
  context.m_needed_objects.clear();
  context.m_expected_hashes.reserve(count);
  context.m_needed_objects.reserve(count);
  auto weight_of = [&](std::size_t i) { return arg.m_block_weights.empty() ? 0 : arg.m_block_weights[i]; };

  const crypto::hash& first = arg.m_block_ids.front();
  const bool first_queued_at_start = queue.block_height_of(first) == arg.start_height;
  const std::vector<run_block_place> places = chain_core.locate_block_run(
      arg.start_height, lattis::span<const crypto::hash>(arg.m_block_ids.data(), usable));

  std::unordered_set<crypto::hash> seen;
  seen.insert(first);
  // Set from the first id we do not have on.
  bool only_new = false;
  if (places.front() == run_block_place::unknown) {
    // Downloaded but not yet added: the queue holds it at that height.
    if (!first_queued_at_start) return entry_refusal{"First block hash is unknown, dropping connection", 5};
    only_new = true;
  }
  context.m_needed_objects.emplace_back(first, weight_of(0));
  context.m_expected_hashes.push_back(first);

  for (std::size_t i = 1; i < usable; ++i) {
    const crypto::hash& id = arg.m_block_ids[i];
    if (!seen.insert(id).second)
      return entry_refusal{"Duplicate blocks in chain entry response, dropping connection", 5};
    if (places[i] == run_block_place::unknown)
      only_new = true;
    else if (std::optional<entry_refusal> refusal = known_id_fault(places[i], only_new))
      return refusal;
    context.m_needed_objects.emplace_back(id, weight_of(i));
    context.m_expected_hashes.push_back(id);
  }
  return std::nullopt;
}

}  // namespace

int t_nodara_protocol_handler::handle_request_chain(int, NOTIFY_REQUEST_CHAIN::request_t& arg,
                                                    connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_CHAIN (" << arg.block_ids.size() << " blocks");
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.nd", context << "Requested chain before handshake, dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return -1;
  }
  context.m_syncs_from_us = true;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
  // A store that fails here is this node's trouble: the peer asked for
  // nothing wrong.
  try {
    switch (m_core.find_blockchain_supplement(arg.block_ids, !arg.prune, r)) {
      case chain_supplement::found:
        break;
      case chain_supplement::shared_block_pruned:
        // Nothing is wrong here or with the peer: it needs whole blocks from a
        // block this node keeps only pruned, and should ask a node that keeps it.
        MCDEBUG("net.nd", context << "Not answering NOTIFY_REQUEST_CHAIN: the peer takes only whole blocks, and "
                                  << "block " << r.start_height << ", the newest both chains share, is kept here "
                                  << "only pruned (pruning seed " << std::hex << local_pruning_seed() << std::dec
                                  << ")");
        return 1;
      case chain_supplement::no_shared_block:
        MCERROR("net.nd", context << "Failed to handle NOTIFY_REQUEST_CHAIN.");
        return 1;
    }
    if (r.m_block_ids.size() >= 2) {
      block b;
      if (!m_core.get_block_by_hash(r.m_block_ids[1], b)) {
        // An id just read from this node's own chain: its store could not
        // give the block (the damage was said where it was found).
        MCERROR_LIMITED("net.nd.state", context << "Failed to handle NOTIFY_REQUEST_CHAIN: first block not found");
        return 1;
      }
      r.first_block = block_to_blob(b);
    }
  } catch (const DB_EXCEPTION&) {
    return unserved_for_own_store(context, "Failed to handle NOTIFY_REQUEST_CHAIN");
  }
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_CHAIN_ENTRY: m_start_height=" << r.start_height
                                << ", m_total_height=" << r.total_height
                                << ", m_block_ids.size()=" << r.m_block_ids.size());
  post_notify<NOTIFY_RESPONSE_CHAIN_ENTRY>(r, context);
  return 1;
}

int t_nodara_protocol_handler::handle_response_chain_entry(int, NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                           connection_context& context) {
  const std::size_t count = arg.m_block_ids.size();
  MCINFO("net.p2p.msg", context << "Received NOTIFY_RESPONSE_CHAIN_ENTRY: m_block_ids.size()=" << count
                                << ", m_start_height=" << arg.start_height << ", m_total_height=" << arg.total_height
                                << ", expect height=" << context.m_expected_height);
  log_peer_state(context, "received chain");
  if (const std::optional<entry_refusal> refusal = chain_entry_unexpected(arg, context))
    return refuse_chain_entry(*this, context, *refusal);
  context.clear_request_time();
  m_chain_bytes_downloaded += count * sizeof(crypto::hash);
  if (const std::optional<entry_refusal> refusal = chain_entry_bounds_fault(arg, context))
    return refuse_chain_entry(*this, context, *refusal);
  if (!take_chain_entry_claims(*this, arg, context)) return -1;

  const std::uint64_t usable = m_core.prevalidate_block_hashes(arg.start_height, arg.m_block_ids, arg.m_block_weights);
  if (usable == 0 || usable + PREVALIDATION_SLACK <= count)
    return refuse_chain_entry(*this, context, {"Most blocks are invalid, dropping connection", 1});
  if (const std::optional<entry_refusal> refusal = collect_chain_entry_ids(m_core, m_block_queue, arg, context, usable))
    return refuse_chain_entry(*this, context, *refusal);
  context.m_last_response_height -= count - usable;

  if (!request_missing_objects(context, /*check_having_blocks=*/false, /*force_next_span=*/false)) {
    MCERROR("net.nd", context << "Failed to request missing objects, dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return 1;
  }
  if (arg.total_height > m_core.get_target_blockchain_height()) m_core.set_target_blockchain_height(arg.total_height);
  context.m_requested_count = 0;
  return 1;
}

int t_nodara_protocol_handler::handle_request_get_objects(int, NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                                          connection_context& context) {
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.nd", context << "Requested objects before handshake, dropping connection");
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return -1;
  }
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_GET_OBJECTS (" << arg.blocks.size() << " blocks)");
  if (arg.blocks.size() > MAX_OBJECT_REQUEST_BLOCKS) {
    MCERROR("net.nd", context << "Requested objects count is too big (" << arg.blocks.size()
                              << ") expected not more then " << MAX_OBJECT_REQUEST_BLOCKS);
    drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
    return -1;
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request_t rsp{};
  switch (m_core.handle_get_objects(arg, rsp)) {
    case objects_served::served:
      break;
    case objects_served::pruned_here:
      MCERROR("net.nd", context << "failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection");
      drop_connection_with_score(context, 0, /*flush_all_spans=*/false);
      return -1;
    case objects_served::store_failed:
      return unserved_for_own_store(context, "failed to handle request NOTIFY_REQUEST_GET_OBJECTS");
  }
  context.set_request_time(lattis::steady_now());
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" << rsp.blocks.size()
                                << ", rsp.m_current_blockchain_height=" << rsp.current_blockchain_height
                                << ", missed_ids.size()=" << rsp.missed_ids.size());
  post_notify<NOTIFY_RESPONSE_GET_OBJECTS>(rsp, context);
  return 1;
}

}  // namespace nodara
