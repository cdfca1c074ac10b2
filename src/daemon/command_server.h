// The operator console's command table: the 51 console commands with their
// usage and description texts, each bound to one operation of the argument
// parser, plus help and apropos, answered here. In RPC mode it runs one
// command given as words (the one-shot road); in-process it runs the
// interactive console on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/password.h"
#include "console_handler.h"
#include "daemon/command_parser_executor.h"

namespace nodara {
class core_rpc_server;
}

namespace daemonize {

class t_command_server {
 public:
  // `editor` reads descriptor `input_fd`; null gives the terminal line
  // editor on standard input.
  t_command_server(std::uint32_t ip, std::uint16_t port, const std::optional<tools::login>& login,
                   const lattis::net_utils::ssl_options_t& ssl_options, bool is_rpc,
                   nodara::core_rpc_server* rpc_server, std::unique_ptr<lattis::line_editor> editor = nullptr,
                   int input_fd = 0);
  t_command_server(const t_command_server&) = delete;
  t_command_server& operator=(const t_command_server&) = delete;

  // Runs the command the first word names; on false prints the overview,
  // unless a request of the command reached no node (the client said so).
  bool process_command(const std::vector<std::string>& words);
  // In RPC mode, false once a request of a command reached no node or got
  // no answer: the command did not run.
  bool every_request_answered() const { return m_parser.every_request_answered(); }
  bool process_command_line(const std::string& line);

  bool start_handling(std::function<void()> exit_handler = {});
  void stop_handling();

  bool help(const std::vector<std::string>& args);
  bool apropos(const std::vector<std::string>& args);
  std::string commands_overview() const;
  std::string command_documentation(const std::vector<std::string>& args) const;

 private:
  void register_commands();

  t_command_parser_executor m_parser;
  lattis::console_handlers_binder m_binder;
  bool m_is_rpc;
};

}  // namespace daemonize
