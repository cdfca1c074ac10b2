// A stand-in DNS resolver for the seed look-ups: A records from a table,
// some names held until the test releases them. The look-up's own cases and
// the node's use of the seeds share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/dns_utils.h"
#include "node_test_support.h"

namespace p2p_test {

// The record data of an A record.
inline std::string a_rdata(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return std::string{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)};
}

// A resolver answering A queries from a table; names listed in `held` wait
// until released.
class seed_resolver {
 public:
  seed_resolver(std::map<std::string, std::vector<std::string>> answers, std::set<std::string> held)
      : m_answers(std::move(answers)), m_held(std::move(held)) {
    tools::DNSResolver::test_options options;
    options.dns_public = "tcp://127.0.0.1";
    options.query = [this](const std::string& host, int) {
      ++m_queries;
      if (m_held.count(host)) {
        std::unique_lock<std::mutex> lock(m_lock);
        m_release.wait(lock, [this] { return m_released; });
      }
      tools::dns_raw_answer answer;
      const auto found = m_answers.find(host);
      if (found != m_answers.end()) {
        answer.resolved = true;
        answer.records = found->second;
      }
      ++m_done;
      return answer;
    };
    m_resolver = tools::DNSResolver::create_for_test(std::move(options));
    tools::DNSResolver::set_instance_for_test(m_resolver.get());
  }
  ~seed_resolver() {
    release();
    // A look-up still running uses the resolver: wait until every query ended.
    p2p_test::wait_for([this] { return m_done.load() >= m_queries.load(); });
    tools::DNSResolver::set_instance_for_test(nullptr);
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_released = true;
    }
    m_release.notify_all();
  }
  std::atomic<int> m_queries{0};
  std::atomic<int> m_done{0};

 private:
  std::map<std::string, std::vector<std::string>> m_answers;
  std::set<std::string> m_held;
  std::mutex m_lock;
  std::condition_variable m_release;
  bool m_released = false;
  std::unique_ptr<tools::DNSResolver> m_resolver;
};

}  // namespace p2p_test
