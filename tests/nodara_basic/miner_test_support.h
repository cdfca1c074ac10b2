// Stand-ins around the built-in miner for its tests: a handler that plays the
// node core, proof-of-work hashes that cost nothing (one free-running, one
// that hands out an exact number of hashes), and a clock the test moves.
#pragma once

#include <boost/thread/exceptions.hpp>
#include <boost/thread/thread.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

#include "clock_seam.h"
#include "crypto/hash.h"
#include "nodara_basic/miner.h"

namespace miner_test {

// Keccak of the template's identity (its timestamp) and the nonce: a
// deterministic, uniformly spread hash for any difficulty.
inline bool cheap_pow(const nodara::block& b, std::uint64_t, const crypto::hash*, unsigned, crypto::hash& out) {
  char data[12];
  std::memcpy(data, &b.timestamp, 8);
  std::memcpy(data + 8, &b.nonce, 4);
  out = crypto::fast_hash(data, sizeof(data));
  return true;
}

// The cheap hash, counting each hash in `hashes`.
inline nodara::miner::get_block_hash_t counting_pow(std::atomic<std::uint64_t>& hashes) {
  return [&hashes](const nodara::block& b, std::uint64_t h, const crypto::hash* s, unsigned t, crypto::hash& out) {
    ++hashes;
    return cheap_pow(b, h, s, t, out);
  };
}

// Plays the core: numbered templates (timestamp = template number) that
// carry the extra nonce in the miner transaction's extra, and found blocks
// added the way the core adds them (pause, add, refresh the template, resume).
class fake_handler final : public nodara::i_miner_handler {
 public:
  nodara::miner* miner = nullptr;

  std::atomic<bool> templates_ok{true};
  std::atomic<bool> block_accepted{true};
  std::atomic<bool> added_to_main_chain{true};
  // 12 or more: templates the workers hash with RandomX, after its set-up.
  std::atomic<std::uint8_t> major_version{1};
  nodara::difficulty_type difficulty = 1000000000;

  bool handle_block_found(nodara::block& b, nodara::block_verification_context& bvc) override {
    bvc = {};
    miner->pause();
    crypto::hash h{};
    cheap_pow(b, 0, nullptr, 0, h);
    {
      std::lock_guard<std::mutex> lock(m_lock);
      found.push_back(b);
      found_hashes_met_difficulty = found_hashes_met_difficulty && nodara::check_hash(h, difficulty);
    }
    bvc.m_added_to_main_chain = added_to_main_chain;
    miner->on_chain_changed();
    miner->resume();
    m_found_signal.notify_all();
    return block_accepted;
  }

  bool get_block_template(nodara::block& b, const nodara::account_public_address& adr,
                          nodara::difficulty_type& diffic, std::uint64_t& height, std::uint64_t& expected_reward,
                          const nodara::blobdata& ex_nonce, std::uint64_t&, crypto::hash&) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!templates_ok) return false;
    extra_nonces.push_back(ex_nonce);
    addresses.push_back(adr);
    b = nodara::block();
    b.major_version = major_version;
    b.timestamp = extra_nonces.size();
    b.miner_tx.extra.assign(ex_nonce.begin(), ex_nonce.end());
    diffic = difficulty;
    height = 100 + found.size();
    expected_reward = 7000 + extra_nonces.size();
    return true;
  }

  bool get_block_template(nodara::block&, const crypto::hash*, const nodara::account_public_address&,
                          nodara::difficulty_type&, std::uint64_t&, std::uint64_t&, const nodara::blobdata&,
                          std::uint64_t&, crypto::hash&, bool) override {
    return false;  // the miner never asks for this one
  }

  // Waits (at most a minute) until `count` blocks were found.
  bool wait_for_found(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_found_signal.wait_for(lock, std::chrono::minutes(1), [&] { return found.size() >= count; });
  }

  std::size_t template_requests() {
    std::lock_guard<std::mutex> lock(m_lock);
    return extra_nonces.size();
  }

  std::mutex m_lock;  // guards the records below
  std::vector<nodara::blobdata> extra_nonces;
  std::vector<nodara::account_public_address> addresses;
  std::vector<nodara::block> found;
  bool found_hashes_met_difficulty = true;

 private:
  std::condition_variable m_found_signal;
};

// Hands out hashes by quota: a worker that finds the quota empty waits inside
// the hash until more is released or the workers are halted (a stop, or a
// restart with another thread count). Hashes never meet a difficulty above 1.
class gated_pow {
 public:
  explicit gated_pow(nodara::miner*& miner) : m_miner(miner) {}

  nodara::miner::get_block_hash_t function() {
    return [this](const nodara::block&, std::uint64_t, const crypto::hash*, unsigned, crypto::hash& out) {
      std::memset(out.data, 0xff, sizeof(out.data));
      std::unique_lock<std::mutex> lock(m_lock);
      ++m_waiting;
      m_signal.notify_all();
      while (m_quota == 0 && !m_miner->workers_halted_for_tests())
        m_signal.wait_for(lock, std::chrono::milliseconds(2));
      --m_waiting;
      if (m_quota > 0) --m_quota;
      return true;
    };
  }

  void release(std::uint64_t hashes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_quota += hashes;
    m_signal.notify_all();
  }

  // Waits (at most a minute) until the quota is used up and `workers` workers
  // wait for more: every hash handed out has been counted by then.
  bool wait_drained(int workers) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_signal.wait_for(lock, std::chrono::minutes(1), [&] { return m_quota == 0 && m_waiting == workers; });
  }

 private:
  nodara::miner*& m_miner;
  std::mutex m_lock;
  std::condition_variable m_signal;
  std::uint64_t m_quota = 0;
  int m_waiting = 0;
};

// A RandomX dataset fill that lasts until the miner's stop asks it to end or
// the test lets it end, as a whole fill (a minute or more) would.
class endless_fill {
 public:
  nodara::miner::randomx_thread_setup function() {
    return [this](int, std::size_t, const std::function<bool()>& stopped) {
      std::unique_lock<std::mutex> lock(m_lock);
      ++m_started;
      m_signal.notify_all();
      while (!m_released && !stopped()) m_signal.wait_for(lock, std::chrono::milliseconds(2));
      if (!m_released) ++m_stopped;
      ++m_ended;
      m_signal.notify_all();
    };
  }

  void release() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_released = true;
    m_signal.notify_all();
  }

  // Wait (at most a minute) until `count` fills began, or ended.
  bool wait_started(int count) { return wait([&] { return m_started >= count; }); }
  bool wait_ended(int count) { return wait([&] { return m_ended >= count; }); }
  int stopped() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
  }
  int ended() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_ended;
  }

 private:
  template <typename Condition>
  bool wait(Condition done) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_signal.wait_for(lock, std::chrono::minutes(1), done);
  }

  std::mutex m_lock;  // guards the counts and the release
  std::condition_variable m_signal;
  bool m_released = false;
  int m_started = 0;
  int m_stopped = 0;  // fills the stop ended
  int m_ended = 0;
};

// Starts the miner's threads as the miner itself does until the start
// numbered `first_refused` (counted from 0): that one and every later one
// throw, as a start the system refuses under a thread or memory limit.
class refusing_thread_starter {
 public:
  std::atomic<std::uint32_t> first_refused{std::numeric_limits<std::uint32_t>::max()};
  std::atomic<std::uint32_t> starts{0};

  nodara::miner::thread_starter function() {
    return [this](const boost::thread::attributes& attributes, std::function<void()> body) {
      if (starts++ >= first_refused) throw boost::thread_resource_error(EAGAIN, "the thread limit");
      return boost::thread(attributes, std::move(body));
    };
  }
};

// The node's clock, moved only by the test.
struct fake_clock : lattis::scoped_test_clock {
  fake_clock() : lattis::scoped_test_clock(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000))) {}
};

}  // namespace miner_test
