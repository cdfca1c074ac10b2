// The alternative chains a node knows: a list, or one chain in detail with
// its age, time span and the share of the network's hash rate that made it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "common/format_utils.h"
#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"

namespace daemonize {

namespace {

using chain_info = nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS::chain_info;

std::uint64_t start_height(const chain_info& chain) { return chain.height - chain.length + 1; }

// Blocks between the chain's first block and the main chain's top.
std::uint64_t depth(const chain_info& chain, std::uint64_t main_height) {
  return main_height + chain.length - chain.height - 2;
}

// "N blocks long, from height S (D deep), diff X": false after reporting a
// difficulty text that is no number.
bool describe(const chain_info& chain, std::uint64_t main_height, std::string& text) {
  nodara::difficulty_type difficulty;
  if (!read_wide_number(chain.wide_difficulty, difficulty)) {
    tools::fail_msg_writer() << "Unsuccessful -- the node's difficulty is not a number";
    return false;
  }
  text = std::to_string(chain.length) + " blocks long, from height " + std::to_string(start_height(chain)) + " (" +
         std::to_string(depth(chain, main_height)) + " deep), diff " + difficulty.str();
  return true;
}

// The chains sorted by height, those longer than `above` blocks and (when
// `last_blocks` is not 0) less than `last_blocks` deep, one line each.
void print_alt_chain_list(const std::vector<chain_info>& chains, std::uint64_t main_height, std::uint64_t above,
                          std::uint64_t last_blocks) {
  std::vector<chain_info> sorted = chains;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const chain_info& a, const chain_info& b) { return a.height < b.height; });
  std::vector<std::string> lines;
  for (const chain_info& chain : sorted) {
    if (chain.length <= above) continue;
    if (last_blocks != 0 && depth(chain, main_height) >= last_blocks) continue;
    std::string text;
    if (!describe(chain, main_height, text)) return;
    lines.push_back(text + ": " + chain.block_hash);
  }
  tools::msg_writer() << lines.size() << " alternate chains found:";
  for (const std::string& line : lines) tools::msg_writer() << line;
}

// The chain's description, its block hashes and its parent on the main
// chain; false after reporting a difficulty text that is no number.
bool print_alt_chain_blocks(const chain_info& chain, const std::string& tip, std::uint64_t main_height) {
  std::string text;
  if (!describe(chain, main_height, text)) return false;
  tools::success_msg_writer() << "Found alternate chain with tip " << tip;
  tools::msg_writer() << text << ":";
  for (const std::string& hash : chain.block_hashes) tools::msg_writer() << "  " << hash;
  tools::msg_writer() << "Chain parent on main chain: " << chain.main_chain_parent_block;
  return true;
}

// The chain's age, time span and share of the hash rate, from the headers of
// its blocks and its parent.
void print_alt_chain_timing(const chain_info& chain, const std::vector<nodara::block_header_response>& headers,
                            std::uint64_t now) {
  std::uint64_t t0 = UINT64_MAX;
  std::uint64_t t1 = 0;
  for (const nodara::block_header_response& header : headers) {
    t0 = std::min(t0, header.timestamp);
    t1 = std::max(t1, header.timestamp);
  }
  tools::msg_writer() << "Age: " << tools::get_human_readable_timespan(std::max(now, t1) - t0);
  if (chain.length < 2) return;
  tools::msg_writer() << "Time span: " << tools::get_human_readable_timespan(t1 - t0);
  if (headers.back().difficulty == 0) {
    tools::fail_msg_writer() << "Bad cmumulative difficulty reported by dameon";
    return;
  }
  // Blocks found per 120 s block time over the span, in percent; a span of 0
  // gives an infinite share, printed as such.
  const float share = static_cast<float>(chain.length * 12000) / static_cast<float>(t1 - t0);
  tools::msg_writer() << "Approximated " << share << "% of network hash rate";
}

}  // namespace

bool t_command_runner::alt_chain_info(const std::string& tip, std::uint64_t above, std::uint64_t last_blocks) {
  const std::string fail_msg = "Unsuccessful";
  nodara::COMMAND_RPC_GET_INFO::request info_req;
  nodara::COMMAND_RPC_GET_INFO::response info;
  if (!call_path<nodara::COMMAND_RPC_GET_INFO>(info_req, info, "/getinfo", &nodara::core_rpc_server::on_get_info,
                                               fail_msg))
    return true;

  // In-process, these two calls count as done when the handler says so,
  // whatever the status.
  nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS::request chains_req;
  nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS::response chains;
  if (m_is_rpc) {
    if (!m_rpc_client->json_rpc_request<nodara::COMMAND_RPC_GET_ALTERNATE_CHAINS>(chains_req, chains,
                                                                                  "get_alternate_chains", fail_msg))
      return true;
  } else {
    lattis::json_rpc::error error{};
    if (!m_rpc_server->on_get_alternate_chains(chains_req, chains, error, nullptr)) {
      tools::fail_msg_writer() << fail_message_with_status(fail_msg, chains.status);
      return true;
    }
  }

  if (tip.empty()) {
    print_alt_chain_list(chains.chains, info.height, above, last_blocks);
    return true;
  }

  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  const auto found = std::find_if(chains.chains.begin(), chains.chains.end(),
                                  [&](const chain_info& chain) { return chain.block_hash == tip; });
  if (found == chains.chains.end()) {
    tools::fail_msg_writer() << "Block hash " << tip << " is not the tip of any known alternate chain";
    return true;
  }
  const chain_info& chain = *found;
  if (!print_alt_chain_blocks(chain, tip, info.height)) return true;

  nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::request headers_req;
  nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH::response headers;
  headers_req.hashes = chain.block_hashes;
  headers_req.hashes.push_back(chain.main_chain_parent_block);
  headers_req.fill_pow_hash = false;
  if (m_is_rpc) {
    if (!m_rpc_client->json_rpc_request<nodara::COMMAND_RPC_GET_BLOCK_HEADER_BY_HASH>(
            headers_req, headers, "getblockheaderbyhash", fail_msg))
      return true;
  } else {
    lattis::json_rpc::error error{};
    if (!m_rpc_server->on_get_block_header_by_hash(headers_req, headers, error, nullptr)) {
      tools::fail_msg_writer() << fail_message_with_status(fail_msg, headers.status);
      return true;
    }
  }
  if (headers.block_headers.size() != chain.length + 1) {
    tools::fail_msg_writer() << "Failed to get block header info for alt chain";
    return true;
  }
  print_alt_chain_timing(chain, headers.block_headers, now);
  return true;
}

}  // namespace daemonize
