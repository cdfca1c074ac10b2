#include "daemon/daemonizer.h"

#include <unistd.h>

#include <optional>

#include "common/command_line.h"
#include "common/scoped_message_writer.h"
#include "daemon/data_dir_lock.h"
#include "daemon/daemon_options.h"
#include "daemon/detach.h"
#include "daemon/pid_file.h"

namespace daemonizer {

namespace {

// Removes the PID file when the detached node ends, if it still names us.
class pid_file_owner final {
 public:
  explicit pid_file_owner(std::string path) : m_path(std::move(path)), m_pid(::getpid()) {}
  ~pid_file_owner() { posix::remove_pid_file_if_ours(m_path, m_pid); }
  pid_file_owner(const pid_file_owner&) = delete;
  pid_file_owner& operator=(const pid_file_owner&) = delete;

 private:
  std::string m_path;
  pid_t m_pid;
};

bool run_detached(daemonize::t_executor& executor, const boost::program_options::variables_map& vm,
                  const std::string& data_dir) {
  // A folder in use is refused here, before any PID file is made; the
  // detached process takes the lock for itself (the kernel's lock is not
  // handed down by fork) before it writes the PID file, and holds it until
  // its store is closed: `lock` outlives `daemon`.
  { const daemonize::data_dir_lock probe(data_dir); }
  tools::success_msg_writer() << "Forking to background...";
  const std::string pidfile = command_line::get_arg(vm, daemon_args::arg_pidfile);
  std::optional<daemonize::data_dir_lock> lock;
  posix::startup_report report = posix::fork(pidfile, [&] { lock.emplace(data_dir); });
  pid_file_owner owner(pidfile);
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
