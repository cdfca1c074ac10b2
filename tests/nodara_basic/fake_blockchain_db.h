// An in-memory chain database for the hard-fork tests: blocks by height,
// hard-fork versions by height (kept for popped heights, as a real store
// keeps them until overwritten), and a count of the transactions opened and
// closed so tests can see that every one started is also ended. Safe to use
// from several threads; its lock is never held while it calls the tracker.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/blockchain_db_stub.h"
#include "nodara_basic/hardfork/hardfork.h"

namespace test_support {

class fake_blockchain_db : public blockchain_db_stub {
 public:
  using blockchain_db_stub::add_block;
  using blockchain_db_stub::set_hard_fork;

  // The tracker that is told about every stored block, as the real store does.
  void set_hard_fork(nodara::HardFork* hard_fork) { m_hard_fork = hard_fork; }

  // Stores a block at the top and has the tracker record it. Readers see the
  // block only once its version is recorded, as they see a real store's
  // write transaction only once committed (the tracker's add reads nothing
  // from the store). Answers what the tracker's add
  // answered (true without a tracker).
  bool add_block(std::uint8_t major, std::uint8_t minor) {
    nodara::block b;
    b.major_version = major;
    b.minor_version = minor;
    std::uint64_t height;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      height = m_blocks.size();
    }
    const bool added = m_hard_fork ? m_hard_fork->add(b, height) : true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks.push_back(b);
    return added;
  }

  // Stores a block together with a version record, as a store written by an
  // earlier run holds them; the tracker is not told.
  void preload_block(std::uint8_t major, std::uint8_t minor, std::uint8_t recorded_version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    nodara::block b;
    b.major_version = major;
    b.minor_version = minor;
    m_versions[m_blocks.size()] = recorded_version;
    m_blocks.push_back(b);
  }

  // Removes the top blocks (their version records stay); the caller tells
  // the tracker.
  void remove_top_blocks(std::size_t n) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blocks.resize(m_blocks.size() - n);
  }

  void forget_version(std::uint64_t height) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versions.erase(height);
  }

  std::map<std::uint64_t, std::uint8_t> versions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_versions;
  }
  std::size_t version_writes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_version_writes;
  }
  bool batch_active() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batch_active;
  }
  std::size_t batches_committed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_batches_committed;
  }
  std::size_t read_txns_open() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readers.size();
  }
  std::size_t read_txns_started() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_read_txns_started;
  }
  // Start a batch as an outer caller would, outside the tracker.
  void open_outer_batch() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_batch_active = true;
  }

  // nodara::BlockchainDB
  bool batch_start(std::uint64_t, std::uint64_t) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_batch_active) return false;
    m_batch_active = true;
    return true;
  }
  void batch_stop() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_batch_active) throw nodara::DB_ERROR("batch transaction not in progress");
    m_batch_active = false;
    ++m_batches_committed;
  }
  bool block_rtxn_start() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_read_txns_started;
    return m_readers.insert(std::this_thread::get_id()).second;
  }
  void block_rtxn_stop() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readers.erase(std::this_thread::get_id());
  }
  nodara::block get_block_from_height(const std::uint64_t& height) const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (height >= m_blocks.size())
      throw nodara::DB_ERROR(("Attempt to get block from height " + std::to_string(height) + " failed").c_str());
    return m_blocks[height];
  }
  nodara::block get_unverified_block_from_height(const std::uint64_t& height) const override {
    return get_block_from_height(height);
  }
  std::uint64_t height() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
  }
  void set_hard_fork_version(std::uint64_t height, std::uint8_t version) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_versions[height] = version;
    ++m_version_writes;
  }
  std::uint8_t get_hard_fork_version(std::uint64_t height) const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_versions.find(height);
    if (found == m_versions.end())
      throw nodara::DB_ERROR(
          ("Error attempting to retrieve a hard fork version at height " + std::to_string(height) + ": not found")
              .c_str());
    return found->second;
  }

 private:
  mutable std::mutex m_mutex;  // guards every member below
  std::vector<nodara::block> m_blocks;
  std::map<std::uint64_t, std::uint8_t> m_versions;
  std::size_t m_version_writes = 0;
  bool m_batch_active = false;
  std::size_t m_batches_committed = 0;
  mutable std::set<std::thread::id> m_readers;
  mutable std::size_t m_read_txns_started = 0;
  nodara::HardFork* m_hard_fork = nullptr;  // set before any other thread uses the store
};

}  // namespace test_support
