#include "daemon/daemonizer.h"

#include <optional>

#include "common/command_line.h"
#include "common/scoped_message_writer.h"
#include "daemon/data_dir_lock.h"
#include "daemon/daemon_options.h"
#include "daemon/detach.h"
#include "daemon/pid_file.h"

namespace daemonizer {

namespace {

bool run_detached(daemonize::t_executor& executor, const boost::program_options::variables_map& vm,
                  const std::string& data_dir) {
  // A folder in use is refused here, before any PID file is made; the
  // detached process takes the lock for itself (the kernel's lock is not
  // handed down by fork) before it writes the PID file, and holds it until
  // its store is closed: `lock` outlives `daemon`. The PID file is claimed
  // before the first fork and goes, as its lock does, with the detached
  // process: when the node ends, or when its start fails there.
  daemonize::check_data_dir_free(data_dir);
  tools::success_msg_writer() << "Forking to background...";
  const std::string pidfile = command_line::get_arg(vm, daemon_args::arg_pidfile);
  std::optional<daemonize::data_dir_lock> lock;
  std::optional<posix::pid_file> pid;
  if (!pidfile.empty()) pid.emplace(pidfile);
  posix::startup_report report = posix::fork(pid ? &*pid : nullptr, [&] { lock.emplace(data_dir); });
  daemonize::t_daemon daemon = [&] {
    try {
      return executor.create_daemon(vm);
    } catch (const std::exception& e) {
      report.failed(e.what());
      throw;
    } catch (...) {
      report.failed("unknown exception");
      throw;
    }
  }();
  // The start is reported once its services run: a server whose threads
  // cannot start fails the start, not only the node.
  const daemonize::t_daemon::start_watch watch{[&] { report.ready(); },
                                               [&](const std::string& error) { report.failed(error); }};
  return daemon.run_and_release(false, watch);
}

}  // namespace

bool daemonize(int, const char*[], daemonize::t_executor&& executor, const boost::program_options::variables_map& vm,
               const std::string& data_dir) {
  if (command_line::get_arg(vm, daemon_args::arg_detach)) return run_detached(executor, vm, data_dir);
  // Held until the node built inside the executor's call is destroyed.
  const daemonize::data_dir_lock lock(data_dir);
  if (command_line::get_arg(vm, daemon_args::arg_non_interactive)) return executor.run_non_interactive(vm);
  return executor.run_interactive(vm);
}

}  // namespace daemonizer
