#include "daemon/command_server.h"

#include <iostream>
#include <sstream>
#include <utility>

#include "daemon/console_line_editor.h"
#include "daemon/executor.h"

namespace daemonize {

namespace {

using parser_operation = bool (t_command_parser_executor::*)(const std::vector<std::string>&);

// One console command: its name, the parser operation it calls, and its
// texts. An empty description means the command shows its bare name as
// usage and the usage text given here as description.
struct command_entry {
  const char* name;
  parser_operation operation;
  const char* usage;
  const char* description;
};

using P = t_command_parser_executor;

// In registration order; help and apropos are answered by the server itself.
const command_entry COMMANDS[] = {
    {"print_height", &P::print_height, "Print the local blockchain height.", ""},
    {"print_pl", &P::print_peer_list, "print_pl [white] [gray] [pruned] [publicrpc] [<limit>]",
     "Print the current peer list."},
    {"print_pl_stats", &P::print_peer_list_stats, "Print the peer list statistics.", ""},
    {"print_cn", &P::print_connections, "Print the current connections.", ""},
    {"print_net_stats", &P::print_net_stats, "Print network statistics.", ""},
    {"print_bc", &P::print_blockchain_info, "print_bc <begin_height> [<end_height>]",
     "Print the blockchain info in a given blocks range."},
    {"print_block", &P::print_block, "print_block <block_hash> | <block_height>", "Print a given block."},
    {"print_tx", &P::print_transaction, "print_tx <transaction_hash> [+hex] [+json]", "Print a given transaction."},
    {"is_key_image_spent", &P::is_key_image_spent, "is_key_image_spent <key_image>",
     "Print whether a given key image is in the spent key images set."},
    {"start_mining", &P::start_mining,
     "start_mining <addr> [<threads>|auto] [do_background_mining] [ignore_battery]",
     "Start mining for specified address. Defaults to 1 thread and no background mining. Use \"auto\" to "
     "autodetect optimal number of threads."},
    {"stop_mining", &P::stop_mining, "Stop mining.", ""},
    {"mining_status", &P::mining_status, "Show current mining status.", ""},
    {"print_pool", &P::print_transaction_pool_long, "Print the transaction pool using a long format.", ""},
    {"print_pool_sh", &P::print_transaction_pool_short, "Print transaction pool using a short format.", ""},
    {"print_pool_stats", &P::print_transaction_pool_stats, "Print the transaction pool's statistics.", ""},
    {"show_hr", &P::show_hash_rate, "Start showing the current hash rate.", ""},
    {"hide_hr", &P::hide_hash_rate, "Stop showing the hash rate.", ""},
    {"save", &P::save_blockchain, "Save the blockchain.", ""},
    {"set_log", &P::set_log_level, "set_log <level>|<{+,-,}categories>",
     "Change the current log level/categories where <level> is a number 0-4."},
    {"diff", &P::show_difficulty, "Show the current difficulty.", ""},
    {"status", &P::show_status, "Show the current status.", ""},
    {"stop_daemon", &P::stop_daemon, "Stop the daemon.", ""},
    {"exit", &P::stop_daemon, "Stop the daemon.", ""},
    {"print_status", &P::print_status, "Print the current daemon status.", ""},
    {"limit", &P::set_limit, "limit [<kB/s>]", "Get or set the download and upload limit."},
    {"limit_up", &P::set_limit_up, "limit_up [<kB/s>]", "Get or set the upload limit."},
    {"limit_down", &P::set_limit_down, "limit_down [<kB/s>]", "Get or set the download limit."},
    {"out_peers", &P::out_peers, "out_peers <max_number>", "Set the <max_number> of out peers."},
    {"in_peers", &P::in_peers, "in_peers <max_number>", "Set the <max_number> of in peers."},
    {"hard_fork_info", &P::hard_fork_info, "hard_fork_info <version>",
     "Print the hard fork voting information. If given a version, prints whether is this version enabled."},
    {"bans", &P::print_bans, "Show the currently banned IPs.", ""},
    {"ban", &P::ban, "ban [<IP>|@<filename>] [<seconds>]",
     "Ban a given <IP> or list of IPs from a file for a given amount of <seconds>."},
    {"unban", &P::unban, "unban <address>", "Unban a given <IP>."},
    {"banned", &P::banned, "banned <address>", "Check whether an <address> is banned."},
    {"flush_txpool", &P::flush_txpool, "flush_txpool [<txid>]",
     "Flush a transaction from the tx pool by its <txid>, or the whole tx pool."},
    {"output_histogram", &P::output_histogram, "output_histogram [@<amount>] <min_count> [<max_count>]",
     "Print the output histogram of outputs."},
    {"print_coinbase_tx_sum", &P::print_coinbase_tx_sum, "print_coinbase_tx_sum <start_height> [<block_count>]",
     "Print the sum of coinbase transactions."},
    {"alt_chain_info", &P::alt_chain_info, "alt_chain_info [blockhash]",
     "Print the information about alternative chains."},
    {"bc_dyn_stats", &P::print_blockchain_dynamic_stats, "bc_dyn_stats <last_block_count>",
     "Print the information about current blockchain dynamic state."},
    {"update", &P::update, "update (check|download)",
     "Check if an update is available, optionally downloads it if there is. Updating is not yet implemented."},
    {"relay_tx", &P::relay_tx, "relay_tx <txid>", "Relay a given transaction by its <txid>."},
    {"sync_info", &P::sync_info, "Print information about the blockchain sync state.", ""},
    {"pop_blocks", &P::pop_blocks, "pop_blocks <nblocks>", "Remove blocks from end of blockchain"},
    {"rpc_payments", &P::rpc_payments, "Print information about RPC payments.", ""},
    {"version", &P::version, "Print version information.", ""},
    {"prune_blockchain", &P::prune_blockchain, "prune_blockchain [confirm]", "Prune the blockchain."},
    {"check_blockchain_pruning", &P::check_blockchain_pruning, "Check the blockchain pruning.", ""},
    {"set_bootstrap_daemon", &P::set_bootstrap_daemon,
     "set_bootstrap_daemon (auto | none | host[:port] [username] [password]) [proxy_ip:proxy_port]",
     "URL of a 'bootstrap' remote daemon that the connected wallets can use while this daemon is still not "
     "fully synced.\nUse 'auto' to enable automatic public nodes discovering and bootstrap daemon switching\n"
     "A password of \"-\" is asked for instead of given (so \"-\" itself cannot be given as a word)."},
    {"flush_cache", &P::flush_cache, "flush_cache [bad-txs] [bad-blocks]", "Flush the specified cache(s)."},
};

// Every line of `text` indented by two blanks.
std::string indented(const std::string& text) {
  std::string out = "  ";
  for (const char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

constexpr const char* CONSOLE_USAGE_HINT = "Use \"help\" to list all commands and their usage\n";

}  // namespace

t_command_server::t_command_server(std::uint32_t ip, std::uint16_t port, const std::optional<tools::login>& login,
                                   const lattis::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                                   nodara::core_rpc_server* rpc_server, std::unique_ptr<lattis::line_editor> editor,
                                   int input_fd)
    : m_parser(ip, port, login, ssl_options, is_rpc, rpc_server),
      m_binder(editor ? std::move(editor) : make_terminal_line_editor(), input_fd),
      m_is_rpc(is_rpc) {
  register_commands();
  m_binder.set_line_masker(mask_console_secrets);
}

void t_command_server::register_commands() {
  m_binder.add_command(
      "help", [this](const std::vector<std::string>& args) { return help(args); }, "help [<command>]",
      "Show the help section or the documentation about a <command>.");
  m_binder.add_command(
      "apropos", [this](const std::vector<std::string>& args) { return apropos(args); },
      "apropos <keyword> [<keyword> ...]", "Search all command descriptions for keyword(s).");
  for (const auto& command : COMMANDS) {
    const parser_operation operation = command.operation;
    m_binder.add_command(
        command.name,
        [this, operation](const std::vector<std::string>& args) { return (m_parser.*operation)(args); },
        command.usage, command.description);
  }
}

bool t_command_server::process_command(const std::vector<std::string>& words) {
  const bool result = m_binder.process_command(words);
  if (!result && every_request_answered()) help({});
  return result;
}

bool t_command_server::process_command_line(const std::string& line) { return m_binder.process_command_line(line); }

bool t_command_server::start_handling(std::function<void()> exit_handler) {
  if (m_is_rpc) return false;
  m_binder.start_handling("", CONSOLE_USAGE_HINT, std::move(exit_handler));
  return true;
}

void t_command_server::stop_handling() {
  if (m_is_rpc) return;
  m_binder.stop_handling();
}

bool t_command_server::help(const std::vector<std::string>& args) {
  std::cout << (args.empty() ? commands_overview() : command_documentation(args)) << std::endl;
  return true;
}

bool t_command_server::apropos(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cout << "Missing keyword" << std::endl;
    return true;
  }
  const std::vector<std::string> names = m_binder.matching_commands(args);
  if (names.empty()) {
    std::cout << "Nothing found" << std::endl;
    return true;
  }
  std::cout << std::endl;
  for (const auto& name : names) std::cout << "  " << m_binder.documentation({name}).first << std::endl;
  std::cout << std::endl;
  return true;
}

std::string t_command_server::commands_overview() const {
  std::ostringstream text;
  text << version_line() << "\n";
  text << "Commands: " << "\n";
  text << indented(m_binder.usage_lines());
  return text.str();
}

std::string t_command_server::command_documentation(const std::vector<std::string>& args) const {
  const auto [usage, description] = m_binder.documentation(args);
  std::ostringstream text;
  if (usage.empty()) {
    text << "Unknown command: " << (args.empty() ? std::string() : args[0]) << "\n";
  } else {
    text << "Command usage: " << "\n" << "  " << usage << "\n\n";
    text << "Command description: " << "\n" << indented(description) << "\n";
  }
  return text.str();
}

}  // namespace daemonize
