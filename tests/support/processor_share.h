// Processors for nodes that share one machine in a test or benchmark: the
// processors this process may run on, split into disjoint shares, and a scope
// that confines the calling thread to one share while it starts the threads
// of a node. A thread starts with its creator's processors, so every thread
// started inside the scope (and every thread those start) keeps to the share
// after the scope ends; the calling thread gets its own processors back.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace test_support {

using processor_list = std::vector<int>;

inline processor_list usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    throw std::system_error(errno, std::generic_category(), "sched_getaffinity");
  processor_list processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
  return processors;
}

// `parts` disjoint shares of equal size, as large as `processors` allows; the
// processors left over belong to none. Empty when there are fewer processors
// than parts.
inline std::vector<processor_list> disjoint_shares(const processor_list& processors, std::size_t parts) {
  if (parts == 0 || processors.size() < parts) return {};
  const std::size_t each = processors.size() / parts;
  std::vector<processor_list> shares(parts);
  for (std::size_t i = 0; i < parts * each; ++i) shares[i / each].push_back(processors[i]);
  return shares;
}

class confined_thread_scope {
 public:
  // An empty list confines nothing.
  explicit confined_thread_scope(const processor_list& processors) {
    if (processors.empty()) return;
    CPU_ZERO(&m_before);
    if (::pthread_getaffinity_np(::pthread_self(), sizeof m_before, &m_before) != 0)
      throw std::runtime_error("cannot read this thread's processors");
    cpu_set_t share;
    CPU_ZERO(&share);
    for (const int cpu : processors) {
      if (cpu < 0 || cpu >= CPU_SETSIZE) throw std::invalid_argument("no processor " + std::to_string(cpu));
      CPU_SET(cpu, &share);
    }
    if (::pthread_setaffinity_np(::pthread_self(), sizeof share, &share) != 0)
      throw std::runtime_error("cannot confine this thread to its share of processors");
    m_confined = true;
  }
  ~confined_thread_scope() {
    if (m_confined) ::pthread_setaffinity_np(::pthread_self(), sizeof m_before, &m_before);
  }
  confined_thread_scope(const confined_thread_scope&) = delete;
  confined_thread_scope& operator=(const confined_thread_scope&) = delete;

 private:
  cpu_set_t m_before;
  bool m_confined = false;
};

}  // namespace test_support
