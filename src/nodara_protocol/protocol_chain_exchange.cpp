// The chain exchange: answering a peer's chain history with the block ids
// that follow the newest block both chains share, and taking in the peer's
// answer to ours, strictly, as the list of blocks still to download.
#include <unordered_set>

#include "misc_log_ex.h"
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

// Where have_block_unlocked found a block.
constexpr int FOUND_IN_MAIN_CHAIN = 0;
constexpr int FOUND_IN_ALT_CHAIN = 1;

}  // namespace

int t_nodara_protocol_handler::handle_request_chain(int, NOTIFY_REQUEST_CHAIN::request_t& arg,
                                                    connection_context& context) {
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_CHAIN (" << arg.block_ids.size() << " blocks");
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.nd", context << "Requested chain before handshake, dropping connection");
    drop_connection_with_score(context, 0, false);
    return -1;
  }
  context.m_syncs_from_us = true;
  NOTIFY_RESPONSE_CHAIN_ENTRY::request_t r{};
  if (!m_core.find_blockchain_supplement(arg.block_ids, !arg.prune, r)) {
    MCERROR("net.nd", context << "Failed to handle NOTIFY_REQUEST_CHAIN.");
    return 1;
  }
  if (r.m_block_ids.size() >= 2) {
    block b;
    if (!m_core.get_block_by_hash(r.m_block_ids[1], b)) {
      MCERROR("net.nd", context << "Failed to handle NOTIFY_REQUEST_CHAIN: first block not found");
      return 1;
    }
    r.first_block = block_to_blob(b);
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
                                << ", m_start_height=" << arg.start_height << ", m_total_height="
                                << arg.total_height << ", expect height=" << context.m_expected_height);
  log_peer_state(context, "received chain");
  if (!chain_entry_expected(arg, context)) return -1;
  if (!chain_entry_bounds_valid(arg, context)) return -1;
  if (!take_chain_entry_claims(arg, context)) return -1;

  const std::uint64_t usable = m_core.prevalidate_block_hashes(arg.start_height, arg.m_block_ids,
                                                               arg.m_block_weights);
  if (usable == 0 || usable + PREVALIDATION_SLACK <= count)
    return refuse_chain_entry(context, "Most blocks are invalid, dropping connection", 1);
  if (!collect_chain_entry_ids(arg, context, usable)) return -1;
  context.m_last_response_height -= count - usable;

  if (!request_missing_objects(context, false, false)) {
    MCERROR("net.nd", context << "Failed to request missing objects, dropping connection");
    drop_connection_with_score(context, 0, false);
    return 1;
  }
  if (arg.total_height > m_core.get_target_blockchain_height()) m_core.set_target_blockchain_height(arg.total_height);
  context.m_requested_count = 0;
  return 1;
}

int t_nodara_protocol_handler::refuse_chain_entry(connection_context& context, const std::string& reason,
                                                  unsigned score) {
  MCERROR("net.nd", context << reason);
  drop_connection_with_score(context, score, false);
  return -1;
}

// An entry must answer our chain request, overlapping by one block the
// height we asked from.
bool t_nodara_protocol_handler::chain_entry_expected(const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                     connection_context& context) {
  if (context.m_expected_response != NOTIFY_RESPONSE_CHAIN_ENTRY::ID) {
    refuse_chain_entry(context, "Got NOTIFY_RESPONSE_CHAIN_ENTRY out of the blue, dropping connection", 1);
    return false;
  }
  context.m_expected_response = 0;
  if (arg.start_height + 1 > context.m_expected_height) {
    refuse_chain_entry(context, "Got NOTIFY_RESPONSE_CHAIN_ENTRY past expected height, dropping connection", 1);
    return false;
  }
  context.clear_request_time();
  m_chain_bytes_downloaded += arg.m_block_ids.size() * sizeof(crypto::hash);
  return true;
}

// The entry's heights, ids and weights must fit one another and stay
// believable.
bool t_nodara_protocol_handler::chain_entry_bounds_valid(const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                         connection_context& context) {
  const std::size_t count = arg.m_block_ids.size();
  const char* fault = nullptr;
  if (count == 0)
    fault = "sent empty m_block_ids, dropping connection";
  else if (arg.total_height < count || arg.start_height > arg.total_height - count)
    fault = "sent invalid start/nblocks/height, dropping connection";
  else if (!arg.m_block_weights.empty() && arg.m_block_weights.size() != count)
    fault = "sent invalid block weight array, dropping connection";
  if (fault) {
    refuse_chain_entry(context, fault, 1);
    return false;
  }
  MCDEBUG("net.nd", context << "first block hash " << arg.m_block_ids.front() << ", last " << arg.m_block_ids.back());
  if (arg.total_height >= MAX_TOTAL_HEIGHT || count > MAX_CHAIN_ENTRY_IDS) {
    refuse_chain_entry(context,
                       "sent wrong NOTIFY_RESPONSE_CHAIN_ENTRY, with total_height=" +
                           std::to_string(arg.total_height) + " and block_ids=" + std::to_string(count),
                       0);
    return false;
  }
  return true;
}

// Records the chain the peer claims, charging it for claiming less than
// before; false when that charge dropped it.
bool t_nodara_protocol_handler::take_chain_entry_claims(const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                        connection_context& context) {
  if (arg.total_height < context.m_remote_blockchain_height) {
    MCINFO("net.nd", context << "Claims " << arg.total_height << ", claimed "
                             << context.m_remote_blockchain_height.load() << " before");
    hit_score(context, 1);
    if (context.m_score <= -2) return false;
  }
  context.m_remote_blockchain_height = arg.total_height;
  context.m_remote_cumulative_difficulty =
      announced_difficulty(arg.cumulative_difficulty, arg.cumulative_difficulty_top64);
  context.m_last_response_height = arg.start_height + arg.m_block_ids.size() - 1;
  return true;
}

// The usable ids become the blocks to download. The first must be known
// (or queued at its height); from the first unknown id on, every id must be
// unknown, and a known id on the main chain must sit at its height there.
bool t_nodara_protocol_handler::collect_chain_entry_ids(const NOTIFY_RESPONSE_CHAIN_ENTRY::request_t& arg,
                                                        connection_context& context, std::uint64_t usable) {
  const std::size_t count = arg.m_block_ids.size();
  context.m_expected_hashes_start = arg.start_height;
  context.m_expected_hashes.clear();
  context.m_needed_objects.clear();
  context.m_expected_hashes.reserve(count);
  context.m_needed_objects.reserve(count);
  auto weight_of = [&](std::size_t i) { return arg.m_block_weights.empty() ? 0 : arg.m_block_weights[i]; };

  std::unordered_set<crypto::hash> seen;
  const crypto::hash& first = arg.m_block_ids.front();
  seen.insert(first);
  bool only_new = false;
  if (!m_core.have_block_unlocked(first)) {
    // Downloaded but not yet added: the queue holds it at that height.
    if (m_block_queue.block_height_of(first) != arg.start_height) {
      refuse_chain_entry(context, "First block hash is unknown, dropping connection", 5);
      return false;
    }
    only_new = true;
  }
  context.m_needed_objects.emplace_back(first, weight_of(0));
  context.m_expected_hashes.push_back(first);

  for (std::size_t i = 1; i < usable; ++i) {
    const crypto::hash& id = arg.m_block_ids[i];
    if (!seen.insert(id).second) {
      refuse_chain_entry(context, "Duplicate blocks in chain entry response, dropping connection", 5);
      return false;
    }
    if (!chain_entry_id_in_place(context, id, arg.start_height + i, only_new)) return false;
    context.m_needed_objects.emplace_back(id, weight_of(i));
    context.m_expected_hashes.push_back(id);
  }
  return true;
}

// Whether one id after the first may stand at `height`; an unknown id sets
// `only_new`.
bool t_nodara_protocol_handler::chain_entry_id_in_place(connection_context& context, const crypto::hash& id,
                                                        std::uint64_t height, bool& only_new) {
  int where = -1;
  if (!m_core.have_block_unlocked(id, &where)) {
    only_new = true;
    return true;
  }
  const char* fault = nullptr;
  unsigned score = 5;
  if (where == FOUND_IN_MAIN_CHAIN) {
    if (only_new)
      fault = "Block is on the main chain, but we did not expect a known block, dropping connection";
    else if (m_core.get_block_id_by_height(height) != id)
      fault = "Block is on the main chain, but not at the expected height, dropping connection";
  } else if (where == FOUND_IN_ALT_CHAIN) {
    if (only_new) fault = "Block is on the main chain, but we did not expect a known block, dropping connection";
  } else {
    fault = "Block is invalid or known without known type, dropping connection";
    score = 1;
  }
  if (!fault) return true;
  refuse_chain_entry(context, fault, score);
  return false;
}

int t_nodara_protocol_handler::handle_request_get_objects(int, NOTIFY_REQUEST_GET_OBJECTS::request_t& arg,
                                                          connection_context& context) {
  if (context.m_state == connection_context::state_before_handshake) {
    MCERROR("net.nd", context << "Requested objects before handshake, dropping connection");
    drop_connection_with_score(context, 0, false);
    return -1;
  }
  MCINFO("net.p2p.msg", context << "Received NOTIFY_REQUEST_GET_OBJECTS (" << arg.blocks.size() << " blocks)");
  if (arg.blocks.size() > MAX_OBJECT_REQUEST_BLOCKS) {
    MCERROR("net.nd", context << "Requested objects count is too big (" << arg.blocks.size()
                              << ") expected not more then " << MAX_OBJECT_REQUEST_BLOCKS);
    drop_connection_with_score(context, 0, false);
    return -1;
  }
  NOTIFY_RESPONSE_GET_OBJECTS::request_t rsp{};
  if (!m_core.handle_get_objects(arg, rsp)) {
    MCERROR("net.nd", context << "failed to handle request NOTIFY_REQUEST_GET_OBJECTS, dropping connection");
    drop_connection_with_score(context, 0, false);
    return -1;
  }
  context.set_request_time(lattis::steady_now());
  MCINFO("net.p2p.msg", context << "-->>NOTIFY_RESPONSE_GET_OBJECTS: blocks.size()=" << rsp.blocks.size()
                                << ", rsp.m_current_blockchain_height=" << rsp.current_blockchain_height
                                << ", missed_ids.size()=" << rsp.missed_ids.size());
  post_notify<NOTIFY_RESPONSE_GET_OBJECTS>(rsp, context);
  return 1;
}

}  // namespace nodara
