#include "daemon/entry_point.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/program_options/parsers.hpp>

#include "checked_mutex.h"
#include "common/command_line.h"
#include "common/log_escape.h"
#include "common/max_concurrency.h"
#include "common/thread_start.h"
#include "common/util.h"
#include "daemon/allocator_policy.h"
#include "daemon/config_file.h"
#include "daemon/daemon_options.h"
#include "daemon/daemonizer.h"
#include "daemon/descriptor_needs.h"
#include "daemon/executor.h"
#include "daemon/one_shot_command.h"
#include "daemon/option_groups.h"
#include "daemon/port_options.h"
#include "daemon/setting_checks.h"
#include "daemon/stop_signals.h"
#include "log/misc_log_ex.h"
#include "net/parse.h"
#include "nodara_core/core.h"
#include "nodara_core/core_options.h"
#include "rpc/core_rpc_server.h"
#include "string_tools.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

namespace {

namespace po = boost::program_options;
namespace fs = boost::filesystem;

using daemon_args::given;

// Reads the configuration file into vm (the command line's values stay): a
// missing file at its default path is skipped. Returns false after printing
// the refusal of an option the file may not set, or of a missing file given
// with the option.
bool read_config_file(const std::string& path, const option_groups& groups, po::variables_map& vm) {
  try {
    const std::optional<std::string> text = read_config_text(path, given(vm, daemon_args::arg_config_file.name), std::cerr);
    if (text) return read_config(*text, groups, vm, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "Error parsing config file: " << e.what() << std::endl;
    throw;
  }
  if (!given(vm, daemon_args::arg_config_file.name)) return true;
  std::cerr << "Can't find config file " << path << std::endl;
  return false;
}

bool several_network_flags(const po::variables_map& vm) {
  return static_cast<int>(command_line::get_arg(vm, nodara::arg_testnet_on)) +
             static_cast<int>(command_line::get_arg(vm, nodara::arg_stagenet_on)) +
             static_cast<int>(command_line::get_arg(vm, nodara::arg_regtest_on)) >
         1;
}

// The data folder joined with quessel.log, or the log-file value; a bare
// file name lives in the data folder, a relative path with a folder part
// stays relative to the current folder.
std::string log_file_path(const po::variables_map& vm, const fs::path& data_dir) {
  fs::path path = data_dir / "quessel.log";
  if (!command_line::is_arg_defaulted(vm, daemon_args::arg_log_file))
    path = command_line::get_arg(vm, daemon_args::arg_log_file);
  if (!path.has_parent_path()) path = data_dir / path;
  return path.string();
}

// Parses the command line into vm; false after printing the refusal and the
// options.
bool parse_command_line(int argc, const char** argv, const option_groups& groups, po::variables_map& vm) {
  try {
    po::store(po::command_line_parser(argc, argv).options(groups.all).positional(groups.positional).run(), vm);
    return true;
  } catch (po::error_with_option_name& e) {
    command_line::bound_quoted_texts(e);
    std::cerr << "Failed to parse arguments: " << e.what() << std::endl << groups.options << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "Failed to parse arguments: " << e.what() << std::endl << groups.options << std::endl;
  } catch (...) {
    std::cerr << "Failed to parse arguments: unknown exception" << std::endl << groups.options << std::endl;
  }
  return false;
}

// Prints what --help, --version or --os-version asks for; false when none is
// given.
bool print_asked_information(const po::variables_map& vm, const option_groups& groups, const char* program) {
  if (command_line::get_arg(vm, daemon_args::arg_help)) {
    std::cout << version_line() << "\n\nUsage: " << program << " [options|settings] [daemon_command...]\n\n"
              << groups.options << std::endl;
    return true;
  }
  if (command_line::get_arg(vm, daemon_args::arg_version)) {
    std::cout << version_line() << std::endl;
    return true;
  }
  if (command_line::get_arg(vm, daemon_args::arg_os_version)) {
    std::cout << "OS: " << tools::os_version_text() << std::endl;
    return true;
  }
  return false;
}

// Adds the configuration file's settings to the command line's and checks
// them together; false after printing a refusal.
bool read_settings(const option_groups& groups, po::variables_map& vm) {
  // The command line's paths before the file is read (its own path among
  // them), the file's once it is.
  check_path_settings(vm);
  if (!read_config_file(command_line::get_arg(vm, daemon_args::arg_config_file), groups, vm)) return false;

  // The core's own check throws a text of its own; operators know this one.
  if (several_network_flags(vm)) {
    std::cerr << "Can't specify more than one of --tesnet and --stagenet and --regtest" << std::endl;
    return false;
  }
  nodara::core::get_network_type(vm);

  check_path_settings(vm);
  check_settings_needing_others(vm);
  return true;
}

// Makes the folders and opens the log in them. They come first: the log
// writer opens its file at once, and does not make the folder of a fresh
// data directory itself. The file is judged before the writer opens it: a
// node refuses to run without its log; a one-shot command needs none (its
// operator may not write the node's folder), and goes on without a file it
// cannot use.
void open_log(const po::variables_map& vm, const fs::path& data_dir, bool runs_node) {
  std::string log_file = log_file_path(vm, data_dir);
  const std::string refusal = log_file_refusal(log_file);
  if (!refusal.empty() && runs_node) throw std::runtime_error(refusal);
  if (!refusal.empty()) log_file.clear();
  tools::create_directories_if_necessary(data_dir.string());
  mlog_configure(log_file, true, command_line::get_arg(vm, daemon_args::arg_max_log_file_size),
                 command_line::get_arg(vm, daemon_args::arg_max_log_files));
}

// The settings of the log and of the threads. The words are checked before
// the log level is applied: a mistyped one would silence the log that
// carries the refusal.
void apply_log_and_thread_settings(const po::variables_map& vm) {
  check_setting_words(vm);
  if (given(vm, daemon_args::arg_log_level.name))
    mlog_set_log(command_line::get_arg(vm, daemon_args::arg_log_level).c_str());
  if (given(vm, daemon_args::arg_max_concurrency.name))
    tools::set_max_concurrency(command_line::get_arg(vm, daemon_args::arg_max_concurrency));
}

// Builds the node and runs it until it stops; the process's exit status.
// `allocator` says how the allocator serves the node's answers: a line of
// the node's log, not of a one-shot command's answer.
int run_node(int argc, const char** argv, const po::variables_map& vm, const fs::path& data_dir,
             const std::string& allocator) {
  MGINFO(allocator);
  if (snapshot_rule_check_asked()) {
    lattis::check_snapshot_rule_for_tests();
    MGINFO("The locks check the read-snapshot rule (" << SNAPSHOT_RULE_VARIABLE << "=1)");
  }
  check_curve_backend_setting();

  // Only the node's road: a one-shot command keeps the default dispositions,
  // so Ctrl-C and SIGTERM end it while it waits for a node or a password.
  // Before anything is built: a stop asked for while the node is being built
  // takes effect once it runs, instead of killing it half-built.
  stop_signals::install();
  MINFO("Moving from main() into the daemonize now.");
  check_port_options(vm);
  secure_descriptors(vm);
  t_executor executor(parse_public_rpc_port(vm));
  return daemonizer::daemonize(argc, argv, std::move(executor), vm, data_dir.string()) ? 0 : 1;
}

int run(int argc, const char** argv) {
  const std::string allocator = apply_allocator_policy(environ);
  tools::on_startup();
  lattis::string_tools::set_module_name_and_folder(argv[0]);
  option_groups groups;

  po::variables_map vm;
  if (!parse_command_line(argc, argv, groups, vm)) return 1;
  if (print_asked_information(vm, groups, argv[0])) return 0;
  if (!read_settings(groups, vm)) return 1;
  const fs::path data_dir = fs::absolute(command_line::get_arg(vm, nodara::arg_data_dir));
  po::notify(vm);

  const bool runs_node = vm[daemon_args::arg_command.name].empty();
  open_log(vm, data_dir, runs_node);
  apply_log_and_thread_settings(vm);
  MGINFO(version_line());
  if (runs_node) check_log_written(log_file_path(vm, data_dir));

  if (!runs_node) return run_one_shot_command(vm, command_line::get_arg(vm, daemon_args::arg_command));
  return run_node(argc, argv, vm, data_dir, allocator);
}

}  // namespace

std::uint16_t parse_public_rpc_port(const po::variables_map& vm) {
  if (!command_line::get_arg(vm, daemon_args::arg_public_node)) return 0;
  std::string address = vm["rpc-bind-ip"].as<std::string>();
  std::string port;
  if (given(vm, daemon_args::RPC_RESTRICTED_BIND_PORT)) {
    port = vm[daemon_args::RPC_RESTRICTED_BIND_PORT].as<std::string>();
    address = vm["rpc-restricted-bind-ip"].as<std::string>();
  } else if (vm[daemon_args::RESTRICTED_RPC].as<bool>()) {
    port = command_line::get_arg(vm, nodara::arg_rpc_bind_port);
  } else {
    throw std::runtime_error("restricted RPC mode is required");
  }

  const std::optional<std::uint16_t> parsed_port = parse_port(port);
  if (!parsed_port) throw std::runtime_error("invalid RPC port " + tools::escape_for_log(port));
  const std::uint16_t number = *parsed_port;

  const auto parsed = net::parse_network_address(address, number);
  if (!parsed) throw std::runtime_error("failed to parse RPC bind address");
  if (parsed->get_zone() != lattis::net_utils::zone::public_)
    throw std::runtime_error(std::string(lattis::net_utils::zone_to_string(parsed->get_zone())) +
                             " network zone is not supported, please check RPC server bind address");
  if (parsed->is_loopback() || parsed->is_local())
    MWARNING("--" << daemon_args::arg_public_node.name << " is enabled, but RPC server " << parsed->str()
                  << " may be unreachable from outside, please check RPC server bind address");
  return number;
}

int kavreld_main(int argc, const char** argv) {
  try {
    return run(argc, argv);
  } catch (const tools::thread_start_error& e) {
    // Its text says what could not start and why: no exception of ours.
    tools::log_thread_start_error(e);
  } catch (const std::exception& e) {
    MERROR("Exception in main! " << e.what());
  } catch (...) {
    MERROR("Exception in main!");
  }
  return 1;
}

}  // namespace daemonize
