#include "daemon/core_part.h"

#include <stdexcept>

#include "common/command_line.h"
#include "daemon/daemon_options.h"
#include "daemon/stop_signals.h"
#include "rpc/block_hash_data.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon"

namespace daemonize {

lattis::span<const std::uint8_t> compiled_in_block_hashes(nodara::network_type network) {
  return nodara::compiled_block_hash_data(network);
}

t_core::t_core(const boost::program_options::variables_map& vm, nodara::core& core, final_saves& saves)
    : m_core(core), m_saves(saves) {
  MGINFO("Initializing core...");
  const bool proxy_given = !command_line::is_arg_defaulted(vm, daemon_args::arg_proxy);
  const bool dns_leaks_allowed = command_line::get_arg(vm, daemon_args::arg_proxy_allow_dns_leaks);
  if (!proxy_given && dns_leaks_allowed)
    MCLOG_RED(el::Level::Warning, "daemon",
              "--" << daemon_args::arg_proxy_allow_dns_leaks.name << " is enabled, but --"
                   << daemon_args::arg_proxy.name << " is not specified.");
  // Without a proxy there is nothing for name look-ups to leak past.
  const bool allow_dns = !proxy_given || dns_leaks_allowed;
  if (!m_core.init(vm, nullptr, compiled_in_block_hashes, allow_dns))
    throw std::runtime_error("Failed to initialize core");
  m_store_file = m_core.get_blockchain_storage().get_db().get_filenames().front();
  m_core.get_blockchain_storage().set_failure_stop(stop_signals::request_failing_stop);
  MGINFO("Core initialized OK");
}

t_core::~t_core() {
  MGINFO("Deinitializing core...");
  bool store_closed = false;
  try {
    store_closed = m_core.deinit();
    m_core.set_nodara_protocol(nullptr);
  } catch (...) {
    MERROR("Failed to deinitialize core...");
  }
  if (!store_closed) m_saves.store_not_kept(m_store_file);
}

}  // namespace daemonize
