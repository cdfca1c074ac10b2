#include "daemon/executor.h"

#include <string>

#include "common/version.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

namespace {
constexpr const char RELEASE_NAME[] = "Quorrin";
}  // namespace

std::string version_line() {
  return std::string("Kavrel '") + RELEASE_NAME + "' (v" + tools::KAVREL_VERSION_FULL + ")";
}

void t_executor::init_options(boost::program_options::options_description& settings) {
  t_daemon::init_options(settings);
}

t_daemon t_executor::create_daemon(const boost::program_options::variables_map& vm) {
  MWARNING(version_line() << " Daemonised");
  return t_daemon(vm, m_public_rpc_port);
}

bool t_executor::run_non_interactive(const boost::program_options::variables_map& vm) {
  return t_daemon(vm, m_public_rpc_port).run_and_release(false);
}

bool t_executor::run_interactive(const boost::program_options::variables_map& vm) {
  return t_daemon(vm, m_public_rpc_port).run_and_release(true);
}

}  // namespace daemonize
