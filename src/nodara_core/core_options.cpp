/*
 * Defines the core's command-line options as shared constants, registers them with the parser and
 * derives the network type from three of them. The descriptors carry name, help text and default,
 * and some add a range or depend on other options. They are registered first, then the command
 * line is parsed into a variables map, and only then can values be read through the same
 * descriptors. The data directory and the network type are worked out separately from the same
 * three flags, so a new network has to be added in both places.
 */
#include "nodara_core/core_options.h"

#include <boost/filesystem/path.hpp>
#include <limits>
#include <stdexcept>

#include "common/util.h"

namespace nodara {

// The three network flags are separate switches that exclude each other. The parser does not
// enforce this; network_type_from_options does.
const command_line::arg_descriptor<bool> arg_testnet_on = {
    "testnet", "Run on testnet. The wallet must be launched with --testnet flag.", false};
// Defined ahead of arg_data_dir, which takes the address of this flag and its two neighbours.
const command_line::arg_descriptor<bool> arg_stagenet_on = {
    "stagenet", "Run on stagenet. The wallet must be launched with --stagenet flag.", false};
const command_line::arg_descriptor<bool> arg_regtest_on = {"regtest", "Run in a regression testing mode.", false};

// Each network keeps its data in a folder of its own below the one given,
// also when the folder was given explicitly.
const command_line::arg_descriptor<std::string, false, true, 3> arg_data_dir = {
    "data-dir",
    "Specify data directory",
    tools::get_default_data_dir(),
    {{&arg_testnet_on, &arg_stagenet_on, &arg_regtest_on}},
    [](std::array<bool, 3> networks, bool, std::string value) {
      // The indexes follow the order of the flags listed just above, so the two must change
      // together. The first flag set wins: "/data" with --stagenet gives "/data/stagenet", and
      // with no flag the path stays "/data".
      if (networks[0]) return (boost::filesystem::path(value) / "testnet").string();
      if (networks[1]) return (boost::filesystem::path(value) / "stagenet").string();
      // Regtest shares the name "fake" with the folder that core::init appends for fake chains
      // started through test options.
      if (networks[2]) return (boost::filesystem::path(value) / "fake").string();
      return value;
    }};
const command_line::arg_descriptor<bool> arg_test_drop_download = {
    "test-drop-download", "For net tests: in download, discard ALL blocks instead checking/saving them (very fast)", false};
// The default of 0 means no height limit: core::below_drop_download_height then answers true at
// every height.
const command_line::arg_descriptor<std::uint64_t> arg_test_drop_download_height = {
    "test-drop-download-height", "Like test-drop-download but discards only after around certain height", 0};
// Without this switch core::init removes the fake chain's data file on each start, before it opens
// the store.
const command_line::arg_descriptor<bool> arg_keep_fakechain = {
    "keep-fakechain", "Don't delete any existing database when in fakechain mode.", false};
const command_line::arg_descriptor<difficulty_type> arg_fixed_difficulty = {
    "fixed-difficulty", "Fixed difficulty used for testing.", 0};
// Read twice during the start: it sets enforcement in the chain object and also decides whether
// the first checkpoint load may ask DNS.
const command_line::arg_descriptor<bool> arg_dns_checkpoints = {
    "enforce-dns-checkpointing", "checkpoints from DNS server will be enforced", false};
const command_line::arg_descriptor<std::uint64_t> arg_prep_blocks_threads = {
    "prep-blocks-threads", "Max number of threads to use when preparing block hashes in groups.", 4};
// A number used as a switch: the core only compares it with zero, so 1 and 5 both turn it on.
const command_line::arg_descriptor<std::uint64_t> arg_fast_block_sync = {
    "fast-block-sync", "Sync up most of the way by using embedded, known block hashes.", 1};
const command_line::arg_descriptor<std::uint64_t> arg_show_time_stats = {
    "show-time-stats", "Show time-stats when processing blocks/txs and disk synchronization.", 0};
// The core compares this with its limit of 2048 when it applies the sync options, and logs an
// error above that; the descriptor itself sets no range.
const command_line::arg_descriptor<std::uint64_t> arg_block_sync_size = {
    "block-sync-size", "How many blocks to sync at once during chain synchronization (0 = adaptive).", 0};
// Free text to the parser. The core checks the word during its start and refuses to start on one
// it does not know.
const command_line::arg_descriptor<std::string> arg_check_updates = {
    "check-updates", "Check for new versions of kavrel: [disabled|notify|download|update]", "notify"};
const command_line::arg_descriptor<bool> arg_wispen_blocks = {
    "wispen-blocks", "Relay blocks as wispen blocks (obsolete, now default)", true};
// The range starts at 0 because the core casts the value to unsigned: a -1 let through would
// become a delay of 4294967295 with a 32-bit unsigned.
const command_line::arg_descriptor<int> arg_test_dbg_lock_sleep = {
    "test-dbg-lock-sleep",
    "Sleep time in ms, defaults to 0 (off), used to debug before/after locking mutex. Values 100 to 1000 are good "
    "for tests.",
    0, false, {0, std::numeric_limits<int>::max()}};
// Passed by the core both to the chain object and to the update checker.
const command_line::arg_descriptor<bool> arg_offline = {"offline", "Do not listen for peers, nor connect to any", false};
const command_line::arg_descriptor<bool> arg_disable_dns_checkpoints = {
    "disable-dns-checkpoints", "Do not retrieve checkpoints from DNS", false};
const command_line::arg_descriptor<std::uint64_t> arg_block_download_max_size = {
    "block-download-max-size", "Set maximum size of block download queue in bytes (0 for default)", 0};
const command_line::arg_descriptor<bool> arg_sync_pruned_blocks = {
    "sync-pruned-blocks", "Allow syncing from nodes with only pruned blocks", false};
// Held as 64 bits here and copied into a std::size_t when the core starts.
const command_line::arg_descriptor<std::uint64_t> arg_max_txpool_weight = {
    "max-txpool-weight", "Set maximum txpool weight in bytes.", 648000000};
// The core tests whether this was given at all and sets up no program when it is left at its
// default. The same goes for the other two notify options.
const command_line::arg_descriptor<std::string> arg_block_notify = {
    "block-notify", "Run a program for each new block, '%s' will be replaced by the block hash", ""};
// Can be given on later starts too: a store that is already pruned then has its pruning updated
// instead of being pruned from scratch.
const command_line::arg_descriptor<bool> arg_prune_blockchain = {"prune-blockchain", "Prune blockchain", false};
const command_line::arg_descriptor<std::string> arg_reorg_notify = {
    "reorg-notify",
    "Run a program for each reorg, '%s' will be replaced by the split height, '%h' will be replaced by the new "
    "blockchain height, '%n' will be replaced by the number of new blocks in the new chain, and '%d' will be "
    "replaced by the number of blocks discarded from the old chain",
    ""};
const command_line::arg_descriptor<std::string> arg_block_rate_notify = {
    "block-rate-notify",
    "Run a program when the block rate undergoes large fluctuations. This might be a sign of large amounts of hash "
    "rate going on and off the Kavrel network, and thus be of potential interest in predicting attacks. %t will be "
    "replaced by the number of minutes for the observation window, %b by the number of blocks observed within that "
    "window, and %e by the number of blocks that was expected in that window. It is suggested that this "
    "notification is used to automatically increase the number of confirmations required before a payment is acted "
    "upon.",
    ""};
// Off by default, so alternative blocks are dropped from a writable store at each start.
const command_line::arg_descriptor<bool> arg_keep_alt_blocks = {"keep-alt-blocks",
                                                                "Keep alternative blocks on restart", false};

// An option has to be added here as well as defined above, because the parser rejects names it was
// not told about and its value could not be read.
void register_core_options(boost::program_options::options_description& desc) {
  command_line::add_arg(desc, arg_data_dir);
  command_line::add_arg(desc, arg_test_drop_download);
  command_line::add_arg(desc, arg_test_drop_download_height);
  command_line::add_arg(desc, arg_testnet_on);
  command_line::add_arg(desc, arg_stagenet_on);
  command_line::add_arg(desc, arg_regtest_on);
  command_line::add_arg(desc, arg_keep_fakechain);
  command_line::add_arg(desc, arg_fixed_difficulty);
  command_line::add_arg(desc, arg_dns_checkpoints);
  command_line::add_arg(desc, arg_prep_blocks_threads);
  command_line::add_arg(desc, arg_fast_block_sync);
  command_line::add_arg(desc, arg_show_time_stats);
  command_line::add_arg(desc, arg_block_sync_size);
  command_line::add_arg(desc, arg_check_updates);
  command_line::add_arg(desc, arg_wispen_blocks);
  command_line::add_arg(desc, arg_test_dbg_lock_sleep);
  command_line::add_arg(desc, arg_offline);
  command_line::add_arg(desc, arg_disable_dns_checkpoints);
  command_line::add_arg(desc, arg_block_download_max_size);
  command_line::add_arg(desc, arg_sync_pruned_blocks);
  command_line::add_arg(desc, arg_max_txpool_weight);
  command_line::add_arg(desc, arg_block_notify);
  command_line::add_arg(desc, arg_prune_blockchain);
  command_line::add_arg(desc, arg_reorg_notify);
  command_line::add_arg(desc, arg_block_rate_notify);
  command_line::add_arg(desc, arg_keep_alt_blocks);
}

// Needs a map parsed with the options registered above. With no flag set the answer is MAINNET, so
// the main network is what a plain start uses.
network_type network_type_from_options(const boost::program_options::variables_map& vm) {
  const bool testnet = command_line::get_arg(vm, arg_testnet_on);
  const bool stagenet = command_line::get_arg(vm, arg_stagenet_on);
  const bool regtest = command_line::get_arg(vm, arg_regtest_on);
  // Counts the flags that are set: --testnet with --regtest gives 1 + 0 + 1 = 2 and throws. Past
  // this line at most one is true, so the order of the tests below does not matter.
  if (int(testnet) + int(stagenet) + int(regtest) > 1)
    throw std::runtime_error("More than one network type argument was specified");
  if (testnet) return TESTNET;
  if (stagenet) return STAGENET;
  if (regtest) return FAKECHAIN;
  return MAINNET;
}

}  // namespace nodara
