// The node core's command-line options. The descriptors are shared: the
// network flags and the data directory are also read by the daemon's front
// end and the peer-to-peer side.
#pragma once

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/variables_map.hpp>
#include <cstdint>
#include <string>

#include "common/command_line.h"
#include "common/network_type.h"
#include "nodara_basic/difficulty.h"

namespace nodara {

extern const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir;
extern const command_line::arg_descriptor<bool> arg_test_drop_download;
extern const command_line::arg_descriptor<std::uint64_t> arg_test_drop_download_height;
extern const command_line::arg_descriptor<bool> arg_testnet_on;
extern const command_line::arg_descriptor<bool> arg_stagenet_on;
extern const command_line::arg_descriptor<bool> arg_regtest_on;
extern const command_line::arg_descriptor<bool> arg_keep_fakechain;
extern const command_line::arg_descriptor<difficulty_type> arg_fixed_difficulty;
extern const command_line::arg_descriptor<bool> arg_dns_checkpoints;
extern const command_line::arg_descriptor<std::uint64_t> arg_prep_blocks_threads;
extern const command_line::arg_descriptor<std::uint64_t> arg_fast_block_sync;
extern const command_line::arg_descriptor<std::uint64_t> arg_show_time_stats;
extern const command_line::arg_descriptor<std::uint64_t> arg_block_sync_size;
extern const command_line::arg_descriptor<std::string> arg_check_updates;
extern const command_line::arg_descriptor<bool> arg_wispen_blocks;
extern const command_line::arg_descriptor<int> arg_test_dbg_lock_sleep;
extern const command_line::arg_descriptor<bool> arg_offline;
extern const command_line::arg_descriptor<bool> arg_disable_dns_checkpoints;
extern const command_line::arg_descriptor<std::uint64_t> arg_block_download_max_size;
extern const command_line::arg_descriptor<bool> arg_sync_pruned_blocks;
extern const command_line::arg_descriptor<std::uint64_t> arg_max_txpool_weight;
extern const command_line::arg_descriptor<std::string> arg_block_notify;
extern const command_line::arg_descriptor<bool> arg_prune_blockchain;
extern const command_line::arg_descriptor<std::string> arg_reorg_notify;
extern const command_line::arg_descriptor<std::string> arg_block_rate_notify;
extern const command_line::arg_descriptor<bool> arg_keep_alt_blocks;

// Registers the core's own options above, in this order (the miner's and the
// database's follow them in the core's registration).
void register_core_options(boost::program_options::options_description& desc);

// The network the flags select; throws std::runtime_error "More than one
// network type argument was specified" when two or more are set.
network_type network_type_from_options(const boost::program_options::variables_map& vm);

}  // namespace nodara
