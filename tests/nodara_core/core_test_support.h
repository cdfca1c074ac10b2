// A node core on a real store in a scratch data directory, started from a
// command line the way the daemon starts it, with a protocol handler that
// records what the core asks it to relay and a clock the test drives.
#pragma once

#include <atomic>
#include <boost/program_options/parsers.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "crypto/rx_slow_hash_test_seam.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/core.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/failing_store.h"
#include "support/parsed_options.h"
#include "support/temp_dir.h"
#include "support/test_clock.h"

namespace core_test {

namespace po = boost::program_options;

// The core's options parsed from `args` (the program name is added).
inline po::variables_map core_options(const std::vector<std::string>& args) {
  po::options_description desc;
  nodara::core::init_options(desc);
  return test_support::parse_options(desc, args);
}

// Records every relay the core asks for.
class recording_protocol final : public nodara::i_nodara_protocol {
 public:
  struct tx_relay {
    std::vector<nodara::blobdata> blobs;
    lattis::net_utils::zone zone;
    nodara::relay_method method;
  };

  bool is_synchronized() override { return synchronized; }
  bool relay_block(nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t& arg, nodara::nodara_connection_context&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_blocks.push_back(arg);
    return true;
  }
  lattis::net_utils::zone relay_transactions(std::vector<nodara::blobdata> tx_blobs, const boost::uuids::uuid&,
                                             lattis::net_utils::zone origin, nodara::relay_method method) override {
    std::lock_guard<std::mutex> lock(m_lock);
    m_txs.push_back(tx_relay{std::move(tx_blobs), origin, method});
    return relayed_over;
  }
  std::vector<nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t> blocks() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_blocks;
  }
  std::vector<tx_relay> txs() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_txs;
  }

  std::atomic<bool> synchronized{false};
  // The zone relay_transactions answers: invalid when no connection took them.
  std::atomic<lattis::net_utils::zone> relayed_over{lattis::net_utils::zone::public_};

 private:
  mutable std::mutex m_lock;
  std::vector<nodara::NOTIFY_NEW_WISPEN_BLOCK::request_t> m_blocks;
  std::vector<tx_relay> m_txs;
};

// Where the machine's wall clock starts, in seconds since the epoch.
inline constexpr std::int64_t MACHINE_WALL_START = 1700000000;

// The machine as the tests set it: the node's clock, moving only when told,
// the free space they choose, and terminations counted instead of sent.
struct test_machine {
  // Starts the machine's own clock: one test, one clock.
  test_machine()
      : own_clock(std::make_unique<lattis::scoped_test_clock>(test_support::wall_at(MACHINE_WALL_START))),
        clock(*own_clock) {}
  // Reads `running`, a clock kept by the caller: benchmark cores kept alive
  // beside one another share one, as the process holds one at a time.
  explicit test_machine(lattis::scoped_test_clock& running) : clock(running) {}

  std::unique_ptr<lattis::scoped_test_clock> own_clock;  // null when reading a running one
  lattis::scoped_test_clock& clock;
  std::shared_ptr<std::atomic<std::uint64_t>> free_bytes =
      std::make_shared<std::atomic<std::uint64_t>>(std::uint64_t(1) << 40);
  std::shared_ptr<std::atomic<int>> terminations = std::make_shared<std::atomic<int>>(0);
  // The store a core made now opens; a test may give one that fails on demand.
  std::function<nodara::BlockchainDB*()> new_store = nodara::new_db;

  nodara::core::environment environment() const {
    nodara::core::environment env;
    auto bytes = free_bytes;
    auto terms = terminations;
    env.free_space = [bytes](const std::string&) { return bytes->load(); };
    env.terminate = [terms] { ++*terms; };
    env.new_store = new_store;
    return env;
  }
  void advance_seconds(std::uint64_t s) { clock.advance(std::chrono::seconds(s)); }
};

// RandomX in light mode while it lives: the miner's threads would otherwise
// allocate and fill the 2 GiB dataset first.
struct light_randomx_scope {
  light_randomx_scope() {
    ::setenv("KAVREL_RANDOMX_UMASK", "4", 1);
    rx_reset_state_for_tests();
  }
  ~light_randomx_scope() {
    ::unsetenv("KAVREL_RANDOMX_UMASK");
    rx_reset_state_for_tests();
  }
  light_randomx_scope(const light_randomx_scope&) = delete;
  light_randomx_scope& operator=(const light_randomx_scope&) = delete;
};

// A core on a scratch data directory; nothing is looked up in DNS.
class core_harness {
 public:
  core_harness() { make_core(); }
  // On a clock the caller keeps running (see test_machine).
  explicit core_harness(lattis::scoped_test_clock& running) : machine(running) { make_core(); }
  // With the data directory in `data_parent` (a file system the test chose).
  explicit core_harness(const std::string& data_parent) : dir(data_parent) { make_core(); }
  ~core_harness() { shut_down(); }

  // Starts with the given options after --data-dir; the result of init.
  bool start(std::vector<std::string> args, const nodara::test_options* options = nullptr) {
    args.insert(args.begin(), {"--data-dir", dir.path()});
    return core->init(core_options(args), options, nullptr, allow_dns);
  }
  // stop and deinit, as the daemon ends.
  void shut_down() {
    if (!core) return;
    core->stop();
    core->deinit();
    core->set_nodara_protocol(nullptr);
  }
  // A fresh core object on the same data directory.
  void make_core() {
    core = std::make_unique<nodara::core>(&protocol, test_support::test_pow_hash());
    core->set_environment_for_tests(machine.environment());
  }
  void restart_object() {
    shut_down();
    core.reset();
    make_core();
  }

  // Whether init may use DNS (the update check's mode stays "disabled"
  // without); a test that allows it answers the look-ups through the seam.
  bool allow_dns = false;
  test_support::temp_dir dir;
  recording_protocol protocol;
  test_machine machine;
  std::unique_ptr<nodara::core> core;
};

// Gives the cores the harness starts from now on a store that fails on
// demand; `store` then points at the one a core last opened (which owns it).
inline void use_failing_store(core_harness& h, test_support::failing_store*& store) {
  h.machine.new_store = [&store] { return store = new test_support::failing_store; };
  h.core->set_environment_for_tests(h.machine.environment());
}

using test_support::sync_core;

}  // namespace core_test
