#include "daemon/one_shot_command.h"

#include <cstdlib>
#include <iostream>
#include <optional>

#include "common/command_line.h"
#include "common/password.h"
#include "common/readline_buffer.h"
#include "daemon/command_server.h"
#include "daemon/port_options.h"
#include "rpc/core_rpc_server.h"
#include "rpc/rpc_args.h"
#include "string_tools.h"

namespace daemonize {

namespace {

std::optional<tools::password_container> ask_daemon_password(bool verify) {
  rdln::readline_pause_guard pause;
  return tools::password_container::prompt(verify, "Daemon client password");
}

}  // namespace

int run_one_shot_command(const boost::program_options::variables_map& vm, const std::vector<std::string>& words) {
  const nodara::rpc_args::descriptors arg;
  const std::string address = command_line::get_arg(vm, arg.rpc_bind_ip);
  const std::string port_text = command_line::get_arg(vm, nodara::arg_rpc_bind_port);

  std::uint32_t ip = 0;
  if (!lattis::string_tools::ipv4_string_to_int(address, ip)) {
    std::cerr << "Invalid IP: " << address << std::endl;
    return 1;
  }
  const std::optional<std::uint16_t> port = parse_port(port_text);
  if (!port) {
    std::cerr << "Invalid port: " << port_text << std::endl;
    return 1;
  }

  std::optional<std::string> login_text;
  if (command_line::has_arg(vm, arg.rpc_login)) {
    login_text = command_line::get_arg(vm, arg.rpc_login);
  } else if (const char* env = std::getenv("RPC_LOGIN"); env != nullptr && env[0] != '\0') {
    login_text = std::string(env);
  }
  std::optional<tools::login> login;
  if (login_text) {
    login = tools::login::parse(std::move(*login_text), false, ask_daemon_password);
    if (!login) {
      std::cerr << "Failed to obtain password" << std::endl;
      return 1;
    }
  }

  const auto ssl_options = nodara::rpc_args::read_ssl_options(vm, true);
  if (!ssl_options) return 1;

  t_command_server server(ip, *port, login, *ssl_options, true, nullptr);
  const bool done = server.process_command(words);
  // A command none of whose requests found the node did not run, whatever
  // its handler answered; the client said which address it tried.
  if (!server.every_request_answered()) return 1;
  if (done) return 0;
  rdln::readline_pause_guard pause;
  std::cerr << "Unknown command: " << words.front() << std::endl;
  return 1;
}

}  // namespace daemonize
