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

bool t_command_runner::set_bootstrap_daemon(const std::string&, const std::string&, const std::string&,
                                            const std::string&) {
  return pending_operation();
}

}  // namespace daemonize
