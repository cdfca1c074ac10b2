#include "daemon/command_parser_executor.h"

#include <boost/lexical_cast.hpp>
#include <cstring>
#include <iostream>
#include <limits>

#include "common/scoped_message_writer.h"
#include "daemon/command_parser_text.h"
#include "nodara_basic/nodara_basic_impl.h"

namespace daemonize {

namespace {

using namespace console_words;

bool read_hash(const std::string& word, crypto::hash& hash) { return ::parse_hash256(word, hash); }

}  // namespace

std::string mask_console_secrets(const std::string& line) {
  // The password is the third argument word, given with three or four of them.
  const std::vector<std::string> words = [&] {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= line.size()) {
      const std::size_t blank = line.find(' ', start);
      out.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
      if (blank == std::string::npos) break;
      start = line.find_first_not_of(' ', blank);
      if (start == std::string::npos) break;
    }
    return out;
  }();
  if (words.empty() || words[0] != "set_bootstrap_daemon" || (words.size() != 4 && words.size() != 5)) return line;
  if (words[3] == ASK_PASSWORD_WORD) return line;
  std::string masked;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) masked += ' ';
    masked += i == 3 ? std::string("******") : words[i];
  }
  return masked;
}

t_command_parser_executor::t_command_parser_executor(std::uint32_t ip, std::uint16_t port,
                                                     const std::optional<tools::login>& login,
                                                     const lattis::net_utils::ssl_options_t& ssl_options,
                                                     bool is_rpc, nodara::core_rpc_server* rpc_server)
    : m_runner(ip, port, login, ssl_options, is_rpc, rpc_server) {}

#define KAVREL_NO_WORDS_COMMAND(operation, runner_operation) \
  bool t_command_parser_executor::operation(const words& args) { \
    if (!args.empty()) {                                          \
      no_parameters();                                            \
      return true;                                                \
    }                                                             \
    return m_runner.runner_operation();                           \
  }

KAVREL_NO_WORDS_COMMAND(print_peer_list_stats, print_peer_list_stats)
KAVREL_NO_WORDS_COMMAND(save_blockchain, save_blockchain)
KAVREL_NO_WORDS_COMMAND(show_hash_rate, show_hash_rate)
KAVREL_NO_WORDS_COMMAND(hide_hash_rate, hide_hash_rate)
KAVREL_NO_WORDS_COMMAND(show_difficulty, show_difficulty)
KAVREL_NO_WORDS_COMMAND(show_status, show_status)
KAVREL_NO_WORDS_COMMAND(print_connections, print_connections)
KAVREL_NO_WORDS_COMMAND(print_net_stats, print_net_stats)
KAVREL_NO_WORDS_COMMAND(print_height, print_height)
KAVREL_NO_WORDS_COMMAND(print_transaction_pool_long, print_transaction_pool_long)
KAVREL_NO_WORDS_COMMAND(print_transaction_pool_short, print_transaction_pool_short)
KAVREL_NO_WORDS_COMMAND(print_transaction_pool_stats, print_transaction_pool_stats)
KAVREL_NO_WORDS_COMMAND(stop_mining, stop_mining)
KAVREL_NO_WORDS_COMMAND(stop_daemon, stop_daemon)
KAVREL_NO_WORDS_COMMAND(print_status, print_status)
KAVREL_NO_WORDS_COMMAND(print_bans, print_bans)
KAVREL_NO_WORDS_COMMAND(sync_info, sync_info)
KAVREL_NO_WORDS_COMMAND(rpc_payments, rpc_payments)

#undef KAVREL_NO_WORDS_COMMAND

bool t_command_parser_executor::mining_status(const words&) { return m_runner.mining_status(); }
bool t_command_parser_executor::version(const words&) { return m_runner.version(); }
bool t_command_parser_executor::check_blockchain_pruning(const words&) {
  return m_runner.check_blockchain_pruning();
}

bool t_command_parser_executor::print_blockchain_info(const words& args) {
  if (args.empty()) {
    at_least_one();
    return true;
  }
  if (args[0][0] == '-') {
    std::int64_t back = 0;
    if (!read_signed64(args[0], back)) {
      syntax("Wrong number of blocks.");
      return true;
    }
    // -N counts back from the top: start -N (as the runner reads it), end N.
    const std::uint64_t start = static_cast<std::uint64_t>(back);
    return m_runner.print_blockchain_info(start, 0 - start);
  }
  std::uint64_t start = 0;
  if (!read_strict64(args[0], start)) {
    syntax("Wrong starter block index parameter.");
    return true;
  }
  std::uint64_t end = 0;
  if (args.size() >= 2 && !read_strict64(args[1], end)) {
    syntax("Wrong end block index parameter.");
    return true;
  }
  return m_runner.print_blockchain_info(start, end);
}

bool t_command_parser_executor::print_block(const words& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "+hex") {
      unexpected(args[i]);
      return true;
    }
  }
  if (args.empty()) {
    at_least_one();
    return true;
  }
  const bool include_hex = args.size() > 1;
  try {
    return m_runner.print_block_by_height(read_lexical(args[0]), include_hex);
  } catch (const boost::bad_lexical_cast&) {
    crypto::hash hash{};
    if (read_hash(args[0], hash)) return m_runner.print_block_by_hash(hash, include_hex);
  }
  return true;
}

bool t_command_parser_executor::print_transaction(const words& args) {
  bool include_metadata = false;
  bool include_hex = false;
  bool include_json = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "+meta") {
      include_metadata = true;
    } else if (args[i] == "+hex") {
      include_hex = true;
    } else if (args[i] == "+json") {
      include_json = true;
    } else {
      unexpected(args[i]);
      return true;
    }
  }
  if (args.empty()) {
    at_least_one();
    return true;
  }
  crypto::hash hash{};
  if (read_hash(args[0], hash)) m_runner.print_transaction(hash, include_metadata, include_hex, include_json);
  return true;
}

bool t_command_parser_executor::is_key_image_spent(const words& args) {
  if (args.empty()) {
    at_least_one();
    return true;
  }
  crypto::hash hash{};
  if (read_hash(args[0], hash)) {
    crypto::key_image key_image{};
    static_assert(sizeof(key_image) == sizeof(hash), "a key image is read as 32 bytes");
    std::memcpy(&key_image, &hash, sizeof(hash));
    m_runner.is_key_image_spent(key_image);
  }
  return true;
}

bool t_command_parser_executor::set_log_level(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.empty()) return m_runner.set_log_categories("+");
  std::uint64_t level = 0;
  if (!read_strict(args[0], std::numeric_limits<std::uint16_t>::max(), level)) {
    return m_runner.set_log_categories(args[0]);
  }
  if (level >= 5) {
    syntax("Wrong number range, use: set_log <log_level_number_0-4>.");
    return true;
  }
  return m_runner.set_log_level(static_cast<std::int8_t>(level));
}

bool t_command_parser_executor::print_coinbase_tx_sum(const words& args) {
  if (args.empty()) {
    at_least_one();
    return true;
  }
  std::uint64_t height = 0;
  if (!read_strict64(args[0], height)) {
    syntax("Wrong starter block height parameter.");
    return true;
  }
  std::uint64_t count = 0;
  if (args.size() > 1 && !read_strict64(args[1], count)) {
    say("wrong count parameter");
    return true;
  }
  return m_runner.print_coinbase_tx_sum(height, count);
}

bool t_command_parser_executor::output_histogram(const words& args) {
  std::vector<std::uint64_t> amounts;
  std::uint64_t min_count = 3;
  std::uint64_t max_count = 0;
  std::size_t counts_given = 0;
  for (const auto& word : args) {
    if (!word.empty() && word[0] == '@') {
      amounts.push_back(read_lexical(word.substr(1)));
    } else if (counts_given == 0) {
      min_count = read_lexical(word);
      ++counts_given;
    } else if (counts_given == 1) {
      max_count = read_lexical(word);
      ++counts_given;
    } else {
      syntax("More than two non-amount parameters.");
      return true;
    }
  }
  return m_runner.output_histogram(amounts, min_count, max_count);
}

bool t_command_parser_executor::alt_chain_info(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.empty() || args[0].empty()) return m_runner.alt_chain_info("", 0, 0);
  std::uint64_t n = 0;
  if (args[0][0] == '-') {
    if (!read_strict64(args[0].substr(1), n)) {
      syntax("Invalid last_blocks parameter.");
      return true;
    }
    return m_runner.alt_chain_info("", 0, n);
  }
  if (args[0][0] == '>') {
    if (!read_strict64(args[0].substr(1), n)) {
      syntax("Invalid above parameter.");
      return true;
    }
    return m_runner.alt_chain_info("", n, 0);
  }
  return m_runner.alt_chain_info(args[0], 0, 0);
}

bool t_command_parser_executor::print_blockchain_dynamic_stats(const words& args) {
  if (args.size() != 1) {
    one_parameter();
    return true;
  }
  std::uint64_t nblocks = 0;
  if (!read_strict64(args[0], nblocks) || nblocks == 0) {
    syntax("Wrong number of blocks.");
    return true;
  }
  return m_runner.print_blockchain_dynamic_stats(nblocks);
}

bool t_command_parser_executor::hard_fork_info(const words& args) {
  if (args.empty()) return m_runner.hard_fork_info(0);
  if (args.size() > 1) {
    too_many();
    return true;
  }
  std::int32_t version = 0;
  if (!read_leading32(args[0], version)) {
    syntax("Failed to parse version number.");
    return true;
  }
  if (version < 0 || version > 255) {
    syntax("Unknown version number. Must be between 0 and 255.");
    return true;
  }
  return m_runner.hard_fork_info(static_cast<std::uint8_t>(version));
}

bool t_command_parser_executor::flush_txpool(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.empty()) return m_runner.flush_txpool("");
  crypto::hash txid{};
  if (!read_hash(args[0], txid)) {
    syntax("Failed to parse tx id.");
    return true;
  }
  return m_runner.flush_txpool(args[0]);
}

bool t_command_parser_executor::relay_tx(const words& args) {
  if (args.size() != 1) {
    one_parameter();
    return true;
  }
  crypto::hash txid{};
  if (!read_hash(args[0], txid)) {
    syntax("Failed to parse tx id.");
    return true;
  }
  return m_runner.relay_tx(args[0]);
}

bool t_command_parser_executor::pop_blocks(const words& args) {
  if (args.size() != 1) {
    one_parameter();
    return true;
  }
  std::uint64_t nblocks = 0;
  try {
    if (!args[0].empty() && args[0][0] == '-') throw boost::bad_lexical_cast();
    nblocks = read_lexical(args[0]);
  } catch (const boost::bad_lexical_cast&) {
    syntax("Number of blocks must be a number greater than 0.");
    return true;
  }
  if (nblocks == 0) {
    syntax("Number of blocks must be greater than 0.");
    return true;
  }
  return m_runner.pop_blocks(nblocks);
}

bool t_command_parser_executor::prune_blockchain(const words& args) {
  if (args.size() > 1) {
    too_many();
    return true;
  }
  if (args.size() == 1 && args[0] == "confirm") return m_runner.prune_blockchain();
  say("Warning: pruning from within kavreld will not shrink the database file size.");
  say("Instead, parts of the file will be marked as free, so the file will not grow");
  say("until that newly free space is used up. If you want a smaller file size now,");
  say("exit kavreld and run kavrel-blockchain-prune (you will temporarily need more");
  say("disk space for the database conversion though). If you are OK with the database");
  say("file keeping the same size, re-run this command with the \"confirm\" parameter.");
  return true;
}

bool t_command_parser_executor::update(const words& args) {
  if (args.size() != 1) {
    one_parameter();
    return true;
  }
  return m_runner.update(args[0]);
}

bool t_command_parser_executor::flush_cache(const words& args) {
  std::string refused;
  bool all_bad_blocks = !args.empty();
  for (const auto& word : args) {
    if (word != "bad-blocks") {
      refused = word;
      all_bad_blocks = false;
      break;
    }
  }
  if (all_bad_blocks) return m_runner.flush_cache(true);
  say("Invalid cache type: " + refused);
  say("Cache types: bad-blocks");
  return true;
}

}  // namespace daemonize
