// The transaction pool: its listings, its statistics with the age histogram,
// and relaying one of its transactions.
#include <cstdint>
#include <string>
#include <vector>

#include "clock_seam.h"
#include "daemon/command_output_format.h"
#include "daemon/rpc_command_executor_calls.h"

namespace daemonize {

namespace {

// Lists each key image with the transactions that use it. The caller passes a list that is not
// empty, and sets `no_transactions` when the pool reply held images but no transactions.
void print_pool_key_images(const std::vector<nodara::spent_key_image_entry>& images, bool no_transactions) {
  tools::msg_writer() << "";
  tools::msg_writer() << "Spent key images: ";
  for (const nodara::spent_key_image_entry& image : images) {
    tools::msg_writer() << "key image: " << image.id_hash;
    // An image without transactions is warned about and skipped; the images after it are still
    // listed.
    if (image.txs_hashes.empty()) {
      tools::msg_writer() << "  WARNING: spent key image has no txs associated";
      continue;
    }
    // The note comes before the hashes it counts: an image with 3 hashes prints the note with 3
    // and then three "tx" lines, an image with 1 hash prints its "tx" line alone.
    if (image.txs_hashes.size() > 1)
      tools::msg_writer() << "  NOTE: key image for multiple txs: " << image.txs_hashes.size();
    for (const std::string& hash : image.txs_hashes) tools::msg_writer() << "  tx: " << hash;
  }
  if (no_transactions) tools::msg_writer() << "WARNING: Inconsistent pool state - no transactions";
}

}  // namespace

// Calls the pool empty only when transactions and key images are both missing. If just one of the
// two lists is filled, it is printed together with a warning that the pool state is inconsistent.
bool t_command_runner::print_transaction_pool_long() {
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response res;
  if (!fetch_pool(res)) return true;
  if (res.transactions.empty() && res.spent_key_images.empty()) {
    tools::msg_writer() << "Pool is empty" << std::endl;
    return true;
  }
  // The clock is read once, so that all transactions are described relative to the same moment.
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  if (!res.transactions.empty()) {
    tools::msg_writer() << "Transactions: ";
    for (const nodara::tx_info& tx : res.transactions) tools::msg_writer() << format_pool_tx(tx, true, now);
    if (res.spent_key_images.empty())
      tools::msg_writer() << "WARNING: Inconsistent pool state - no spent key images";
  }
  // With 0 transactions and 2 images the block above is skipped and this call prints both images,
  // then the closing warning; with 3 transactions and 0 images it is not reached.
  if (!res.spent_key_images.empty()) print_pool_key_images(res.spent_key_images, res.transactions.empty());
  return true;
}

// Looks at the transactions alone: a reply with key images but no transactions prints "Pool is
// empty" here, while the long listing shows the images and a warning.
bool t_command_runner::print_transaction_pool_short() {
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL::response res;
  if (!fetch_pool(res)) return true;
  if (res.transactions.empty()) {
    tools::msg_writer() << "Pool is empty" << std::endl;
    return true;
  }
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  for (const nodara::tx_info& tx : res.transactions) tools::msg_writer() << format_pool_tx(tx, false, now);
  return true;
}

// Needs two replies, the pool statistics and the node's general info, and prints nothing of the
// report until both have arrived. Either failure ends the command with the same message text.
bool t_command_runner::print_transaction_pool_stats() {
  const std::string fail_msg = "Problem fetching transaction pool stats";
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::request req;
  nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS::response res;
  if (!call_path<nodara::COMMAND_RPC_GET_TRANSACTION_POOL_STATS>(
          req, res, "/get_transaction_pool_stats", &nodara::core_rpc_server::on_get_transaction_pool_stats, fail_msg))
    return true;
  // The general info is fetched for one value only, the block weight limit that format_pool_stats
  // takes beside the statistics.
  nodara::COMMAND_RPC_GET_INFO::request info_req;
  nodara::COMMAND_RPC_GET_INFO::response info;
  if (!call_path<nodara::COMMAND_RPC_GET_INFO>(info_req, info, "/getinfo", &nodara::core_rpc_server::on_get_info,
                                               fail_msg))
    return true;
  const nodara::txpool_stats stats = pool_stats_values(res.pool_stats);
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  tools::msg_writer() << format_pool_stats(stats, info.block_weight_limit, now);
  // The histogram needs at least two transactions and at least one bucket; with a single
  // transaction only the summary is printed.
  if (stats.txs_total > 1 && !stats.histo.empty()) {
    // The loop below reads ages[i] for each bucket without a check, so this vector must hold at
    // least as many entries as the histogram.
    const std::vector<std::uint64_t> ages =
        histogram_bucket_ages(stats.histo.size(), stats.histo_98pc, stats.oldest, now);
    tools::msg_writer() << "   Age      Txes       Bytes";
    for (std::size_t i = 0; i < stats.histo.size(); ++i)
      tools::msg_writer() << format_histogram_row(ages[i], stats.histo[i].txs, stats.histo[i].bytes);
  }
  tools::msg_writer();
  return true;
}

bool t_command_runner::relay_tx(const std::string& txid) {
  nodara::COMMAND_RPC_RELAY_TX::request req;
  nodara::COMMAND_RPC_RELAY_TX::response res;
  req.txids.push_back(txid);
  if (call_method<nodara::COMMAND_RPC_RELAY_TX>(req, res, "relay_tx", &nodara::core_rpc_server::on_relay_tx,
                                                "Unsuccessful"))
    tools::success_msg_writer() << "Transaction successfully relayed";
  return true;
}

}  // namespace daemonize
