#include "daemon/option_groups.h"

#include "common/command_line.h"
#include "daemon/daemon_options.h"
#include "daemon/executor.h"

namespace daemonize {

option_groups::option_groups() {
  using namespace daemon_args;
  command_line::add_arg(options, arg_help);
  command_line::add_arg(options, arg_version);
  command_line::add_arg(options, arg_os_version);
  command_line::add_arg(options, arg_config_file);

  command_line::add_arg(settings, arg_log_file);
  command_line::add_arg(settings, arg_log_level);
  command_line::add_arg(settings, arg_max_log_file_size);
  command_line::add_arg(settings, arg_max_log_files);
  command_line::add_arg(settings, arg_max_concurrency);
  command_line::add_arg(settings, arg_proxy);
  command_line::add_arg(settings, arg_proxy_allow_dns_leaks);
  command_line::add_arg(settings, arg_public_node);
  command_line::add_arg(settings, arg_zmq_rpc_bind_ip);
  command_line::add_arg(settings, arg_zmq_rpc_bind_port);
  command_line::add_arg(settings, arg_zmq_pub);
  command_line::add_arg(settings, arg_zmq_rpc_external_bind);
  command_line::add_arg(settings, arg_restricted_zmq_rpc);
  command_line::add_arg(settings, arg_no_zmq);

  command_line::add_arg(options, arg_detach);
  command_line::add_arg(options, arg_pidfile);
  command_line::add_arg(options, arg_non_interactive);

  t_executor::init_options(settings);
  hidden.add_options()(arg_command.name, boost::program_options::value<std::vector<std::string>>(),
                       arg_command.description);
  positional.add(arg_command.name, -1);

  options.add(settings);
  all.add(options).add(hidden);
}

}  // namespace daemonize
