/*
 * Builds the core and ties its parts together: pool and chain refer to each other, and the miner
 * hashes with the chain's own function. Relaying goes to the given protocol or, for null, to the
 * stub. The machine is reached through replaceable functions.
 */
#include "nodara_core/core.h"

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <csignal>
#include <limits>
#include <memory>

#include "log/misc_log_ex.h"
#include "nodara_core/pow_hash.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// The 64-bit type matters for the timer products: 604800 * 1000000 is 604,800,000,000, which 32
// bits cannot hold.
constexpr std::uint64_t SECOND_US = 1000000;

std::uint64_t system_free_space(const std::string& folder) {
  boost::system::error_code ec;
  const boost::filesystem::space_info space = boost::filesystem::space(folder, ec);
  // A failed query reads as the largest value, so a test against a minimum does not take an
  // unreadable folder for a full disk.
  if (ec) return std::numeric_limits<std::uint64_t>::max();
  return space.available;
}

}  // namespace

core::environment core::system_environment() {
  environment env;
  env.free_space = system_free_space;
  env.terminate = [] { std::raise(SIGTERM); };
  env.new_store = new_db;
  return env;
}

core::core(i_nodara_protocol* protocol, pow_hash_fn pow_hash)
    // The pool and the chain keep references to each other; the pool only
    // stores the chain's address here, before the chain is built.
    : m_pool(*std::addressof(m_blockchain)),
      m_blockchain(m_pool, pow_hash),
      m_protocol(nullptr),
      m_miner(this,
              [this](const block& b, std::uint64_t height, const crypto::hash* seed_hash, unsigned int,
                     crypto::hash& hash) {
                return get_block_pow_hash(m_blockchain.pow_hash_function(), &m_blockchain, b, hash, height, seed_hash);
              }),
      m_env(system_environment()),
      m_update_check_timer{0, 43200 * SECOND_US},
      m_disk_space_timer{0, 600 * SECOND_US},
      m_block_rate_timer{tools::interval_timer::now_us(), 90 * SECOND_US},
      m_pruning_timer{0, 18000 * SECOND_US},
      m_difficulty_timer{tools::interval_timer::now_us(), 604800 * SECOND_US},
      m_updates(std::make_unique<update_checker>(update_checker::default_services())) {
  m_protocol = protocol ? protocol : &m_protocol_stub;
}

// Members are destroyed in reverse order of declaration: the miner goes before the chain its hash
// callback reads, and the chain before the pool.
core::~core() = default;

void core::set_nodara_protocol(i_nodara_protocol* protocol) {
  m_protocol = protocol ? protocol : &m_protocol_stub;
}

void core::set_environment_for_tests(environment env) { m_env = std::move(env); }

void core::set_update_services_for_tests(update_checker::services services) {
  // The old checker is destroyed along with its mode and progress, so this belongs before init.
  m_updates = std::make_unique<update_checker>(std::move(services));
}

void core::raise_terminate() { m_env.terminate(); }

std::uint64_t core::get_free_space() const { return m_env.free_space(m_config_folder); }

}  // namespace nodara
