// Operations whose output is not written yet: each says so on the console
// and counts as done, so the command table can already offer them.
#include "common/scoped_message_writer.h"
#include "daemon/rpc_command_executor.h"

namespace daemonize {
namespace {

bool pending_operation() {
  tools::fail_msg_writer() << "not built yet";
  return true;
}

}  // namespace

bool t_command_runner::show_status() { return pending_operation(); }
bool t_command_runner::print_connections() { return pending_operation(); }
bool t_command_runner::print_transaction_pool_long() { return pending_operation(); }
bool t_command_runner::print_transaction_pool_short() { return pending_operation(); }
bool t_command_runner::print_transaction_pool_stats() { return pending_operation(); }
bool t_command_runner::out_peers(bool, std::uint32_t) { return pending_operation(); }
bool t_command_runner::in_peers(bool, std::uint32_t) { return pending_operation(); }
bool t_command_runner::hard_fork_info(std::uint8_t) { return pending_operation(); }
bool t_command_runner::print_bans() { return pending_operation(); }
bool t_command_runner::ban(const std::string&, std::uint32_t) { return pending_operation(); }
bool t_command_runner::unban(const std::string&) { return pending_operation(); }
bool t_command_runner::banned(const std::string&) { return pending_operation(); }
bool t_command_runner::update(const std::string&) { return pending_operation(); }
bool t_command_runner::relay_tx(const std::string&) { return pending_operation(); }
bool t_command_runner::sync_info() { return pending_operation(); }
bool t_command_runner::set_bootstrap_daemon(const std::string&, const std::string&, const std::string&,
                                            const std::string&) {
  return pending_operation();
}
bool t_command_runner::rpc_payments() { return pending_operation(); }
bool t_command_runner::print_blockchain_dynamic_stats(std::uint64_t) { return pending_operation(); }

}  // namespace daemonize
